#!/usr/bin/env python3
"""Shows an HTML file in a plain WebKitGTK 4.1 window: undecorated, at the
given place and size, so that a test can compare how the launcher's window
draws a page with how WebKit draws the same markup. Prints "ready" once the
page has loaded; runs until it is ended.

    plain_webkit_page.py PAGE.html X Y WIDTH HEIGHT
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402


def main():
    page, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:6])
    window = Gtk.Window(title="Reference")
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(x, y)
    view = WebKit2.WebView()
    window.add(view)

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            # The first paint follows the load.
            GLib.timeout_add(300, lambda: print("ready", flush=True) and False)

    view.connect("load-changed", loaded)
    with open(page, encoding="utf-8") as f:
        view.load_html(f.read(), "file:///")
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()

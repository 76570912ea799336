"""What the job reads of the launcher's page (tools/demoui) on a display:
the launcher's window found by its process, a screenshot of it, and in the
screenshot the download bar's filled part and whether Play is enabled, by
the places and colours main.css gives them (xdotool, ImageMagick)."""
import subprocess
import time

# main.css: the bar's box and colours, a pixel of the Play button clear of
# its text, and its two backgrounds.
BAR = (32, 144, 576, 20)
BAR_FILL = (0x2e, 0x85, 0x40)
BAR_TRACK = (0xd5, 0xd9, 0xe0)
PLAY_PIXEL = (456, 310)
PLAY_ENABLED = (0x1a, 0x5f, 0xb4)
PLAY_DISABLED = (0xc0, 0xc5, 0xcc)
PLAY_CENTRE = (528, 332)
# Per channel: what a display's colour depth may change.
COLOUR_SLACK = 12


def on_display(display, args):
    return subprocess.run(args, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, capture_output=True, text=True,
                          timeout=30)


def find_window(display, pid, limit=30):
    """The id of the visible window of process `pid`, once it shows; None
    after `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = on_display(display, ["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.2)
    return None


def near(colour, wanted):
    return all(abs(a - b) <= COLOUR_SLACK for a, b in zip(colour, wanted))


class Screenshot:
    """The window's picture at `path`, taken at construction."""

    def __init__(self, display, window, path):
        self.path = path
        on_display(display, ["import", "-window", window, path]).check_returncode()

    def pixels(self, x, y, width, height=1):
        """The (r, g, b) of each pixel of the box, row by row."""
        listing = subprocess.run(["convert", self.path, "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "txt:-"],
                                 capture_output=True, text=True, check=True, timeout=30).stdout
        found = []
        for line in listing.splitlines()[1:]:
            rgb = line.split("(", 1)[1].split(")", 1)[0].split(",")
            found.append(tuple(int(float(c)) for c in rgb[:3]))
        return found

    def bar_filled(self):
        """The filled part of the bar (0 to 1), None when the bar's middle
        row shows other colours than its two (no page, another page)."""
        x, y, width, height = BAR
        row = self.pixels(x, y + height // 2, width)
        filled = sum(near(p, BAR_FILL) for p in row)
        empty = sum(near(p, BAR_TRACK) for p in row)
        return filled / width if row and filled + empty == len(row) else None

    def play_enabled(self):
        """True or False by the Play button's background, None when it shows neither."""
        (colour,) = self.pixels(*PLAY_PIXEL, 1)
        return True if near(colour, PLAY_ENABLED) else False if near(colour, PLAY_DISABLED) else None


def click_play(display, window):
    x, y = PLAY_CENTRE
    on_display(display, ["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"]).check_returncode()

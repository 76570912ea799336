/*
 * Shows the engine's tree in a WebKitGTK view and feeds the user's input back to it. open() builds
 * the window, injects the bridge script, listens for engine changes and starts the first load. A
 * change then becomes either a script call that patches one element or, when it concerns the whole
 * page or a load is running, a later reload; the flags in Impl decide which. Input travels the
 * other way as text messages into ViewInput, whose effects on the engine return as further
 * changes. The GTK callbacks hold plain pointers to Impl and run only while the main context is
 * pumped or dispatched.
 */
#include "ui_gtk_view.h"

#include "ui_view_input.h"
#include "ui_view_path.h"

#include <gtk_loop.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

namespace
{
// Merges patches into the shown page; installed by us, not by the page.
// An element keeps its identity (and so the focus and a field's text typed
// but not yet committed) unless its children change in kind; the properties
// user input moves (checked, selected, a field's value once changed) follow
// the attributes the engine sent.
const char PATCH_SCRIPT[] = R"JS(
function __ovMorph(el, from) {
  var i, a;
  for (i = el.attributes.length - 1; i >= 0; i--)
    if (!from.hasAttribute(el.attributes[i].name)) el.removeAttribute(el.attributes[i].name);
  var valueChanged = el.getAttribute('value') !== from.getAttribute('value');
  for (i = 0; i < from.attributes.length; i++) {
    a = from.attributes[i];
    if (el.getAttribute(a.name) !== a.value) el.setAttribute(a.name, a.value);
  }
  if (el.tagName === 'INPUT') {
    el.checked = el.hasAttribute('checked');
    if (valueChanged) el.value = el.getAttribute('value') || '';
  }
  if (el.tagName === 'OPTION') el.selected = el.hasAttribute('selected');
  var mine = el.childNodes, theirs = from.childNodes, same = mine.length === theirs.length;
  for (i = 0; same && i < mine.length; i++) same = mine[i].nodeName === theirs[i].nodeName;
  if (!same) { el.innerHTML = from.innerHTML; return; }
  for (i = 0; i < mine.length; i++)
    if (mine[i].nodeType === 1) __ovMorph(mine[i], theirs[i]);
    else if (mine[i].nodeValue !== theirs[i].nodeValue) mine[i].nodeValue = theirs[i].nodeValue;
}
window.__ovPatch = function(path, html) {
  var el = document.documentElement;
  for (var i = 0; i < path.length && el; i++) el = el.children[path[i]];
  if (!el) return;
  var from;
  if (el.parentElement === document.documentElement) {
    // The body and the head cannot come from a fragment (the parser folds
    // their tags into the document's own).
    var d = new DOMParser().parseFromString('<html>' + html + '</html>', 'text/html');
    from = el.tagName === 'HEAD' ? d.head : d.body;
  } else {
    var t = document.createElement('template');
    t.innerHTML = html;
    from = t.content.firstElementChild;
    if (!from || from.tagName !== el.tagName || t.content.childNodes.length !== 1) { el.outerHTML = html; return; }
  }
  __ovMorph(el, from);
};
)JS";

std::string json_string(const std::string &s)
{
  std::string out = "\"";
  // Room for the six characters of one escape and the terminating NUL.
  char buf[8];
  for (unsigned char c : s)
  {
    if (c == '"' || c == '\\')
      out += '\\', out += char(c);
    else if (c < 0x20 || c == 0x7F)
    {
      snprintf(buf, sizeof(buf), "\\u%04x", c);
      out += buf;
    }
    else
      out += char(c);
  }
  return out + "\"";
}
} // namespace

struct GtkPageView::Impl
{
  ui::Engine *engine = nullptr;
  // Created by open(), and null until then.
  std::unique_ptr<ui::ViewInput> input;
  std::function<void(const ui::ViewPointer &)> pointer;
  std::function<void(uint32_t, uint32_t)> key;
  GtkWidget *window = nullptr;
  // Held by the window once it is added to it, so destroying the window lets go of the view as
  // well.
  WebKitWebView *view = nullptr;
  // fullReload means a reload is queued on the idle source but has not run; loadedFlag means the
  // current document has finished loading and can take patches.
  bool fullReload = false, loadedFlag = false;
  // A patch sent while a load runs would reach the old document: the page
  // is loaded again once the load ends instead.
  bool reloadAfterLoad = false;
  std::function<void(bool)> activation;
  std::function<void()> closeRequest;

  void reload()
  {
    fullReload = false;
    reloadAfterLoad = false;
    loadedFlag = false;
    webkit_web_view_load_html(view, ui::view_markup(*engine).c_str(), "ovui://page/");
  }
  // Picks the cheapest way to bring the view up to date: nothing if a queued reload will cover the
  // change, a reload after the running load, or a patch of this one element.
  void changed(ui::Element *el)
  {
    if (!el || el == engine->root() || !engine->root())
    {
      if (!fullReload)
      {
        fullReload = true;
        // Waiting for the idle source merges a burst of whole-page changes into one load and reads
        // the tree after the engine's notification has returned.
        g_idle_add(
          [](gpointer self) -> gboolean {
            static_cast<Impl *>(self)->reload();
            return G_SOURCE_REMOVE;
          },
          this);
      }
      return;
    }
    // The queued reload reads the tree when it runs, so this change will be in it.
    if (fullReload)
      return;
    if (!loadedFlag)
    {
      reloadAfterLoad = true;
      return;
    }
    const std::string path = ui::view_path_of(*engine, el);
    if (path.empty())
      return; // not shown
    // The path text already is a JavaScript array, so it goes in unquoted: [1,0] gives
    // __ovPatch([1,0],"..."). The markup must include the element's own tag, which the script
    // compares with the shown one.
    std::string js("__ovPatch(");
    js.append(path).append(",").append(json_string(engine->getShownHtml(el, true))).append(")");
    // Runs asynchronously and no callback is given, so a patch that fails in the page is not
    // reported here.
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

GtkPageView::GtkPageView() : impl(std::make_unique<Impl>()) {}

// The engine must still exist here. Its listener is removed first, so later changes no longer call
// into this object; the window goes next, and pump() handles the events that leaves behind while
// impl is still there.
GtkPageView::~GtkPageView()
{
  if (impl->engine)
    impl->engine->setChangeListener(nullptr);
  if (impl->window)
    gtk_widget_destroy(impl->window);
  pump();
}

bool GtkPageView::displayAvailable() { return gtk_display_available(); }

bool GtkPageView::open(ui::Engine &engine, int x, int y, int width, int height, const char *title)
{
  if (!displayAvailable())
    return false;
  impl->engine = &engine;
  impl->input = std::make_unique<ui::ViewInput>(engine);
  // Looks the listener up at each event, so setPointerListener may be called before or after
  // open(); the key forwarder below works the same way.
  impl->input->onPointer = [impl = impl.get()](const ui::ViewPointer &p) {
    if (impl->pointer)
      impl->pointer(p);
  };
  impl->input->onKey = [impl = impl.get()](uint32_t key, uint32_t modifiers) {
    if (impl->key)
      impl->key(key, modifiers);
  };
  WebKitWebContext *ctx = webkit_web_context_get_default();
  static bool schemeRegistered = false;
  if (!schemeRegistered)
  {
    schemeRegistered = true;
    webkit_web_context_register_uri_scheme(
      ctx, "ovui",
      [](WebKitURISchemeRequest *req, gpointer self) {
        auto *impl = static_cast<Impl *>(self);
        const char *uri = webkit_uri_scheme_request_get_uri(req);
        const char *name = strncmp(uri, "ovui://page/", 12) == 0 ? uri + 12 : uri;
        const std::string *bytes = impl->engine ? impl->engine->resource(name) : nullptr;
        if (!bytes)
        {
          GError *err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not loaded");
          webkit_uri_scheme_request_finish_error(req, err);
          g_error_free(err);
          return;
        }
        // WebKit reads the stream after this callback has returned, so it gets its own copy of the
        // bytes, released with g_free when the stream goes.
        GInputStream *in = g_memory_input_stream_new_from_data(g_memdup2(bytes->data(), bytes->size()), gssize(bytes->size()), g_free);
        webkit_uri_scheme_request_finish(req, in, gint64(bytes->size()), nullptr);
        g_object_unref(in);
      },
      impl.get(), nullptr);
  }
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  // A user script is injected into each new document, so the patch functions and listeners are
  // there again after every reload.
  const std::string bridge = PATCH_SCRIPT + ui::ViewInput::listenerScript();
  webkit_user_content_manager_add_script(ucm, webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
  // The name ov has to agree in three places: this signal's detail, the handler registered below
  // and the messageHandlers.ov the bridge posts to. Connecting before registering leaves no gap in
  // which a message finds nobody.
  g_signal_connect(ucm, "script-message-received::ov", G_CALLBACK(+[](WebKitUserContentManager *, WebKitJavascriptResult *r, gpointer self) {
    JSCValue *v = webkit_javascript_result_get_js_value(r);
    char *s = jsc_value_to_string(v);
    if (ui::ViewInput *input = static_cast<Impl *>(self)->input.get())
      input->handle(s, strlen(s));
    g_free(s);
  }),
    impl.get());
  webkit_user_content_manager_register_script_message_handler(ucm, "ov");
  impl->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  WebKitSettings *settings = webkit_web_view_get_settings(impl->view);
  // Stops scripts and inline handlers in the page's markup; the injected bridge and the patch
  // calls still run.
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent ev, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    // One load emits several of these events, and only the last means the document can take
    // patches.
    if (ev != WEBKIT_LOAD_FINISHED)
      return;
    impl->loadedFlag = true;
    if (impl->reloadAfterLoad)
    {
      impl->reloadAfterLoad = false;
      // Clears loadedFlag again, so loaded() stays false until the newer markup has finished
      // loading too.
      impl->reload();
    }
  }),
    impl.get());
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(impl->window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(impl->window), width, height);
  gtk_window_move(GTK_WINDOW(impl->window), x, y);
  gtk_window_set_title(GTK_WINDOW(impl->window), title ? title : "Launcher");
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  // Left to itself GTK destroys the window, under the view that owns it.
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
    auto *impl = static_cast<Impl *>(self);
    if (impl->closeRequest)
      impl->closeRequest();
    // TRUE keeps GTK's default handler from running, so without a close listener the request has
    // no effect.
    return TRUE;
  }),
    impl.get());
  g_signal_connect(impl->window, "notify::is-active", G_CALLBACK(+[](GObject *w, GParamSpec *, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    if (impl->activation)
      impl->activation(gtk_window_is_active(GTK_WINDOW(w)));
  }),
    impl.get());
  gtk_widget_show_all(impl->window);
  // Installed before the first load, so a change made while that load runs is noted and followed
  // by a reload.
  engine.setChangeListener([this](ui::Element *el) { impl->changed(el); });
  impl->reload();
  return true;
}

void GtkPageView::setTitle(const char *title)
{
  if (impl->window && title)
    gtk_window_set_title(GTK_WINDOW(impl->window), title);
}

void GtkPageView::show(bool visible)
{
  if (!impl->window)
    return;
  if (!visible)
  {
    gtk_widget_hide(impl->window);
    return;
  }
  // Undoes what iconify() may have set, and has to come before the window is mapped to count.
  gtk_window_set_focus_on_map(GTK_WINDOW(impl->window), TRUE);
  gtk_widget_show_all(impl->window);
  gtk_window_present(GTK_WINDOW(impl->window));
}

void GtkPageView::iconify()
{
  if (!impl->window)
    return;
  // Asked for before the window is shown, so a hidden one is mapped minimised straight away
  // instead of appearing first. For a visible window this request is all that is needed.
  gtk_window_iconify(GTK_WINDOW(impl->window));
  if (!gtk_widget_get_visible(impl->window))
  {
    gtk_window_set_focus_on_map(GTK_WINDOW(impl->window), FALSE);
    gtk_widget_show_all(impl->window);
  }
}

void GtkPageView::place(int x, int y, int width, int height)
{
  if (!impl->window)
    return;
  gtk_window_move(GTK_WINDOW(impl->window), x, y);
  gtk_window_resize(GTK_WINDOW(impl->window), width, height);
}

bool GtkPageView::monitorAt(int x, int y, ui::Rect &out)
{
  // GDK's default display is asked for only once GTK is known to be set up.
  GdkDisplay *display = displayAvailable() ? gdk_display_get_default() : nullptr;
  GdkMonitor *monitor = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  if (!monitor)
    return false;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  // The rectangle holds edges, not a size: a 1280 by 1024 monitor at 1920,0 gives 1920, 0, 3200,
  // 1024. When the function returns false, out is left as it was.
  out = {r.x, r.y, r.x + r.width, r.y + r.height};
  return true;
}

void GtkPageView::invalidate()
{
  if (impl->window)
    gtk_widget_queue_draw(impl->window);
}

void GtkPageView::pump()
{
  // Listeners and engine handlers can run inside this loop, since input messages and window
  // signals are delivered here.
  while (gtk_events_pending())
    gtk_main_iteration_do(FALSE);
}

// Turns false again with each reload, not just before the first one.
bool GtkPageView::loaded() const { return impl->loadedFlag; }

void GtkPageView::setCloseListener(std::function<void()> listener) { impl->closeRequest = std::move(listener); }

void GtkPageView::setPointerListener(std::function<void(const ui::ViewPointer &)> listener)
{
  impl->pointer = std::move(listener);
}

void GtkPageView::setKeyListener(std::function<void(uint32_t, uint32_t)> listener) { impl->key = std::move(listener); }

void GtkPageView::setActivationListener(std::function<void(bool active)> listener) { impl->activation = std::move(listener); }

int GtkPageView::pollPrepare(pollfd *fds, int max, int &timeout_ms)
{
  return gtk_context_poll_prepare(fds, max, timeout_ms);
}

void GtkPageView::pollDispatch(const pollfd *fds, int count) { gtk_context_poll_dispatch(fds, count); }

#include "ui_gtk_view.h"

#include "ui_view_path.h"

#include <gtk_loop.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string.h>

namespace
{
// Applies patches and reports clicks; installed by us, not by the page.
const char BRIDGE[] = R"JS(
window.__ovPatch = function(path, html) {
  var el = document.documentElement;
  for (var i = 0; i < path.length && el; i++) el = el.children[path[i]];
  if (!el) return;
  if (el.parentElement !== document.documentElement) { el.outerHTML = html; return; }
  // The body and the head cannot be replaced from markup (the parser folds
  // their tags into the document's own): their attributes and content are.
  var d = new DOMParser().parseFromString('<html>' + html + '</html>', 'text/html');
  var from = el.tagName === 'HEAD' ? d.head : d.body;
  while (el.attributes.length) el.removeAttribute(el.attributes[0].name);
  for (var a = 0; a < from.attributes.length; a++) el.setAttribute(from.attributes[a].name, from.attributes[a].value);
  el.innerHTML = from.innerHTML;
};
document.addEventListener('click', function(e) {
  var p = [];
  for (var n = e.target; n && n !== document.documentElement; n = n.parentElement)
    p.unshift(Array.prototype.indexOf.call(n.parentElement.children, n));
  window.webkit.messageHandlers.ov.postMessage(JSON.stringify(p));
  e.preventDefault();
}, true);
)JS";

std::string json_string(const std::string &s)
{
  std::string out = "\"";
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
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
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
  void changed(ui::Element *el)
  {
    if (!el || el == engine->root() || !engine->root())
    {
      if (!fullReload)
      {
        fullReload = true;
        g_idle_add(
          [](gpointer self) -> gboolean {
            static_cast<Impl *>(self)->reload();
            return G_SOURCE_REMOVE;
          },
          this);
      }
      return;
    }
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
    std::string js("__ovPatch(");
    js.append(path).append(",").append(json_string(engine->getHtml(el, true))).append(")");
    webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

GtkPageView::GtkPageView() : impl(std::make_unique<Impl>()) {}

GtkPageView::~GtkPageView()
{
  if (impl->engine)
    impl->engine->setChangeListener(nullptr);
  if (impl->window)
    gtk_widget_destroy(impl->window);
  pump();
}

bool GtkPageView::displayAvailable() { return gtk_display_available(); }

bool GtkPageView::open(ui::Engine &engine, int width, int height, const char *title)
{
  if (!displayAvailable())
    return false;
  impl->engine = &engine;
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
        GInputStream *in = g_memory_input_stream_new_from_data(g_memdup2(bytes->data(), bytes->size()), gssize(bytes->size()), g_free);
        webkit_uri_scheme_request_finish(req, in, gint64(bytes->size()), nullptr);
        g_object_unref(in);
      },
      impl.get(), nullptr);
  }
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(ucm, webkit_user_script_new(BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr));
  g_signal_connect(ucm, "script-message-received::ov", G_CALLBACK(+[](WebKitUserContentManager *, WebKitJavascriptResult *r, gpointer self) {
    JSCValue *v = webkit_javascript_result_get_js_value(r);
    char *s = jsc_value_to_string(v);
    if (ui::Engine *engine = static_cast<Impl *>(self)->engine)
      ui::handle_view_click(*engine, s, strlen(s));
    g_free(s);
  }),
    impl.get());
  webkit_user_content_manager_register_script_message_handler(ucm, "ov");
  impl->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
  WebKitSettings *settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent ev, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    if (ev != WEBKIT_LOAD_FINISHED)
      return;
    impl->loadedFlag = true;
    if (impl->reloadAfterLoad)
    {
      impl->reloadAfterLoad = false;
      impl->reload();
    }
  }),
    impl.get());
  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(impl->window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(impl->window), width, height);
  gtk_window_set_title(GTK_WINDOW(impl->window), title ? title : "Launcher");
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  // Left to itself GTK destroys the window, under the view that owns it.
  g_signal_connect(impl->window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
    auto *impl = static_cast<Impl *>(self);
    if (impl->closeRequest)
      impl->closeRequest();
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
  if (impl->window)
    visible ? gtk_widget_show_all(impl->window) : gtk_widget_hide(impl->window);
}

void GtkPageView::invalidate()
{
  if (impl->window)
    gtk_widget_queue_draw(impl->window);
}

void GtkPageView::pump()
{
  while (gtk_events_pending())
    gtk_main_iteration_do(FALSE);
}

bool GtkPageView::loaded() const { return impl->loadedFlag; }

void GtkPageView::setCloseListener(std::function<void()> listener) { impl->closeRequest = std::move(listener); }

void GtkPageView::setActivationListener(std::function<void(bool active)> listener) { impl->activation = std::move(listener); }

int GtkPageView::pollPrepare(pollfd *fds, int max, int &timeout_ms)
{
  return gtk_context_poll_prepare(fds, max, timeout_ms);
}

void GtkPageView::pollDispatch(const pollfd *fds, int count) { gtk_context_poll_dispatch(fds, count); }

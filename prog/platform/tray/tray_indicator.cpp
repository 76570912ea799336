// The indicator is a subclass of the library's whose fallback (no
// StatusNotifier host) is a status icon of ours, so that a left click does
// what the program asks (the launcher restores its window) instead of
// popping up the menu. The menu is ours too: the indicator keeps a reference
// of its own, so it is released after the indicator, never destroyed under
// it. The icon's bytes go to a private file for the host, which reads icons
// by path. The panel's colour is read from the window of the tray that
// embeds our status icon, as the tray draws it, so it holds under a
// compositor too.
#include "tray_indicator.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>

#include <stdio.h>
#include <unistd.h>

struct LauncherIndicator
{
  AppIndicator parent;
  TrayIndicator::Impl *owner;
};

struct LauncherIndicatorClass
{
  AppIndicatorClass parent;
};

struct TrayIndicator::Impl
{
  LauncherIndicator *indicator = nullptr;
  GtkWidget *menu = nullptr;
  GdkPixbuf *pixbuf = nullptr;
  GtkStatusIcon *statusIcon = nullptr;
  GtkStyleContext *theme = nullptr; // of a window, for the theme's colours
  std::string iconFile, tooltip;
  // Each picture gets a file name of its own: the host reloads an icon only
  // when its name changes.
  unsigned iconFileNumber = 0;
  CommandFn onCommand = nullptr;
  ActivateFn onActivate = nullptr;
  ConnectionFn onConnection = nullptr;

  GtkWidget *makeMenu(const std::vector<Item> &items);
  GtkWidget *makeItem(const Item &item);
  // The picture and its file; false when the bytes are no PNG image.
  bool takeIcon(const std::string &png);
  void dropIcon();
};

namespace
{
// Menu pictures at the size of a menu's small icons.
constexpr int TRAY_MENU_IMAGE_SIZE = 16;

void tray_popup_menu(GtkStatusIcon *icon, guint button, guint time, TrayIndicator::Impl *impl)
{
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(GTK_MENU(impl->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon *tray_fallback(AppIndicator *indicator)
{
  TrayIndicator::Impl *impl = reinterpret_cast<LauncherIndicator *>(indicator)->owner;
  if (!impl)
    return nullptr;
  GtkStatusIcon *icon = gtk_status_icon_new_from_pixbuf(impl->pixbuf);
  gtk_status_icon_set_tooltip_text(icon, impl->tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon *icon, gpointer self) {
    auto *impl = static_cast<TrayIndicator::Impl *>(self);
    if (impl->onActivate)
      impl->onActivate();
    else
      tray_popup_menu(icon, 1, gtk_get_current_event_time(), impl);
  }),
    impl);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon *icon, guint button, guint time, gpointer self) {
    tray_popup_menu(icon, button, time, static_cast<TrayIndicator::Impl *>(self));
  }),
    impl);
  impl->statusIcon = icon;
  return icon;
}

void tray_unfallback(AppIndicator *indicator, GtkStatusIcon *icon)
{
  TrayIndicator::Impl *impl = reinterpret_cast<LauncherIndicator *>(indicator)->owner;
  if (impl && impl->statusIcon == icon)
    impl->statusIcon = nullptr;
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void launcher_indicator_class_init(gpointer klass, gpointer)
{
  AppIndicatorClass *c = static_cast<AppIndicatorClass *>(klass);
  c->fallback = tray_fallback;
  c->unfallback = tray_unfallback;
}

GType launcher_indicator_type()
{
  static GType type = g_type_register_static_simple(APP_INDICATOR_TYPE, "LauncherTrayIndicator",
    sizeof(LauncherIndicatorClass), launcher_indicator_class_init, sizeof(LauncherIndicator), nullptr, GTypeFlags(0));
  return type;
}

GdkPixbuf *pixbuf_of(const std::string &png)
{
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader)
    return nullptr;
  GdkPixbuf *pb = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr))
    pb = gdk_pixbuf_loader_get_pixbuf(loader);
  else
    gdk_pixbuf_loader_close(loader, nullptr);
  if (pb)
    g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

// The tray's own window that holds the embedded icon: the ancestor the
// window manager manages (it carries WM_STATE), or the one right below the
// root where none is managed. 0 when the window tree cannot be read.
Window tray_window_of(Display *display, Window icon)
{
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  Window w = icon, below = 0;
  for (;;)
  {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
      return 0;
    if (children)
      XFree(children);
    if (w != icon)
    {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, left = 0;
      unsigned char *data = nullptr;
      const bool managed = XGetWindowProperty(display, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                             &left, &data) == Success &&
                           type != 0;
      if (data)
        XFree(data);
      if (managed)
        return w;
      below = w;
    }
    if (parent == root || !parent)
      return below;
    w = parent;
  }
}

// The top-left pixel of the window of the tray that embeds the icon.
bool panel_colour(GtkStatusIcon *icon, TrayIndicator::Background &out)
{
  GdkDisplay *display = gdk_display_get_default();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (!GDK_IS_X11_DISPLAY(display) || !gtk_status_icon_get_visible(icon) || !gtk_status_icon_is_embedded(icon))
    return false;
  const Window iconWindow = Window(gtk_status_icon_get_x11_window_id(icon));
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The tray may go away under us at any moment.
  gdk_x11_display_error_trap_push(display);
  GdkPixbuf *corner = nullptr;
  if (const Window tray = iconWindow ? tray_window_of(GDK_DISPLAY_XDISPLAY(display), iconWindow) : 0)
    if (GdkWindow *foreign = gdk_x11_window_foreign_new_for_display(display, tray))
    {
      corner = gdk_pixbuf_get_from_window(foreign, 0, 0, 1, 1);
      g_object_unref(foreign);
    }
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!corner)
    return false;
  const guchar *px = gdk_pixbuf_read_pixels(corner);
  out = {TrayIndicator::Background::Panel, px[0], px[1], px[2]};
  g_object_unref(corner);
  return true;
}

uint8_t channel_byte(double value) { return uint8_t(CLAMP(value, 0.0, 1.0) * 255.0 + 0.5); }

// A file only this user can read, for as long as the icon is shown.
std::string write_icon_file(const std::string &png, unsigned number)
{
  char path[4096];
  snprintf(path, sizeof(path), "%s/launcher-tray-%d-%u.png", g_get_user_runtime_dir(), int(getpid()), number);
  return g_file_set_contents_full(path, png.data(), gssize(png.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr)
           ? path
           : std::string();
}
} // namespace

GtkWidget *TrayIndicator::Impl::makeItem(const Item &it)
{
  if (it.text == "-")
    return gtk_separator_menu_item_new();
  GtkWidget *w = gtk_menu_item_new();
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (!it.image.empty())
    if (GdkPixbuf *pb =
          gdk_pixbuf_new_from_file_at_size(it.image.c_str(), TRAY_MENU_IMAGE_SIZE, TRAY_MENU_IMAGE_SIZE, nullptr))
    {
      gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pb));
      g_object_unref(pb);
    }
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new(it.text.c_str()));
  gtk_container_add(GTK_CONTAINER(w), box);
  if (!it.children.empty())
  {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), makeMenu(it.children));
    return w;
  }
  g_object_set_data(G_OBJECT(w), "command", GINT_TO_POINTER(it.command));
  g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem *mi, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    if (impl->onCommand)
      impl->onCommand(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "command")));
  }),
    this);
  return w;
}

GtkWidget *TrayIndicator::Impl::makeMenu(const std::vector<Item> &items)
{
  GtkWidget *m = gtk_menu_new();
  for (const Item &it : items)
    gtk_menu_shell_append(GTK_MENU_SHELL(m), makeItem(it));
  gtk_widget_show_all(m);
  return m;
}

bool TrayIndicator::Impl::takeIcon(const std::string &png)
{
  GdkPixbuf *pb = pixbuf_of(png);
  if (!pb)
    return false;
  dropIcon();
  pixbuf = pb;
  iconFile = write_icon_file(png, ++iconFileNumber);
  return true;
}

void TrayIndicator::Impl::dropIcon()
{
  if (pixbuf)
  {
    g_object_unref(pixbuf);
    pixbuf = nullptr;
  }
  if (!iconFile.empty())
  {
    unlink(iconFile.c_str());
    iconFile.clear();
  }
}

TrayIndicator::TrayIndicator() : impl(std::make_unique<Impl>()) {}

TrayIndicator::~TrayIndicator()
{
  hide();
  if (impl->theme)
    g_object_unref(impl->theme);
}

bool TrayIndicator::show(const std::string &iconPng, const std::vector<Item> &items, CommandFn onCommand,
  ActivateFn onActivate, const char *id)
{
  if (!gdk_display_get_default())
    return false;
  hide();
  if (!impl->takeIcon(iconPng))
    return false;
  impl->onCommand = onCommand;
  impl->onActivate = onActivate;
  impl->menu = impl->makeMenu(items);
  g_object_ref_sink(impl->menu);
  impl->indicator = static_cast<LauncherIndicator *>(g_object_new(launcher_indicator_type(), "id", id, "category",
    "ApplicationStatus", "icon-name", impl->iconFile.c_str(), nullptr));
  impl->indicator->owner = impl.get();
  AppIndicator *ai = &impl->indicator->parent;
  g_signal_connect(ai, "connection-changed", G_CALLBACK(+[](AppIndicator *, gboolean connected, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    if (impl->onConnection)
      impl->onConnection(connected);
  }),
    impl.get());
  app_indicator_set_title(ai, impl->tooltip.c_str());
  app_indicator_set_menu(ai, GTK_MENU(impl->menu));
  app_indicator_set_status(ai, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void TrayIndicator::setMenu(const std::vector<Item> &items)
{
  if (!impl->indicator)
    return;
  GtkWidget *old = impl->menu;
  impl->menu = impl->makeMenu(items);
  g_object_ref_sink(impl->menu);
  app_indicator_set_menu(&impl->indicator->parent, GTK_MENU(impl->menu));
  gtk_widget_destroy(old);
  g_object_unref(old);
}

void TrayIndicator::setIcon(const std::string &iconPng)
{
  if (!impl->indicator || !impl->takeIcon(iconPng))
    return;
  app_indicator_set_icon_full(&impl->indicator->parent, impl->iconFile.c_str(), "");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl->statusIcon)
    gtk_status_icon_set_from_pixbuf(impl->statusIcon, impl->pixbuf);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIndicator::hide()
{
  if (impl->indicator)
  {
    AppIndicator *ai = &impl->indicator->parent;
    app_indicator_set_status(ai, APP_INDICATOR_STATUS_PASSIVE);
    // The library hands a fallback icon back to tray_unfallback as it goes.
    impl->indicator->owner = nullptr;
    g_object_unref(impl->indicator);
    impl->indicator = nullptr;
    impl->statusIcon = nullptr;
  }
  if (impl->menu)
  {
    gtk_widget_destroy(impl->menu);
    g_object_unref(impl->menu);
    impl->menu = nullptr;
  }
  impl->dropIcon();
}

void TrayIndicator::setConnectionListener(ConnectionFn listener) { impl->onConnection = listener; }

void TrayIndicator::setTooltip(const std::string &text)
{
  impl->tooltip = text;
  if (impl->indicator)
    app_indicator_set_title(&impl->indicator->parent, text.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (impl->statusIcon)
    gtk_status_icon_set_tooltip_text(impl->statusIcon, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

bool TrayIndicator::notify(const std::string &title, const std::string &message)
{
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return false;
  GError *err = nullptr;
  GVariant *r = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
    "org.freedesktop.Notifications", "Notify",
    g_variant_new("(susssasa{sv}i)", "Launcher", 0u, "dialog-information", title.c_str(), message.c_str(), nullptr, nullptr, -1),
    nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  if (r)
    g_variant_unref(r);
  if (err)
    g_error_free(err);
  g_object_unref(bus);
  return r != nullptr;
}

TrayIndicator::Background TrayIndicator::background() const
{
  Background bg;
  GdkScreen *screen = gdk_screen_get_default();
  if (!screen)
    return bg;
  if (impl->statusIcon && panel_colour(impl->statusIcon, bg))
    return bg;
  if (!impl->theme)
  {
    impl->theme = gtk_style_context_new();
    gtk_style_context_set_screen(impl->theme, screen);
    GtkWidgetPath *path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    gtk_style_context_set_path(impl->theme, path);
    gtk_widget_path_free(path);
  }
  GdkRGBA colour;
  if (gtk_style_context_lookup_color(impl->theme, "theme_bg_color", &colour))
    bg = {Background::Theme, channel_byte(colour.red), channel_byte(colour.green), channel_byte(colour.blue)};
  return bg;
}

#include "tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace
{
// Menu pictures at the size of a menu's small icons.
constexpr int MENU_IMAGE_SIZE = 16;
} // namespace

struct TrayIndicator::Impl
{
  AppIndicator *indicator = nullptr;
  GtkWidget *menu = nullptr;
  CommandFn onCommand = nullptr;
  ConnectionFn onConnection = nullptr;

  GtkWidget *makeMenu(const std::vector<Item> &items);
  GtkWidget *makeItem(const Item &item);
};

GtkWidget *TrayIndicator::Impl::makeItem(const Item &it)
{
  if (it.text == "-")
    return gtk_separator_menu_item_new();
  GtkWidget *w = gtk_menu_item_new();
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (!it.image.empty())
    if (GdkPixbuf *pb = gdk_pixbuf_new_from_file_at_size(it.image.c_str(), MENU_IMAGE_SIZE, MENU_IMAGE_SIZE, nullptr))
    {
      gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pb));
      g_object_unref(pb);
    }
  GtkWidget *label = gtk_label_new(it.text.c_str());
  gtk_container_add(GTK_CONTAINER(box), label);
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

TrayIndicator::TrayIndicator() : impl(std::make_unique<Impl>()) {}

TrayIndicator::~TrayIndicator() { hide(); }

bool TrayIndicator::show(const std::string &iconPath, const std::vector<Item> &items, CommandFn onCommand, const char *id)
{
  if (!gdk_display_get_default())
    return false;
  hide();
  impl->onCommand = onCommand;
  impl->menu = impl->makeMenu(items);
  impl->indicator = app_indicator_new(id, iconPath.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  g_signal_connect(impl->indicator, "connection-changed", G_CALLBACK(+[](AppIndicator *, gboolean connected, gpointer self) {
    auto *impl = static_cast<Impl *>(self);
    if (impl->onConnection)
      impl->onConnection(connected);
  }),
    impl.get());
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void TrayIndicator::setMenu(const std::vector<Item> &items)
{
  if (!impl->indicator)
    return;
  GtkWidget *old = impl->menu;
  impl->menu = impl->makeMenu(items);
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  if (old)
    gtk_widget_destroy(old);
}

void TrayIndicator::setIcon(const std::string &iconPath)
{
  if (impl->indicator)
    app_indicator_set_icon_full(impl->indicator, iconPath.c_str(), "");
}

void TrayIndicator::hide()
{
  if (impl->indicator)
  {
    app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(impl->indicator);
    impl->indicator = nullptr;
  }
  if (impl->menu)
  {
    gtk_widget_destroy(impl->menu);
    impl->menu = nullptr;
  }
}

void TrayIndicator::setConnectionListener(ConnectionFn listener) { impl->onConnection = listener; }

void TrayIndicator::setTooltip(const std::string &text)
{
  if (impl->indicator)
    app_indicator_set_title(impl->indicator, text.c_str());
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

#include "tray_indicator.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

struct TrayIndicator::Impl
{
  AppIndicator *indicator = nullptr;
  GtkWidget *menu = nullptr;
  CommandFn onCommand = nullptr;
};

TrayIndicator::TrayIndicator() : impl(std::make_unique<Impl>()) {}

TrayIndicator::~TrayIndicator() { hide(); }

bool TrayIndicator::show(const std::string &iconPath, const std::vector<Item> &items, CommandFn onCommand)
{
  if (!gdk_display_get_default())
    return false;
  hide();
  impl->onCommand = onCommand;
  impl->menu = gtk_menu_new();
  for (const Item &it : items)
  {
    GtkWidget *w = it.text == "-" ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(it.text.c_str());
    if (it.text != "-")
    {
      g_object_set_data(G_OBJECT(w), "command", GINT_TO_POINTER(it.command));
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem *mi, gpointer self) {
        auto *impl = static_cast<Impl *>(self);
        if (impl->onCommand)
          impl->onCommand(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "command")));
      }),
        impl.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), w);
  }
  gtk_widget_show_all(impl->menu);
  impl->indicator = app_indicator_new("launcher", iconPath.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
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

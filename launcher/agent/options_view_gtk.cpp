// The window holds one vertical box of the model's controls; the rows of
// the installations sit in a box of their own, rebuilt when they change.
#include "options_view_gtk.h"

#include "agent_languages.h"
#include "agent_locale.h"
#include "agent_resources.h"
#include "drawable_text.h"

#include <gtk/gtk.h>

#include <iterator>
#include <string>
#include <vector>

namespace
{
// The small pictures of the rows and the log link.
constexpr int OPTIONS_SMALL_ICON = 16;
// The width of the text column, in characters of the window's font.
constexpr int OPTIONS_TEXT_CHARS = 70;

// Decodes an embedded picture; null when the resource is missing or can't be decoded, else a
// reference the caller must drop.
GdkPixbuf *pixbuf_of_resource(const char *name)
{
  const AgentResource *r = find_agent_resource(name);
  if (!r)
    return nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  GdkPixbuf *pb = nullptr;
  if (gdk_pixbuf_loader_write(loader, r->data, r->size, nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
    pb = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns its pixbuf, so a reference of our own keeps it alive past the loader's unref.
  if (pb)
    g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

// A file that is missing or can't be read gives an empty image widget, so callers have a widget to
// add either way.
GtkWidget *image_of_file(const std::string &file, int size)
{
  GdkPixbuf *pb = file.empty() ? nullptr : gdk_pixbuf_new_from_file_at_size(file.c_str(), size, size, nullptr);
  if (!pb)
    return gtk_image_new();
  GtkWidget *w = gtk_image_new_from_pixbuf(pb);
  g_object_unref(pb);
  return w;
}

GtkWidget *wrapped_label(const std::string &text)
{
  GtkWidget *l = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(l), OPTIONS_TEXT_CHARS);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  return l;
}

// The label is made empty first because its Pango context is what tells which sign the fonts can
// draw.
GtkWidget *cross_label()
{
  GtkWidget *l = gtk_label_new(nullptr);
  const std::vector<std::string> signs(std::begin(OPTIONS_CROSS_SIGNS), std::end(OPTIONS_CROSS_SIGNS));
  gtk_label_set_text(GTK_LABEL(l), first_drawable_text(gtk_widget_get_pango_context(l), signs).c_str());
  return l;
}

GtkWidget *link_label(const std::string &text)
{
  gchar *escaped = g_markup_escape_text(text.c_str(), -1);
  // The address "#" leads nowhere; it just makes GTK emit activate-link, which connectLink ties to
  // an action.
  const std::string markup = std::string("<a href=\"#\">") + escaped + "</a>";
  g_free(escaped);
  GtkWidget *l = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(l), markup.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  return l;
}
} // namespace

// The state of one window. All three pointers are null while none is open. The signal handlers
// hold this object's address, so the window has to be destroyed before it.
struct GtkOptionsView::Impl
{
  OptionsWindow *model = nullptr;
  GtkWidget *window = nullptr;
  GtkWidget *rowsBox = nullptr;

  void build();
  void buildRows();
  void addRowControl(GtkWidget *&row, const OptionsControl &c);
  void connectLink(GtkWidget *label, void (*action)(Impl *, int), int row);
};

namespace
{
struct LinkAction
{
  GtkOptionsView::Impl *impl;
  void (*action)(GtkOptionsView::Impl *, int);
  int row;
};

gboolean on_link(GtkLabel *, gchar *, gpointer data)
{
  const LinkAction *a = static_cast<const LinkAction *>(data);
  // The action may destroy this very label, as confirmStopCheck does by rebuilding the rows, so
  // `a` isn't used after it.
  a->action(a->impl, a->row);
  // TRUE tells GTK the link is dealt with; otherwise it would try to open "#" itself.
  return TRUE;
}

// Connected to the window, so it sees a key before the focused widget does; FALSE lets the key
// travel on.
gboolean on_key(GtkWidget *window, GdkEventKey *event, gpointer data)
{
  OptionsWindow *model = static_cast<GtkOptionsView::Impl *>(data)->model;
  if (event->keyval == GDK_KEY_Escape)
  {
    // This destroys the window through the model and GtkOptionsView::close, so nothing here
    // touches it afterwards.
    model->pressEscape();
    return TRUE;
  }
  // Enter on a link follows the link; anywhere else it is OK.
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (enter && !GTK_IS_LABEL(gtk_window_get_focus(GTK_WINDOW(window))))
  {
    model->pressEnter();
    return TRUE;
  }
  return FALSE;
}
} // namespace

// `row` is fixed at connection time. That holds because a change of the rows rebuilds their
// labels, each with its new index.
void GtkOptionsView::Impl::connectLink(GtkWidget *label, void (*action)(Impl *, int), int row)
{
  // GObject runs the deleter when the connection's closure dies, so nothing else may free the
  // LinkAction.
  g_signal_connect_data(label, "activate-link", G_CALLBACK(on_link), new LinkAction{this, action, row},
    +[](gpointer data, GClosure *) { delete static_cast<LinkAction *>(data); }, GConnectFlags(0));
}

// Adds one control to the rows. `row` carries the current horizontal box between calls: RowIcon
// and Cross start one, and FolderLink and StopCheckLink go into the one started last. The model's
// order must therefore put an icon before its folder link and a cross before its stop link.
void GtkOptionsView::Impl::addRowControl(GtkWidget *&row, const OptionsControl &c)
{
  typedef OptionsControlKind K;
  switch (c.kind)
  {
    case K::RowIcon:
      row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      gtk_container_add(GTK_CONTAINER(rowsBox), row);
      gtk_container_add(GTK_CONTAINER(row), image_of_file(c.text, OPTIONS_SMALL_ICON));
      break;
    case K::FolderLink:
    {
      GtkWidget *l = link_label(c.text);
      connectLink(l, [](Impl *impl, int r) { impl->model->clickFolderLink(size_t(r)); }, c.row);
      gtk_container_add(GTK_CONTAINER(row), l);
      break;
    }
    case K::Cross:
      row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      // 16 + 6 = 22 pixels, the icon's size and the box spacing, line the cross up with the folder
      // link above.
      gtk_widget_set_margin_start(row, OPTIONS_SMALL_ICON + 6);
      gtk_container_add(GTK_CONTAINER(rowsBox), row);
      gtk_container_add(GTK_CONTAINER(row), cross_label());
      break;
    case K::StopCheckLink:
    {
      GtkWidget *l = link_label(c.text);
      // Without focus the link can't be followed from the keyboard.
      gtk_widget_set_can_focus(l, FALSE);
      connectLink(l, [](Impl *impl, int r) { impl->model->confirmStopCheck(size_t(r)); }, c.row);
      gtk_container_add(GTK_CONTAINER(row), l);
      break;
    }
    case K::LastCheckLink:
    {
      // A line of its own, added to `rowsBox` and not to `row`, with the same indent as the cross.
      GtkWidget *l = gtk_label_new(nullptr);
      gchar *m = g_markup_printf_escaped("<small>%s</small>", c.text.c_str());
      gtk_label_set_markup(GTK_LABEL(l), m);
      g_free(m);
      gtk_label_set_xalign(GTK_LABEL(l), 0);
      gtk_widget_set_margin_start(l, OPTIONS_SMALL_ICON + 6);
      gtk_container_add(GTK_CONTAINER(rowsBox), l);
      break;
    }
    default: break;
  }
}

void GtkOptionsView::Impl::buildRows()
{
  // The list is a copy, so destroying the children doesn't disturb the walk; the list itself is
  // freed after it.
  GList *children = gtk_container_get_children(GTK_CONTAINER(rowsBox));
  for (GList *c = children; c; c = c->next)
    gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  GtkWidget *row = nullptr;
  for (const OptionsControl &c : model->controls())
    if (c.row >= 0)
      addRowControl(row, c);
  // New widgets start hidden, and on a rebuild the window is already shown.
  gtk_widget_show_all(rowsBox);
}

// Builds the window in one pass over the model's controls, leaving the row controls to buildRows.
// The two box labels and the log icon start a horizontal line; the boxes, the log link and the OK
// button join the line started last, so the order of controls() decides the layout.
void GtkOptionsView::Impl::build()
{
  typedef OptionsControlKind K;
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), agentDisplayName().c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(window), 16);
  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_add(GTK_CONTAINER(window), column);
  GtkWidget *line = nullptr, *ok = nullptr;
  for (const OptionsControl &c : model->controls())
  {
    if (c.row >= 0)
      continue;
    switch (c.kind)
    {
      case K::AppIcon:
        gtk_container_add(GTK_CONTAINER(column), image_of_file(c.text, 32));
        gtk_window_set_icon_from_file(GTK_WINDOW(window), c.text.c_str(), nullptr);
        break;
      case K::Header: gtk_container_add(GTK_CONTAINER(column), wrapped_label(c.text)); break;
      case K::AutorunWarning:
      {
        GtkWidget *l = wrapped_label(std::string());
        gchar *m = g_markup_printf_escaped("<small>%s</small>", c.text.c_str());
        gtk_label_set_markup(GTK_LABEL(l), m);
        g_free(m);
        gtk_container_add(GTK_CONTAINER(column), l);
        break;
      }
      case K::LanguageLabel:
      case K::IntervalLabel:
        line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_container_add(GTK_CONTAINER(column), line);
        gtk_box_pack_start(GTK_BOX(line), gtk_label_new(c.text.c_str()), FALSE, FALSE, 0);
        break;
      case K::LanguageBox:
      {
        // Column 0 is the flag, column 1 the name. Rows follow agentLanguages, so the active row
        // number is the language index the model keeps.
        GtkListStore *store = gtk_list_store_new(2, GDK_TYPE_PIXBUF, G_TYPE_STRING);
        for (int i = 0; i < AGENT_LANGUAGE_COUNT; i++)
        {
          GdkPixbuf *flag = pixbuf_of_resource(agentLanguages[i].flag);
          GtkTreeIter it;
          gtk_list_store_append(store, &it);
          gtk_list_store_set(store, &it, 0, flag, 1, model->languageItems()[size_t(i)].c_str(), -1);
          // The store holds its own reference; a missing flag leaves the cell empty.
          if (flag)
            g_object_unref(flag);
        }
        GtkWidget *box = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        GtkCellRenderer *pic = gtk_cell_renderer_pixbuf_new(), *text = gtk_cell_renderer_text_new();
        gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(box), pic, FALSE);
        gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(box), pic, "pixbuf", 0);
        gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(box), text, TRUE);
        gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(box), text, "text", 1);
        // Set before the signal is connected, so filling in the current choice isn't reported as
        // the user's. The interval box and the check box below keep the same order.
        gtk_combo_box_set_active(GTK_COMBO_BOX(box), model->languageChoice());
        g_signal_connect(box, "changed", G_CALLBACK(+[](GtkComboBox *b, gpointer self) {
          static_cast<Impl *>(self)->model->chooseLanguage(gtk_combo_box_get_active(b));
        }),
          this);
        gtk_box_pack_end(GTK_BOX(line), box, FALSE, FALSE, 0);
        break;
      }
      case K::IntervalBox:
      {
        GtkWidget *box = gtk_combo_box_text_new();
        for (const std::string &item : model->intervalItems())
          gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(box), item.c_str());
        gtk_combo_box_set_active(GTK_COMBO_BOX(box), model->intervalChoice());
        g_signal_connect(box, "changed", G_CALLBACK(+[](GtkComboBox *b, gpointer self) {
          static_cast<Impl *>(self)->model->chooseInterval(gtk_combo_box_get_active(b));
        }),
          this);
        gtk_box_pack_end(GTK_BOX(line), box, FALSE, FALSE, 0);
        break;
      }
      case K::AutorunBox:
      {
        GtkWidget *check = gtk_check_button_new_with_label(c.text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), model->autorunChecked());
        g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkToggleButton *b, gpointer self) {
          static_cast<Impl *>(self)->model->checkAutorun(gtk_toggle_button_get_active(b));
        }),
          this);
        gtk_container_add(GTK_CONTAINER(column), check);
        break;
      }
      case K::TargetsHeading:
        gtk_container_add(GTK_CONTAINER(column), wrapped_label(c.text));
        // Made here so that the rows keep their place between the heading and the log link however
        // often they are rebuilt.
        rowsBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        gtk_container_add(GTK_CONTAINER(column), rowsBox);
        break;
      case K::LogIcon:
        line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_container_add(GTK_CONTAINER(column), line);
        gtk_box_pack_start(GTK_BOX(line), gtk_image_new_from_icon_name("folder", GTK_ICON_SIZE_MENU), FALSE, FALSE, 0);
        break;
      case K::LogLink:
      {
        GtkWidget *l = link_label(c.text);
        connectLink(l, [](Impl *impl, int) { impl->model->clickLogLink(); }, -1);
        gtk_box_pack_start(GTK_BOX(line), l, FALSE, FALSE, 0);
        break;
      }
      case K::OkButton:
        ok = gtk_button_new_with_label(c.text.c_str());
        // gtk_widget_grab_default below needs a widget that can be the default.
        gtk_widget_set_can_default(ok, TRUE);
        g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *, gpointer self) { static_cast<Impl *>(self)->model->pressOk(); }), this);
        gtk_box_pack_end(GTK_BOX(line), ok, FALSE, FALSE, 0);
        break;
      default: break;
    }
  }
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer self) -> gboolean {
    static_cast<Impl *>(self)->model->close();
    // TRUE keeps GTK from destroying the window itself, since close() has already done so through
    // the view.
    return TRUE;
  }),
    this);
  // Needs `rowsBox`, which the loop has made at the heading.
  buildRows();
  gtk_widget_show_all(window);
  if (ok)
    gtk_widget_grab_default(ok);
}

GtkOptionsView::GtkOptionsView() : impl(std::make_unique<Impl>()) {}

// Destroys an open window first, since its handlers point to `impl`.
GtkOptionsView::~GtkOptionsView() { close(); }

void GtkOptionsView::open(OptionsWindow &model)
{
  // close() clears the model pointer, so the new one is stored after it.
  close();
  impl->model = &model;
  impl->build();
}

void GtkOptionsView::present()
{
  if (impl->window)
    gtk_window_present(GTK_WINDOW(impl->window));
}

void GtkOptionsView::rowsChanged()
{
  if (impl->window)
    impl->buildRows();
}

void GtkOptionsView::close()
{
  if (impl->window)
    gtk_widget_destroy(impl->window);
  // Cleared so that a second close() does nothing, as when the destructor follows one, and so that
  // present() and rowsChanged() skip a closed window.
  impl->window = nullptr;
  impl->rowsBox = nullptr;
  impl->model = nullptr;
}

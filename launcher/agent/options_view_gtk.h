// The Options window on the desktop: a GTK 3 window built from the model's
// controls in their order (labels, a language box with the flags, the
// interval box, the check box, link labels for the rows and the log folder,
// the OK button as the window's default). The user's actions go back to the
// model: OK and Enter apply and close, Escape and the close box close.
// Needs GTK on a display; main thread.
#pragma once

#include "options_window.h"

#include <memory>

class GtkOptionsView final : public IOptionsView
{
public:
  GtkOptionsView();
  ~GtkOptionsView() override;
  GtkOptionsView(const GtkOptionsView &) = delete;
  GtkOptionsView &operator=(const GtkOptionsView &) = delete;

  void open(OptionsWindow &model) override;
  void present() override;
  void rowsChanged() override;
  void close() override;

  struct Impl;

private:
  std::unique_ptr<Impl> impl;
};

/*
 * Keeps one process-wide UTF-16 text behind an open flag. The mutex covers just the flag changes,
 * so a successful open reserves the text until close.
 */
#include "clipboard_store.h"

#include <mutex>

namespace
{
struct Store
{
  std::mutex lock;
  bool open = false;
  std::u16string text;
  bool hasText = false;
};

Store &store()
{
  static Store s;
  return s;
}
} // namespace

// Like the system clipboard, opening does not wait: one opener at a time.
bool clipboard_store_open()
{
  std::lock_guard<std::mutex> guard(store().lock);
  // Fails for the thread that already holds it too, so a missed close blocks later opens.
  if (store().open)
    return false;
  store().open = true;
  return true;
}

void clipboard_store_close()
{
  std::lock_guard<std::mutex> guard(store().lock);
  store().open = false;
}
bool clipboard_store_has_text() { return store().hasText; }
const std::u16string &clipboard_store_text() { return store().text; }

void clipboard_store_set(const std::u16string &text)
{
  store().text = text;
  store().hasText = true;
}

void clipboard_store_empty()
{
  store().text.clear();
  store().hasText = false;
}

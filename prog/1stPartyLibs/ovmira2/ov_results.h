// Result objects that the online library hands to its callers: one text and
// a list of texts. The receiver owns each object and ends it through its
// release slot; there is no reference counting and no copying. The download
// engine's file lists implement the same list interface.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

class IOvmira2String
{
public:
  virtual void release() = 0;
  virtual uint32_t length() const = 0;
  virtual const char *c_str() const = 0;

protected:
  ~IOvmira2String() = default;
};

class IOvmira2Strings
{
public:
  virtual void release() = 0;
  virtual uint32_t count() const = 0;
  // Null when the index is not below the count.
  virtual const char *at(uint32_t index) const = 0;

protected:
  ~IOvmira2Strings() = default;
};

class OvSessionString final : public IOvmira2String
{
public:
  explicit OvSessionString(std::string value) : text(std::move(value)) {}
  void release() override { delete this; }
  uint32_t length() const override { return uint32_t(text.size()); }
  const char *c_str() const override { return text.c_str(); }

private:
  ~OvSessionString() = default;
  std::string text;
};

class OvSessionStrings final : public IOvmira2Strings
{
public:
  OvSessionStrings() = default;
  explicit OvSessionStrings(std::vector<std::string> values) : items(std::move(values)) {}
  void release() override { delete this; }
  uint32_t count() const override { return uint32_t(items.size()); }
  const char *at(uint32_t index) const override { return index < items.size() ? items[index].c_str() : nullptr; }

  std::vector<std::string> items;

private:
  ~OvSessionStrings() = default;
};

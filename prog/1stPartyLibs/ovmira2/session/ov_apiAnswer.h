// The parsed JSON answer that every session action carries, and the views
// through which callers walk it. A view points into the answer's value tree
// and owns one child view, which every member or element it hands out
// reuses: a caller is done with one member (and the views below it) before
// asking for the next. Pointers stay valid while the action lives.
#pragma once

#include "ov_json.h"
#include "ov_text.h"

#include <stdint.h>
#include <string>

class IOvmira2AnswerValue
{
public:
  // 0 none or null, 1 text, 2 integer, 3 float, 4 boolean, 5 dictionary, 6 array.
  virtual int getType() const = 0;
  // The value's text form, valid until the next getString on this view.
  virtual const char *getString() = 0;
  virtual int64_t getInt64() const = 0;
  virtual double getDouble() const = 0;
  virtual bool getBool() const = 0;
  // The next member of a dictionary and its key; null (and a null key) at
  // the end or for anything else.
  virtual IOvmira2AnswerValue *nextMember(const char **key) = 0;
  // The next element of an array and its index; null (and -1) at the end.
  virtual IOvmira2AnswerValue *nextElement(int *index) = 0;

protected:
  ~IOvmira2AnswerValue() = default;
};

class IOvmira2Answer
{
public:
  virtual bool isEmpty() const = 0;
  virtual IOvmira2AnswerValue *nextRootMember(const char **key) = 0;

protected:
  ~IOvmira2Answer() = default;
};

class OvApiAnswer final : public IOvmira2Answer, public OvJson
{
public:
  class AnswerValue final : public IOvmira2AnswerValue
  {
  public:
    AnswerValue() = default;
    ~AnswerValue() { delete child; }
    AnswerValue(const AnswerValue &) = delete;
    AnswerValue &operator=(const AnswerValue &) = delete;

    // Points at `target` and forgets any iteration below.
    void view(const OvParserVal *target);

    int getType() const override;
    const char *getString() override;
    int64_t getInt64() const override { return value ? value->getInt64() : 0; }
    double getDouble() const override { return value ? value->getDouble() : 0.0; }
    bool getBool() const override { return value ? value->getBool() : false; }
    IOvmira2AnswerValue *nextMember(const char **key) override;
    IOvmira2AnswerValue *nextElement(int *index) override;

  private:
    const OvParserVal *value = nullptr;
    AnswerValue *child = nullptr;
    size_t memberPos = 0;
    int32_t elementIndex = -1;
    bool iterating = false;
    std::string text;
  };

  // Replaces the root with the body's JSON; false (root empty) when it is
  // not JSON.
  bool parse(const OvBytes &body);
  using OvJson::parse;

  bool isEmpty() const override { return root.isNull(); }
  IOvmira2AnswerValue *nextRootMember(const char **key) override;

private:
  AnswerValue rootView;
};

/*
 * Turns an answer body into a value tree and hands it out one value at a time. After parse,
 * rootView stands on the tree's root; nextMember and nextElement move a single child view from
 * entry to entry, so a nested walk is a chain of views, one per depth.
 */
#include "ov_apiAnswer.h"

bool OvApiAnswer::parse(const OvBytes &body)
{
  root.reset();
  // Pointing the view at the root again drops the child view and position of the previous answer,
  // also when parsing then fails.
  rootView.view(&root);
  if (!parseBuffer(body))
  {
    root.reset();
    return false;
  }
  rootView.view(&root);
  return true;
}

IOvmira2AnswerValue *OvApiAnswer::nextRootMember(const char **key)
{
  if (!root.isDict())
  {
    *key = nullptr;
    return nullptr;
  }
  return rootView.nextMember(key);
}

void OvApiAnswer::AnswerValue::view(const OvParserVal *target)
{
  value = target;
  // Deleting the child frees the whole chain below it, so a kept pointer to a nested value dangles
  // once this view moves.
  delete child;
  child = nullptr;
  memberPos = 0;
  elementIndex = -1;
  iterating = false;
}

int OvApiAnswer::AnswerValue::getType() const
{
  if (!value || value->isNull())
    return 0;
  if (value->isString())
    return 1;
  if (value->isBool())
    return 4;
  if (value->isInt())
    return 2;
  if (value->isFloat())
    return 3;
  if (value->isDict())
    return 5;
  if (value->isArray())
    return 6;
  return 0;
}

const char *OvApiAnswer::AnswerValue::getString()
{
  text = value ? value->getStr() : std::string();
  return text.c_str();
}

IOvmira2AnswerValue *OvApiAnswer::AnswerValue::nextMember(const char **key)
{
  if (value && value->isDict())
  {
    const OvParserVal::Dict &members = value->getDict();
    // The flag stays set at the end: after 3 members memberPos remains 3 and further calls return
    // null until view() resets it.
    if (!iterating)
    {
      if (!child)
        child = new AnswerValue;
      iterating = true;
      memberPos = 0;
    }
    if (memberPos < members.size())
    {
      *key = members[memberPos].first.c_str();
      child->view(&members[memberPos].second);
      memberPos++;
      return child;
    }
  }
  *key = nullptr;
  return nullptr;
}

IOvmira2AnswerValue *OvApiAnswer::AnswerValue::nextElement(int *index)
{
  if (value && value->isArray())
  {
    const OvParserVal::Array &elements = value->getArray();
    if (!iterating)
    {
      if (!child)
        child = new AnswerValue;
      iterating = true;
      elementIndex = 0;
    }
    if (elementIndex >= 0 && size_t(elementIndex) < elements.size())
    {
      *index = elementIndex;
      child->view(&elements[elementIndex]);
      elementIndex++;
      return child;
    }
  }
  *index = -1;
  return nullptr;
}

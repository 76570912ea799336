// What the binary-form tests share: the parser's error texts as a list, and
// the bytes a memory stream holds.
#pragma once

#include <ioSys/kvl_dataBlock.h>
#include <ioSys/kvl_memIo.h>

#include <string>
#include <vector>

struct Reports : DataBlock::IErrorReporterPipe
{
  std::vector<std::string> texts;
  void reportError(const char *t, bool) override { texts.emplace_back(t); }
};

inline std::string bytes_of(const DynamicMemGeneralSaveCB &cwr)
{
  return std::string(reinterpret_cast<const char *>(cwr.getData()), size_t(cwr.getSize()));
}

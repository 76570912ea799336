// The registry file loader over arbitrary bytes: a file that parses must
// write back to a text that parses to the same tree. The libFuzzer target
// in ../fuzz calls it; the corpus replay test runs the saved corpus.
#pragma once

#include <registryFile.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

inline void fuzz_registry_load(const uint8_t *data, size_t size)
{
  RegistryTree tree, again;
  if (!registry_parse(std::string(reinterpret_cast<const char *>(data), size), tree))
    return;
  const std::string text = registry_serialize(tree);
  if (!registry_parse(text, again) || registry_serialize(again) != text)
    abort();
}

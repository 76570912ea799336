// The loader every test makes: its session keeps to this machine's loopback
// (no DHT, local discovery or port mapping; listening on 127.0.0.1, on any
// free port), whatever the test then does with it.
#pragma once

#include "ovd_loader.h"

inline OvdLoader *ovd_test_loader(const OvPath &store_folder = OvPath())
{
  OvdLoader *loader = OvdLoader::create(store_folder);
  loader->setLoopbackOnly();
  loader->setListenPorts(0, 0);
  return loader;
}

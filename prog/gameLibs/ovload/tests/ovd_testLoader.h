// The loader every test makes: its session keeps to this machine's loopback
// (no DHT, local discovery or port mapping; listening on 127.0.0.1, on any
// free port), whatever the test then does with it. The engine's own tests
// ask for its class (OvdLoader), the programs' tests for the public face.
#pragma once

#include <ovload/ovd_engine.h>

template <class Loader = IOvdLoader>
Loader *ovd_test_loader(const OvPath &store_folder = OvPath())
{
  Loader *loader = Loader::create(store_folder);
  loader->setLoopbackOnly();
  loader->setListenPorts(0, 0);
  return loader;
}

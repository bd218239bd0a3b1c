/*
 * Makes the holder of the process pool on first request and keeps it on the heap, with no
 * destruction at exit.
 */
#include "web/VDRWKProcessPoolFactory.h"

#include <mutex>

namespace web {

VDRWKProcessPoolFactory::VDRWKProcessPoolFactory() : sharedPool_(platform::webkit::ProcessPool::create()) {}

VDRWKProcessPoolFactory& VDRWKProcessPoolFactory::sharedFactory() {
  static std::once_flag once;
  static VDRWKProcessPoolFactory* factory = nullptr;
  std::call_once(once, [] { factory = new VDRWKProcessPoolFactory(); });
  return *factory;
}

}  // namespace web

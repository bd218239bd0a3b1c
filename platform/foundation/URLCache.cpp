/*
 * Holds the process-wide URL cache object, created on first use with 512 KiB memory and 10 MiB
 * disk capacity; setting null keeps the current one.
 */
#include "platform/foundation/URLCache.h"

namespace platform::foundation {
namespace {
std::shared_ptr<URLCache>& shared() {
  static std::shared_ptr<URLCache> cache = std::make_shared<URLCache>(512 * 1024, 10 * 1024 * 1024, "");
  return cache;
}
}  // namespace

std::shared_ptr<URLCache> URLCache::sharedURLCache() { return shared(); }
void URLCache::setSharedURLCache(std::shared_ptr<URLCache> cache) {
  if (cache) shared() = std::move(cache);
}

}  // namespace platform::foundation

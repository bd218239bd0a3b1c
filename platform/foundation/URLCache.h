// The shared URL cache of the URL loading system: its memory and disk capacities.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform::foundation {

class URLCache {
 public:
  URLCache(size_t memoryCapacity, size_t diskCapacity, std::string diskPath)
      : memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity), diskPath_(std::move(diskPath)) {}

  // The shell installs one at start-up; nothing in the program reads it.
  static std::shared_ptr<URLCache> sharedURLCache();
  static void setSharedURLCache(std::shared_ptr<URLCache> cache);

  size_t memoryCapacity() const { return memoryCapacity_; }
  size_t diskCapacity() const { return diskCapacity_; }
  const std::string& diskPath() const { return diskPath_; }

 private:
  size_t memoryCapacity_;
  size_t diskCapacity_;
  std::string diskPath_;
};

}  // namespace platform::foundation

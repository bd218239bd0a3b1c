// The one process pool that every web view of the process shares.
#pragma once

#include <memory>

#include "platform/webkit/ProcessPool.h"

namespace web {

class VDRWKProcessPoolFactory {
 public:
  // The one factory; made on first use under a one-time guard, safe from any thread.
  static VDRWKProcessPoolFactory& sharedFactory();

  std::shared_ptr<platform::webkit::ProcessPool> sharedProcessPool() const { return sharedPool_; }
  std::shared_ptr<platform::webkit::ProcessPool> sharedPool() const { return sharedPool_; }
  void setSharedPool(std::shared_ptr<platform::webkit::ProcessPool> pool) { sharedPool_ = std::move(pool); }

 private:
  VDRWKProcessPoolFactory();
  std::shared_ptr<platform::webkit::ProcessPool> sharedPool_;
};

}  // namespace web

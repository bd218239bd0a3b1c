// Class name to factory: how the shell makes the engine and services that config.json names.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform::shell {

class BridgePlugin;

class PluginRegistry {
 public:
  using ServiceFactory = std::function<std::shared_ptr<BridgePlugin>()>;
  // An engine is made with a frame and may fail (null).
  using EngineFactory = std::function<std::shared_ptr<BridgePlugin>(ui::Rect frame)>;

  static PluginRegistry& shared();

  void registerServiceClass(const std::string& className, ServiceFactory factory);
  void registerEngineClass(const std::string& className, EngineFactory factory);

  std::shared_ptr<BridgePlugin> makeService(const std::string& className) const;
  std::shared_ptr<BridgePlugin> makeEngine(const std::string& className, ui::Rect frame) const;
  bool hasClass(const std::string& className) const;
  bool hasEngineClass(const std::string& className) const { return engines_.count(className) != 0; }

 private:
  std::map<std::string, ServiceFactory> services_;
  std::map<std::string, EngineFactory> engines_;
};

}  // namespace platform::shell

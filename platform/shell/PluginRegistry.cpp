/*
 * Keeps factories for services and for engines in two separate maps inside one shared instance.
 * Each make call runs the factory again, so what it returns is not kept here.
 */
#include "platform/shell/PluginRegistry.h"

#include "platform/shell/BridgePlugin.h"

namespace platform::shell {

PluginRegistry& PluginRegistry::shared() {
  static PluginRegistry registry;
  return registry;
}

void PluginRegistry::registerServiceClass(const std::string& className, ServiceFactory factory) {
  // Registering a name again replaces its earlier factory.
  services_[className] = std::move(factory);
}

void PluginRegistry::registerEngineClass(const std::string& className, EngineFactory factory) {
  engines_[className] = std::move(factory);
}

std::shared_ptr<BridgePlugin> PluginRegistry::makeService(const std::string& className) const {
  auto it = services_.find(className);
  return it == services_.end() ? nullptr : it->second();
}

std::shared_ptr<BridgePlugin> PluginRegistry::makeEngine(const std::string& className, ui::Rect frame) const {
  auto it = engines_.find(className);
  return it == engines_.end() ? nullptr : it->second(frame);
}

bool PluginRegistry::hasClass(const std::string& className) const {
  // A name in either map counts, whereas makeService and makeEngine each search just one.
  return services_.count(className) || engines_.count(className);
}

}  // namespace platform::shell

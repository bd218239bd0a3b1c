/*
 * Fills the shell's shared registry with factories under class names and gives the shell its
 * user-agent functions. Registering creates no engine or service; a factory makes a new object
 * when it is called. It has to run before the application starts, as main does, so that the names
 * are known by then.
 */
#include "app/Registration.h"

#include "platform/shell/EchoPlugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellViewController.h"
#include "services/biometric/Fingerprint.h"
#include "services/clipboard/DisableCopyPastePlugin.h"
#include "services/gateway/PellumQuesmarinPlugin.h"
#include "services/qrscanner/QRScanner.h"
#include "web/VDRCookieMaster.h"
#include "web/VDRUserAgentUtil.h"
#include "web/VDRWKWebViewEngine.h"

namespace app {

void registerClasses() {
  auto& registry = platform::shell::PluginRegistry::shared();
  registry.registerEngineClass("VDRWKWebViewEngine",
                               [](platform::ui::Rect frame) { return web::VDRWKWebViewEngine::initWithFrame(frame); });
  registry.registerServiceClass("VDRCookieMaster", [] { return std::make_shared<web::VDRCookieMaster>(); });
  // The remote notification code compares configured class names with this same string, so the two
  // must change together.
  registry.registerServiceClass("PellumQuesmarinPlugin",
                                [] { return std::make_shared<services::gateway::PellumQuesmarinPlugin>(); });
  registry.registerServiceClass("Fingerprint", [] { return std::make_shared<services::biometric::Fingerprint>(); });
  registry.registerServiceClass("QRScanner", [] { return services::qrscanner::QRScanner::init(); });
  registry.registerServiceClass("DisableCopyPastePlugin",
                                [] { return std::make_shared<services::clipboard::DisableCopyPastePlugin>(); });
  registry.registerServiceClass("EchoPlugin", [] { return std::make_shared<platform::shell::EchoPlugin>(); });

  // The four functions are matched by position, so their order here matters.
  platform::shell::ShellViewController::setUserAgentSource({
      &web::VDRUserAgentUtil::originalUserAgent,
      &web::VDRUserAgentUtil::acquireLock,
      &web::VDRUserAgentUtil::releaseLock,
      &web::VDRUserAgentUtil::setUserAgent,
  });
}

}  // namespace app

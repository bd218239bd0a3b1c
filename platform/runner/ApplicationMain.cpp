#include "platform/runner/ApplicationMain.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ManagedConfiguration.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/runner/CommandLine.h"
#include "platform/runner/ControlChannel.h"
#include "platform/runner/Screenshot.h"
#include "platform/runner/VirtualDisplay.h"
#include "platform/ui/DesktopLifecycle.h"
#include "platform/ui/Window.h"
#include "platform/webkit/WebView.h"

namespace platform::runner {
namespace {

using ui::Application;

// What happens once the start page is in: the screenshot, the exit after load, the exit status.
class StartPageRun {
 public:
  explicit StartPageRun(const CommandLine& options) : options_(options) {}

  void startPageDidFinish(bool loaded) {
    if (!loaded && options_.exitAfterLoad) exitStatus_ = 1;
    if (options_.screenshotPath.empty() && !options_.exitAfterLoad) return;
    auto& app = Application::sharedApplication();
    auto webView = webViewInWindow(app.delegate() ? app.delegate()->window() : nullptr);
    if (!webView) {
      finish(nullptr, nullptr);
      return;
    }
    // The page draws its picture for the capture: the screen may not show its latest frame yet.
    webView->snapshotVisibleRegion([this, webView](_cairo_surface* picture) { finish(webView, picture); });
  }

  int exitStatus() const { return exitStatus_; }

 private:
  void finish(const std::shared_ptr<webkit::WebView>& webView, _cairo_surface* picture) {
    auto& app = Application::sharedApplication();
    if (!options_.screenshotPath.empty()) {
      std::string error;
      auto window = app.delegate() ? app.delegate()->window() : nullptr;
      if (writeWindowScreenshot(window, options_.screenshotPath, &error, webView, picture)) {
        foundation::Log("Screenshot written to %s", options_.screenshotPath.c_str());
      } else {
        foundation::Log("Cannot write the screenshot %s: %s", options_.screenshotPath.c_str(), error.c_str());
        exitStatus_ = 1;
      }
    }
    if (!options_.exitAfterLoad) return;
    if (!webView) {
      app.terminate();
      return;
    }
    // The page's console lines travel ahead of the answer to a script: once it is in, every line
    // the page wrote before has been logged.
    webView->evaluateJavaScript("0", [](const webkit::ScriptResult&) { Application::sharedApplication().terminate(); });
  }

  const CommandLine& options_;
  int exitStatus_ = 0;
};

// From here on SIGTERM and SIGINT end the program through its own termination, whenever the
// main context is served next (a stop that comes during the start-up ends it right after).
void terminateOnStopSignals() {
  auto onSignal = +[](gpointer) -> gboolean {
    Application::sharedApplication().terminate();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, onSignal, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, nullptr);
}

// The simulated device: the built-in one, or the profile in `path`.
void loadDeviceProfile(const std::string& path) {
  try {
    device::Device::current().setProfile(path.empty() ? device::DeviceProfile::builtIn()
                                                      : device::DeviceProfile::fromFile(path));
  } catch (const std::exception& e) {
    exitWithBadInput("device profile " + path + ": " + e.what());
  }
}

// The app package in `appFolder`, its managed configuration and the application delegate.
std::shared_ptr<ui::ApplicationDelegate> loadApplication(const std::string& appFolder,
                                                         const DelegateFactory& makeDelegate) {
  try {
    foundation::Bundle::setMainBundle(foundation::Bundle::load(appFolder));
    foundation::installManagedConfiguration(device::Device::current().profile().managedConfiguration);
    return makeDelegate();
  } catch (const std::exception& e) {
    exitWithBadInput(e.what());
  }
}

// The control channel listening on `path`; none, with a line on standard error, when it cannot.
std::unique_ptr<ControlChannel> openControlChannel(const std::string& path) {
  auto control = std::make_unique<ControlChannel>();
  std::string error;
  if (!control->listen(path, &error)) {
    fprintf(stderr, "vindara: control socket %s: %s\n", path.c_str(), error.c_str());
    return nullptr;
  }
  return control;
}

// Opens the display (starting `virtualDisplay` when there is none) and GTK on it. Returns 0, or
// the exit status when there is no display to run on.
int openDisplay(VirtualDisplay& virtualDisplay, int& argc, char**& argv) {
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    auto profile = device::Device::current().profile();
    std::string error;
    if (!virtualDisplay.start(profile.screenWidth, profile.screenHeight, &error)) {
      fprintf(stderr, "vindara: no display, and none could be started: %s\n", error.c_str());
      return 1;
    }
    foundation::Log("No display: running on a virtual display %s", virtualDisplay.display().c_str());
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "vindara: cannot open the display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 1;
  }
  return 0;
}

// Launches the application with `delegate` and serves the main loop until the application ends.
void runApplication(const std::shared_ptr<ui::ApplicationDelegate>& delegate, const CommandLine& options,
                    StartPageRun& run) {
  auto& app = Application::sharedApplication();
  app.setStartPageObserver([&run](bool loaded) { run.startPageDidFinish(loaded); });
  app.setDelegate(delegate);

  if (options.runFor > 0) {
    foundation::DispatchQueue::main().asyncAfter(options.runFor, [] { Application::sharedApplication().terminate(); });
  }

  // The program's helpers (the web engine's processes among them) keep their temporary files in
  // the application's own temporary directory, which the shell empties at termination.
  if (auto tmp = foundation::NSTemporaryDirectory(); !tmp.empty()) setenv("TMPDIR", tmp.c_str(), 1);
  app.launch(nlohmann::json::object());
  // From here the desktop's focus, minimising and closing of the window drive the lifecycle.
  ui::DesktopLifecycle lifecycle(delegate->window());
  foundation::RunLoop::run();
}

// After the main loop: the cameras stop, and their streaming threads end, before anything of the
// program goes away; the cookies are saved last.
void shutDown(std::unique_ptr<ControlChannel>& control, std::shared_ptr<ui::ApplicationDelegate>& delegate) {
  capture::CaptureSession::stopAllSessions();
  control.reset();
  auto& app = Application::sharedApplication();
  app.setStartPageObserver(nullptr);
  app.setDelegate(nullptr);
  delegate.reset();
  foundation::HTTPCookieStorage::sharedHTTPCookieStorage().synchronize();
}

}  // namespace

int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate) {
  foundation::installLogWriter();
  foundation::markMainThread();
  terminateOnStopSignals();
  CommandLine options = parseCommandLine(argc, argv);
  loadDeviceProfile(options.devicePath);

  // The cameras' own set-up (GStreamer's registry, decoding their pictures) runs on worker
  // threads from now on, so that the scanner finds it done.
  capture::CaptureSession::initializeAhead();
  capture::CaptureDevice::openCamerasAhead();

  std::shared_ptr<ui::ApplicationDelegate> delegate = loadApplication(options.appFolder, makeDelegate);
  std::unique_ptr<ControlChannel> control;
  if (!options.controlPath.empty()) {
    control = openControlChannel(options.controlPath);
    if (!control) return 2;
  }
  VirtualDisplay virtualDisplay;
  if (int status = openDisplay(virtualDisplay, argc, argv); status != 0) return status;

  StartPageRun run(options);
  runApplication(delegate, options, run);
  shutDown(control, delegate);
  return run.exitStatus();
}

}  // namespace platform::runner

/*
 * Takes the program from its command line to its exit status. The device profile and the
 * application bundle are set up first, then the optional control socket and a display, and only
 * then is the application launched and the main loop run. The order matters: a virtual display
 * takes its size from the profile, and the delegate is made once the main bundle is set. The time
 * limit, SIGINT and SIGTERM all end the run through Application::terminate(), which stops the loop
 * so that the cleanup after it runs.
 */
#include "platform/ui/ApplicationMain.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/device/ControlChannel.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/VirtualDisplay.h"

namespace platform::ui {
namespace {

constexpr const char* kUsage =
    "Usage: vindara [OPTIONS] APP_FOLDER\n"
    "Runs the web application in APP_FOLDER (config.json, www/, optional Info.json and strings/).\n"
    "\n"
    "Options:\n"
    "  --device FILE        simulated device profile (JSON); a phone profile is built in\n"
    "  --control PATH       listen for control commands on a local socket at PATH\n"
    "  --screenshot FILE    write a PNG of the window once the start page has loaded\n"
    "  --exit-after-load    quit once the start page has loaded (after the screenshot)\n"
    "  --run-for SECONDS    quit after SECONDS\n"
    "  --help               show this text\n";

struct Options {
  std::string devicePath;
  std::string controlPath;
  std::string screenshotPath;
  bool exitAfterLoad = false;
  double runFor = 0;
  std::string appFolder;
};

// Status 2 marks bad input, while a missing display gives 1. Since this never returns, callers
// need no fallback value after it.
[[noreturn]] void badInput(const std::string& line) {
  fprintf(stderr, "vindara: %s\n", line.c_str());
  exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Takes the index by reference and moves it onto the value, so the loop does not read the value
  // again as an argument.
  auto value = [&](size_t& i, const std::string& option) {
    if (i + 1 >= args.size()) badInput("option " + option + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      exit(0);
    } else if (a == "--device") {
      o.devicePath = value(i, a);
    } else if (a == "--control") {
      o.controlPath = value(i, a);
    } else if (a == "--screenshot") {
      o.screenshotPath = value(i, a);
    } else if (a == "--exit-after-load") {
      o.exitAfterLoad = true;
    } else if (a == "--run-for") {
      std::string v = value(i, a);
      char* end = nullptr;
      o.runFor = std::strtod(v.c_str(), &end);
      // strtod must consume the whole text: "2.5" passes, while "5s" stops at the "s" and "abc"
      // consumes nothing. Zero is refused because runFor uses it for "no limit".
      if (end == v.c_str() || *end != '\0' || o.runFor <= 0)
        badInput("option --run-for needs a positive number of seconds, not '" + v + "'");
    } else if (a.size() > 1 && a[0] == '-') {
      badInput("unknown option '" + a + "' (see --help)");
    } else if (i + 1 == args.size()) {
      // Only the last argument can be the folder. In "app --exit-after-load", "app" is at index 0
      // of 2, so it falls through to the error below.
      o.appFolder = a;
    } else {
      badInput("unexpected argument '" + a + "': the app folder comes last (see --help)");
    }
  }
  if (o.appFolder.empty()) badInput("no app folder given (see --help)");
  return o;
}

}  // namespace

int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate) {
  foundation::installLogWriter();
  foundation::markMainThread();
  Options options = parse(argc, argv);

  try {
    device::Device::current().setProfile(options.devicePath.empty()
                                             ? device::DeviceProfile::builtIn()
                                             : device::DeviceProfile::fromFile(options.devicePath));
  } catch (const std::exception& e) {
    badInput("device profile " + options.devicePath + ": " + e.what());
  }

  std::shared_ptr<ApplicationDelegate> delegate;
  try {
    foundation::Bundle::setMainBundle(foundation::Bundle::load(options.appFolder));
    // The factory runs after the bundle is in place, and an exception from either step ends as bad
    // input.
    delegate = makeDelegate();
  } catch (const std::exception& e) {
    badInput(e.what());
  }

  // Declared outside the condition so that the channel lasts through the main loop; it stays null
  // without --control.
  std::unique_ptr<device::ControlChannel> control;
  if (!options.controlPath.empty()) {
    control = std::make_unique<device::ControlChannel>();
    std::string error;
    if (!control->listen(options.controlPath, &error)) {
      fprintf(stderr, "vindara: control socket %s: %s\n", options.controlPath.c_str(), error.c_str());
      return 2;
    }
  }

  VirtualDisplay virtualDisplay;
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as missing, and either one of the two is enough to
  // skip the virtual display.
  if ((!display || !*display) && (!wayland || !*wayland)) {
    auto profile = device::Device::current().profile();
    std::string error;
    if (!virtualDisplay.start(profile.screenWidth, profile.screenHeight, &error)) {
      fprintf(stderr, "vindara: no display, and none could be started: %s\n", error.c_str());
      return 1;
    }
    foundation::Log("No display: running on a virtual display %s", virtualDisplay.display().c_str());
  }
  // Unlike gtk_init, this reports failure instead of ending the process, which leaves room for the
  // message and the status.
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "vindara: cannot open the display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 1;
  }

  auto& app = Application::sharedApplication();
  app.runOptions().screenshotPath = options.screenshotPath;
  app.runOptions().exitAfterLoad = options.exitAfterLoad;
  app.setDelegate(delegate);

  if (options.runFor > 0) {
    foundation::DispatchQueue::main().asyncAfter(options.runFor, [] { Application::sharedApplication().terminate(); });
  }
  // GLib calls this from the main loop, not inside the signal handler itself, so terminate() can
  // run delegate code and write the user defaults. The unary plus turns the lambda into the plain
  // function pointer GLib expects.
  auto onSignal = +[](gpointer) -> gboolean {
    Application::sharedApplication().terminate();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, onSignal, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, nullptr);

  app.launch(nlohmann::json::object());
  foundation::RunLoop::run();

  // The control channel goes while the delegate is still set. Then the application's reference to
  // the delegate and the local one are dropped here, ahead of the Application object, which is
  // static and lasts until the process exits.
  control.reset();
  app.setDelegate(nullptr);
  delegate.reset();
  return app.exitStatus();
}

}  // namespace platform::ui

// The QR scanner end to end, on the running shell with a real web view (run it on a display, or
// through tests/support/with-display.sh):
//   - latency: from the moment the back camera starts showing a QR picture (1280×720) to the
//     page's scan callback, over many scans (median and 99th percentile);
//   - decode cost of one 1280×720 picture, with and without a code (one thread);
//   - CPU time of the program while it previews without a pending scan;
//   - resident memory while 10 000 pictures pass through the capture session.
//
//   qrscan_bench [--scans N] [--frames N] [--idle-seconds S]
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Registration.h"
#include "platform/capture/CameraFeed.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/QRCodeReader.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/shell/BridgePlugin.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellAppDelegate.h"
#include "platform/shell/ShellNotifications.h"
#include "services/qrscanner/QRScanner.h"

namespace capture = platform::capture;
using Clock = std::chrono::steady_clock;

namespace {

// Both functions report through Probe only when things go well; a failure is merely logged, so the
// program notices it as a wait that runs out. In scan() the scan command is posted before `armed`,
// so once `armed` arrives the request is already on its way.
const char* kPage = R"(<!doctype html><html><body style="background: transparent"><script>
function prepare() {
  vindara.exec(function () { vindara.exec(null, null, 'Probe', 'ready', []); },
               function (e) { console.log('prepare failed ' + e); }, 'Scanner', 'prepare', []);
}
function scan() {
  vindara.exec(function (text) { vindara.exec(null, null, 'Probe', 'scanned', [text]); },
               function (e) { console.log('scan failed ' + e); }, 'Scanner', 'scan', []);
  vindara.exec(null, null, 'Probe', 'armed', []);
}
</script></body></html>)";

// Notes when the page reports back, on the main thread.
struct Probe : platform::shell::BridgePlugin {
  int ready = 0, armed = 0;
  // The time is taken in the handler itself, so the polling step of runUntil adds nothing to a
  // measured latency.
  std::vector<std::pair<Clock::time_point, std::string>> scanned;
  Probe() {
    registerAction("ready", [this](const platform::shell::BridgeCommand&) { ++ready; });
    registerAction("armed", [this](const platform::shell::BridgeCommand&) { ++armed; });
    registerAction("scanned", [this](const platform::shell::BridgeCommand& c) {
      scanned.emplace_back(Clock::now(), c.argumentAtIndex(0, "").get<std::string>());
    });
  }
};

// Turns the main loop in slices of about 1 ms until `done` holds, which lets page messages and
// camera work proceed during the wait. The condition is tested before the deadline, so one that
// already holds succeeds at once, and one met in the last slice still counts.
bool runUntil(const std::function<bool()>& done, double seconds = 30) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    platform::foundation::RunLoop::runOnceBeforeDate(0.001);
  }
  return true;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, without interpolation; the list must not be empty. With 200
// values, p = 50 gives 99.5 + 0.5, index 100, and p = 99 gives 197.01 + 0.5, cut to index 197.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
  return v[i];
}

// User plus system time of all threads of this process. WebKit's web process is a separate process
// and is not included.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The second field of statm is the resident size in pages, so it is scaled by the page size: with
// 4096-byte pages, 1000 pages give 4000 KiB.
long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// _exit runs no destructors or exit handlers and flushes no streams, so the results printed so far
// are flushed by hand first.
[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "qrscan_bench: %s\n", what);
  fflush(stdout);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  int scans = 200, frames = 10000;
  double idleSeconds = 10;
  // Options are read as name and value pairs. An unknown name is skipped together with its value,
  // and a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--scans")) scans = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--frames")) frames = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--idle-seconds")) idleSeconds = atof(argv[i + 1]);
  }
  platform::foundation::markMainThread();
  if (!gtk_init_check(&argc, &argv)) fail("no display (run it through tests/support/with-display.sh)");

  // Decode cost of one picture, on this thread.
  std::string error;
  // Both pictures are made once, ahead of the timed loop, so that only the reading is measured.
  auto qr = capture::qrCodePicture("decode-cost", 1280, 720, &error);
  auto plain = capture::openCameraFeed("builtin:back", &error);
  if (!qr || !plain) fail("the pictures cannot be made");
  for (auto [name, picture] : {std::pair{"with a code", *qr}, {"without a code", plain->pictures[0]}}) {
    std::vector<double> cost, wall;
    for (int i = 0; i < 200; ++i) {
      double c0 = threadCpuMs();
      auto t0 = Clock::now();
      auto found = capture::readQRCodes(picture.pixels->data(), picture.width, picture.height, picture.stride);
      wall.push_back(ms(Clock::now() - t0));
      cost.push_back(threadCpuMs() - c0);
      // Catches both mistakes with one comparison: the plain picture must give an empty result
      // (true, true) and the code picture a non-empty one (false, false). Any mix means a missed
      // or an invented code.
      if (found.empty() != (picture.pixels == plain->pictures[0].pixels)) fail("a picture was read wrongly");
    }
    printf("decode 1280x720 %-15s CPU median %6.2f ms  p99 %6.2f ms  (wall median %6.2f ms)\n", name,
           percentile(cost, 50), percentile(cost, 99), percentile(wall, 50));
  }

  // The shell with the scanner, a back camera showing a test picture, access granted.
  char folder[] = "/tmp/vindara-bench-XXXXXX";
  // mkdtemp writes the final name over the X's, so `folder` has to be a writable array.
  if (!mkdtemp(folder)) fail("no temporary folder");
  std::filesystem::create_directories(std::string(folder) + "/www");
  // The unnamed stream closes at the end of the statement, so the page is complete on disk before
  // the bundle is loaded; the same holds for the configuration below.
  std::ofstream(std::string(folder) + "/www/index.html") << kPage;
  std::ofstream(std::string(folder) + "/config.json")
      << R"({"startPage": "index.html", "services": {"Scanner": {"class": "QRScanner", "onload": true}, "Probe": {"class": "Probe"}}})";
  auto profile = platform::device::DeviceProfile::builtIn();
  profile.cameras = {{"back", "builtin:back", true}, {"front", "builtin:front", false}};
  profile.cameraAuthorization = "authorized";
  // The profile, the bundle and the classes are put in place before didFinishLaunching, since the
  // shell starts from them.
  platform::device::Device::current().setProfile(profile);
  platform::foundation::Bundle::setMainBundle(platform::foundation::Bundle::load(folder));
  app::registerClasses();
  auto probe = std::make_shared<Probe>();
  // The factory hands out this one object instead of a new one, so the counters the page's calls
  // change are the ones read here.
  platform::shell::PluginRegistry::shared().registerServiceClass("Probe", [probe] { return probe; });
  int loads = 0;
  // Subscribed before the launch, so that the first page load cannot be missed.
  auto loadSubscription = platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
      platform::shell::PageDidLoadNotification, nullptr,
      [&loads](const platform::foundation::Notification&) { ++loads; });
  auto delegate = std::make_shared<platform::shell::ShellAppDelegate>();
  auto& application = platform::ui::Application::sharedApplication();
  application.setLaunchesHandlers(false);
  application.setDelegate(delegate);
  delegate->didFinishLaunching(application, nlohmann::json::object());
  if (!runUntil([&] { return loads > 0; })) fail("the page did not load");
  auto engine = delegate->viewController()->webViewEngine();
  auto eval = [&](const std::string& script) { engine->evaluateJavaScript(script, nullptr); };
  eval("prepare()");
  if (!runUntil([&] { return probe->ready == 1; })) fail("the scanner was not prepared");
  // The page calls the service "Scanner", but the plugin objects are looked up by the class name
  // given in the configuration.
  auto scanner = std::dynamic_pointer_cast<services::qrscanner::QRScanner>(
      delegate->viewController()->pluginObjects().at("QRScanner"));
  auto session = scanner->captureSession();
  auto back = capture::CaptureDevice::cameraAtPosition(capture::CaptureDevicePosition::Back);
  // The feed the back camera starts with is kept, to be put back between scans.
  auto noCode = back->feed();
  // Waits for `n` further pictures counted from now, whatever the total was; a session that
  // delivers too few within 30 seconds ends the run.
  auto waitFrames = [&](uint64_t n) {
    uint64_t target = session->framesDelivered() + n;
    if (!runUntil([&] { return session->framesDelivered() >= target; })) fail("the camera stopped");
  };

  // Latency: camera shows a code → the page's callback has the text.
  std::vector<double> latency;
  for (int i = 0; i < scans; ++i) {
    // Each scan has its own text, so a late answer to an earlier code is recognised as wrong.
    std::string text = "scan-" + std::to_string(i);
    // Made before the clock starts, which keeps the cost of drawing the code out of the latency.
    auto feed = capture::pictureFeed("qr:" + text, *capture::qrCodePicture(text, 1280, 720, &error));
    eval("scan()");
    // The code is shown only after the page has posted its scan, so the time covers camera to
    // callback and not the posting of the request.
    if (!runUntil([&] { return probe->armed == i + 1; })) fail("the scan was not posted");
    auto t0 = Clock::now();
    back->showFeed(feed);
    if (!runUntil([&] { return int(probe->scanned.size()) == i + 1; })) fail("a scan was not answered");
    if (probe->scanned.back().second != text) fail("a scan answered another code");
    latency.push_back(ms(probe->scanned.back().first - t0));
    // Three pictures without a code pass before the next round, so that a leftover picture of this
    // code does not answer the next scan.
    back->showFeed(noCode);
    waitFrames(3);
  }
  printf("picture to page callback over %d scans: median %6.1f ms  p99 %6.1f ms  (camera at %g frames/s)\n", scans,
         percentile(latency, 50), percentile(latency, 99), profile.cameraFrameRate);

  // CPU while previewing without a pending scan.
  uint64_t framesBefore = session->framesDelivered();
  double cpu0 = cpuSeconds();
  auto wall0 = Clock::now();
  // The limit lies 5 seconds past the wanted time, so normally the condition ends the wait. The
  // result can be ignored because the share is computed from the measured wall time.
  runUntil([&] { return Clock::now() - wall0 > std::chrono::duration<double>(idleSeconds); }, idleSeconds + 5);
  double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  // For example, 0.5 s of CPU time over 10 s prints 5.0%. Several busy threads together can exceed
  // 100%.
  printf("previewing without a scan: %.1f%% of one core over %.0f s (%llu pictures)\n",
         100.0 * (cpuSeconds() - cpu0) / wall, wall,
         static_cast<unsigned long long>(session->framesDelivered() - framesBefore));

  // Memory while pictures pass as fast as they can be read; the camera alternates a code and none.
  auto fast = platform::device::Device::current().profile();
  fast.cameraFrameRate = 1000;
  platform::device::Device::current().setProfile(fast);
  // Restarted after the profile change, so that the new run begins under the raised frame rate.
  session->stopRunning();
  session->startRunning();
  auto qrFeed = capture::pictureFeed("qr:memory", *qr);
  // The first 200 pictures are a warm-up, which keeps start-up allocations out of the baseline.
  waitFrames(200);
  long start = residentKiB();
  uint64_t first = session->framesDelivered();
  long peak = start;
  while (session->framesDelivered() - first < uint64_t(frames)) {
    // The feed changes with every 50 pictures of the session's total count: 0 to 49 show no code,
    // 50 to 99 the code, 100 to 149 none again. Memory is sampled after at least 10 more pictures
    // each round, so the peak is the highest sample and not a continuous maximum.
    back->showFeed((session->framesDelivered() / 50) % 2 ? qrFeed : noCode);
    waitFrames(10);
    peak = std::max(peak, residentKiB());
  }
  long end = residentKiB();
  printf("memory over %d pictures: resident %ld KiB at the start, %ld KiB at the end, peak %ld KiB\n", frames, start,
         end, peak);
  // Needed because _exit below leaves buffered output unwritten; it also skips tearing down the
  // running shell.
  fflush(stdout);
  std::filesystem::remove_all(folder);
  _exit(0);
}

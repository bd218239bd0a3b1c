// The QR scanner in the running shell: a real web view under Xvfb calls the service over the
// bridge; cameras are GStreamer pipelines showing pictures made here (QR codes with ZXing's writer).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

#include "../support/TestSupport.h"
#include "platform/capture/CameraAuthorization.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/device/DeviceProfile.h"
#include "platform/glib/GRef.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "services/qrscanner/QRScanner.h"

using nlohmann::json;
using platform::capture::AuthorizationStatus;
using platform::capture::CaptureDevice;
using platform::capture::CaptureDevicePosition;
using platform::device::CameraProfile;
using services::qrscanner::QRScanner;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

// Drives the scanner from a page and checks what comes back. The page's call() numbers each
// command, sends it through vindara.exec and collects its callbacks in answers[id], which the
// fixture polls from C++. A test first calls start(), then posts commands, changes what a camera
// shows to make a code appear, and compares the answers with statusWith(), the status of a
// prepared, idle scanner. Some tests also look past the bridge, at the window's pixels, the torch,
// the printed lines or the number of live sessions and layers.
const char* kPage = R"(<!doctype html><html><head><style>
html, body { background: transparent; margin: 0; height: 100%; }
#box { position: absolute; left: 0; top: 0; width: 100px; height: 100px; background: rgb(0, 0, 255); }
</style></head><body><div id="box"></div><script>
window.answers = {};
window.raw = [];  // every callback the shell sent: [callbackId, status, message]
var original = vindara.nativeCallback;
vindara.nativeCallback = function (id, status, message) {
  raw.push([id, status, message]);
  return original.apply(this, arguments);
};
var next = 0;
function call(action, args) {
  var id = ++next;
  answers[id] = [];
  vindara.exec(function (v) { answers[id].push({ok: true, value: v}); },
               function (e) { answers[id].push({ok: false, value: e}); }, 'Scanner', action, args || []);
  return id;
}
</script></body></html>)";

// The format is binary PPM: a text header with size and maximum value, then three bytes per pixel
// without separators, here 64 * 64 * 3 = 12288 bytes. The stream is opened as binary so that no
// byte is translated.
void writeSolidPicture(const std::filesystem::path& path, uint8_t r, uint8_t g, uint8_t b) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n64 64\n255\n";
  for (int i = 0; i < 64 * 64; ++i) out.put(char(r)).put(char(g)).put(char(b));
}

// The baseline is an authorised, prepared scanner on the back camera, previewing, not scanning,
// with the light off. A test names only what differs: passing currentCamera "1" replaces that one
// entry and leaves the other eleven.
json statusWith(json changes = json::object()) {
  json status = {{"authorized", "1"},      {"denied", "0"},         {"restricted", "0"},      {"prepared", "1"},
                 {"scanning", "0"},        {"previewing", "1"},     {"showing", "1"},         {"lightEnabled", "0"},
                 {"canOpenSettings", "1"}, {"canEnableLight", "1"}, {"canChangeCamera", "1"}, {"currentCamera", "0"}};
  // update() throws when its argument is not an object, so a null argument is taken as no change.
  if (!changes.is_null()) status.update(changes);
  return status;
}

// ok() and error() build exactly what the page's two callbacks push, so one comparison covers both
// the outcome and the value: error(3) is {"ok": false, "value": 3}.
json ok(json value) { return {{"ok", true}, {"value", value}}; }
json error(int code) { return {{"ok", false}, {"value", code}}; }

// The shell is started by start() and not in SetUp(), because each test chooses its own cameras
// and authorisation. Until then shell_ is null and the helpers below cannot be used, while app_
// already exists, so a test may put files into its folder first.
class Scanner : public ::testing::Test {
 protected:
  // Starts the shell on a device with these cameras and this camera authorisation.
  void start(std::vector<CameraProfile> cameras = {{"back", "builtin:back", true}, {"front", "builtin:front", false}},
             const std::string& authorization = "authorized", bool onload = true) {
    // The profile must be set before reloadFromProfile() reads the cameras from it, and both come
    // before the shell starts, so that the service finds the test's devices from its first call.
    auto profile = platform::device::DeviceProfile::builtIn();
    profile.cameras = std::move(cameras);
    profile.cameraAuthorization = authorization;
    platform::device::Device::current().setProfile(profile);
    CaptureDevice::reloadFromProfile();
    // GStreamer reads its plugin registry once per process (a fresh test folder has no cache of
    // it): on a worker from here on, as the program does from its start.
    platform::capture::CaptureSession::initializeAhead();
    auto config = testsupport::defaultConfig();
    // "Scanner" is the name the page passes to vindara.exec; "QRScanner" is the class, and also
    // the key under which scanner() finds the object.
    config["services"]["Scanner"] = {{"class", "QRScanner"}, {"onload", onload}};
    app_.writeConfig(config);
    app_.write("Info.json", R"({"CFBundleDisplayName": "Scan Test"})");
    app_.write("www/index.html", kPage);
    app_.write("www/second.html", kPage);
    shell_ = RunningShell::start(app_);
    ASSERT_TRUE(shell_);
  }

  // Gives null while the service has not been made, or when the object under that key is of
  // another type.
  std::shared_ptr<QRScanner> scanner() const {
    auto& plugins = shell_->viewController()->pluginObjects();
    auto it = plugins.find("QRScanner");
    return it == plugins.end() ? nullptr : std::dynamic_pointer_cast<QRScanner>(it->second);
  }

  // Returns the command's id without waiting for its answer. Both arguments are dumped as JSON,
  // which makes them valid script literals with their quotes escaped: post("useCamera", {1})
  // evaluates call("useCamera", [1]).
  int post(const std::string& action, json args = json::array()) {
    return shell_->eval("call(" + json(action).dump() + ", " + args.dump() + ")").json.get<int>();
  }
  json answers(int id) { return shell_->eval("answers[" + std::to_string(id) + "]").json; }
  // Returns the first answer only; a test that cares about repeated answers asks answers(id) for
  // the size. Without an answer it records a failure and returns null, which equals neither an
  // ok() nor an error() value, so the caller's comparison fails as well.
  json await(int id) {
    EXPECT_TRUE(shell_->waitFor("answers[" + std::to_string(id) + "].length > 0")) << "no answer to command " << id;
    auto all = answers(id);
    return all.empty() ? json() : all[0];
  }
  // Suits commands that answer by themselves. A scan goes through here only when a code is already
  // in view; otherwise it is posted and awaited later.
  json call(const std::string& action, json args = json::array()) { return await(post(action, args)); }

  std::shared_ptr<platform::capture::CaptureDevice> camera(CaptureDevicePosition position) {
    return CaptureDevice::cameraAtPosition(position);
  }
  // Changes the picture source of the device itself, so it works before a preparation as well as
  // under a running session. It returns void because ASSERT_TRUE leaves the function with a plain
  // return.
  void show(CaptureDevicePosition position, const std::string& source) {
    std::string reason;
    ASSERT_TRUE(camera(position)->setSource(source, &reason)) << reason;
  }
  // Lets `n` more pictures pass through the running session, then one bridge round trip, so
  // that whatever they caused has reached the page.
  void letPicturesPass(int n = 4) {
    auto session = scanner()->captureSession();
    ASSERT_TRUE(session);
    // The target is relative to the pictures already counted: with 10 delivered and n = 4 the wait
    // ends at 14, so earlier pictures never satisfy it.
    uint64_t target = session->framesDelivered() + n;
    ASSERT_TRUE(testsupport::runUntil([&] { return session->framesDelivered() >= target; }));
    call("getStatus");
  }

  TestApp app_;
  std::unique_ptr<RunningShell> shell_;
};

}  // namespace

TEST_F(Scanner, StatusBeforeAnyPreparation) {
  start({{"back", "builtin:back", true}, {"front", "builtin:front", false}}, "not-determined");
  // The page load made the web view transparent already.
  EXPECT_EQ(call("getStatus"), ok(statusWith({{"authorized", "0"},
                                              {"prepared", "0"},
                                              {"previewing", "0"},
                                              {"canEnableLight", "0"},
                                              {"canChangeCamera", "0"}})));
}

TEST_F(Scanner, PrepareAsksOnceAndRemembersTheAnswer) {
  for (bool grant : {true, false}) {
    SCOPED_TRACE(grant ? "granted" : "refused");
    // The shell is started in the first round only; the second reuses it and just resets the
    // authorisation to undecided.
    if (!shell_) start({{"back", "builtin:back", true}, {"front", "builtin:front", false}}, "not-determined");
    CaptureDevice::setAuthorizationStatus(AuthorizationStatus::NotDetermined);
    int first = post("prepare");
    int second = post("prepare");
    // Two preparations are waiting, yet exactly one prompt may be visible; its answer has to serve
    // both commands.
    ASSERT_TRUE(testsupport::runUntil([] { return platform::ui::AlertController::visibleAlerts().size() == 1; }));
    auto prompt = platform::ui::AlertController::visibleAlerts()[0];
    EXPECT_EQ(prompt->title(), "\"Scan Test\" would like to access the camera");
    ASSERT_EQ(prompt->actions().size(), 2u);
    EXPECT_EQ(prompt->actions()[0].title, "Don't Allow");
    EXPECT_EQ(prompt->actions()[1].title, "OK");
    // This command is posted after both preparations, so its answer shows that the bridge kept
    // working while they waited, and gives an early answer to them time to reach the page.
    call("getStatus");
    EXPECT_TRUE(answers(first).empty()) << "no answer before the person has answered";
    prompt->tapActionAtIndex(grant ? 1 : 0);
    if (grant) {
      EXPECT_EQ(await(first), ok(statusWith()));
      EXPECT_EQ(await(second), ok(statusWith()));
    } else {
      EXPECT_EQ(await(first), error(1));
      EXPECT_EQ(await(second), error(1));
    }
    EXPECT_TRUE(platform::ui::AlertController::visibleAlerts().empty());
    // Remembered for the app: read back from its store after forgetting what is in memory.
    platform::capture::forgetAuthorizationForTesting();
    EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(platform::capture::AVMediaTypeVideo),
              grant ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
    // The refused round has to begin without a session, as the granted one did.
    if (grant) call("destroy");
  }
}

TEST_F(Scanner, DeniedAndRestrictedChangeNothing) {
  start();
  for (auto [status, code] : {std::pair{AuthorizationStatus::Denied, 1}, {AuthorizationStatus::Restricted, 2}}) {
    CaptureDevice::setAuthorizationStatus(status);
    // All five actions need a prepared scanner, so each fails with the code of the authorisation,
    // 1 or 2, before doing its own work. Even cancelScan gives that code and not one about
    // scanning.
    for (const char* action : {"prepare", "scan", "cancelScan", "enableLight", "disableLight"})
      EXPECT_EQ(call(action), error(code)) << action;
    EXPECT_FALSE(scanner()->captureSession());
    EXPECT_FALSE(scanner()->cameraView()->superview()) << "the camera view is not placed";
    EXPECT_FALSE(scanner()->backCamera());
  }
  // A decided authorisation is answered straight away; only an undecided one brings up the prompt.
  EXPECT_TRUE(platform::ui::AlertController::visibleAlerts().empty());
}

TEST_F(Scanner, MissingCameras) {
  start({{"front", "builtin:front", false}});
  // Without a back camera the preparation falls back to the front one and reports it as current.
  // Changing needs both cameras and the light needs the back one, so both abilities are "0".
  EXPECT_EQ(call("prepare"),
            ok(statusWith({{"currentCamera", "1"}, {"canEnableLight", "0"}, {"canChangeCamera", "0"}})));
  // A refused change leaves the front camera in use, as the status two steps further down shows.
  EXPECT_EQ(call("useCamera", {0}), error(3));
  EXPECT_EQ(call("enableLight"), error(7));
  EXPECT_EQ(call("useCamera", {1}),
            ok(statusWith({{"currentCamera", "1"}, {"canEnableLight", "0"}, {"canChangeCamera", "0"}})));
}

TEST_F(Scanner, NoFrontCameraAndNoCameraAtAll) {
  start({{"back", "builtin:back", true}});
  EXPECT_EQ(call("prepare"), ok(statusWith({{"canChangeCamera", "0"}})));
  EXPECT_EQ(call("useCamera", {1}), error(4));
  // The refused change to camera 1 must not be stored: the current camera is still 0.
  EXPECT_EQ(call("getStatus")["value"]["currentCamera"], "0");
  // The session is given up first, so that the next preparation looks for the cameras again
  // instead of answering from the one already prepared.
  call("destroy");
  platform::device::Device::current().setProfile([] {
    auto p = platform::device::Device::current().profile();
    p.cameras.clear();
    return p;
  }());
  CaptureDevice::reloadFromProfile();
  // With no back camera the front one is wanted, and it is missing too.
  EXPECT_EQ(call("prepare"), error(4));
}

TEST_F(Scanner, ACameraThatCannotOpenPrintsOneLine) {
  start({{"back", "/nonexistent/camera.png", true}, {"front", "builtin:front", false}});
  // The capture encloses this one command, and the text is compared as a whole, so any second line
  // printed during the preparation would fail the test.
  testing::internal::CaptureStdout();
  json answer = call("prepare");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, error(5));
  EXPECT_EQ(printed, "The camera picture /nonexistent/camera.png cannot be read: No such file or directory.\n");
  // The cameras were found and the view placed; no session was made.
  EXPECT_TRUE(scanner()->backCamera());
  EXPECT_TRUE(scanner()->cameraView()->superview());
  EXPECT_FALSE(scanner()->captureSession());
}

TEST_F(Scanner, UseCameraBeforePreparationAndARealSwitch) {
  start();
  EXPECT_EQ(call("useCamera", {1}), error(3)) << "cameras are unknown before a preparation";
  EXPECT_EQ(call("useCamera", {0})["ok"], true);
  // A text in place of the number and a missing argument are both answered with code 0.
  EXPECT_EQ(call("useCamera", {"front"}), error(0));
  EXPECT_EQ(call("useCamera"), error(0));

  // The two cameras show different codes, so the text of a later scan tells which camera the
  // session is really reading, whatever the status claims.
  show(CaptureDevicePosition::Back, "qr:back code");
  show(CaptureDevicePosition::Front, "qr:front code");
  EXPECT_EQ(call("prepare"), ok(statusWith()));
  auto session = scanner()->captureSession();
  EXPECT_EQ(call("useCamera", {1}), ok(statusWith({{"currentCamera", "1"}})));
  EXPECT_EQ(scanner()->captureSession(), session) << "the input is swapped in the running session";
  ASSERT_EQ(session->inputs().size(), 1u);
  EXPECT_EQ(session->inputs()[0]->device(), camera(CaptureDevicePosition::Front));
  EXPECT_EQ(call("scan"), ok("front code"));
  // The same camera again only answers the status; any other number means the front camera.
  EXPECT_EQ(call("useCamera", {1}), ok(statusWith({{"currentCamera", "1"}})));
  EXPECT_EQ(call("useCamera", {-1}), ok(statusWith({{"currentCamera", "-1"}})));
  // From the stored -1, which meant the front camera, 0 is a real change: the next scan reads the
  // back camera's code.
  EXPECT_EQ(call("useCamera", {0}), ok(statusWith()));
  EXPECT_EQ(call("scan"), ok("back code"));
}

TEST_F(Scanner, AScanIsAnsweredExactlyOnceWithTheText) {
  start();
  EXPECT_EQ(call("prepare")["ok"], true);
  // Both scans are posted before the code is put in view. With the code already there, the first
  // could be answered before the second replaces it.
  int first = post("scan");
  int second = post("scan");
  // The text mixes two-byte UTF-8 letters, a four-byte character that takes two units in a script
  // string, quotes and a closing script tag. It has to survive the QR code, the reader and the
  // escaping on the way into the page unchanged.
  const std::string text = "h\xC3\xA9llo \"w\xC3\xB6rld\" \xF0\x9F\x98\x80 </script>";
  show(CaptureDevicePosition::Back, "qr:" + text);
  EXPECT_EQ(await(second), ok(text));
  letPicturesPass(6);
  EXPECT_EQ(answers(second).size(), 1u) << "the code stays in view; the answer is sent once";
  EXPECT_TRUE(answers(first).empty()) << "a replaced scan is never answered";
  EXPECT_EQ(call("getStatus")["value"]["scanning"], "0");
}

TEST_F(Scanner, CancelScan) {
  start();
  EXPECT_EQ(call("cancelScan"), ok(statusWith())) << "cancelScan prepares a scanner that is not prepared";
  // The built-in picture holds no code that would answer the scan, so it stays pending until it is
  // cancelled.
  int scan = post("scan");
  EXPECT_EQ(call("getStatus")["value"]["scanning"], "1");
  EXPECT_EQ(call("cancelScan"), ok(statusWith()));
  EXPECT_EQ(await(scan), error(6));
  // The cancelled command stays the pending one: cancelling again sends it error 6 again (the
  // page's bridge has already let go of that callback).
  call("cancelScan");
  // The count is taken from raw, because answers gets nothing more for a callback the bridge has
  // dropped. Two means one for each cancel after the scan; the first cancelScan of the test had no
  // command to fail and sent none.
  auto sent = shell_->eval("raw.filter(function (r) { return r[1] === 9 && r[2] === 6; }).length").json;
  EXPECT_EQ(sent, 2);
}

TEST_F(Scanner, PauseDuringAScanAndResumeDeliversTheCode) {
  start();
  int scan = post("scan");
  EXPECT_EQ(call("pausePreview"), ok(statusWith({{"previewing", "0"}})));
  show(CaptureDevicePosition::Back, "qr:after the pause");
  // The session keeps delivering pictures during the pause, or this wait would not end. Six of
  // them show the new code, so the missing answer is due to the pause and not to a lack of
  // pictures.
  letPicturesPass(6);
  EXPECT_TRUE(answers(scan).empty()) << "a paused scan reads nothing";
  EXPECT_TRUE(scanner()->paused());
  // Resuming takes up the interrupted scan by itself: scanning is "1" again and the command posted
  // before the pause gets the code, with no new scan from the page.
  EXPECT_EQ(call("resumePreview"), ok(statusWith({{"scanning", "1"}})));
  EXPECT_EQ(await(scan), ok("after the pause"));
  // Pausing while not scanning only stops the picture; resuming does not start a scan.
  EXPECT_EQ(call("pausePreview"), ok(statusWith({{"previewing", "0"}})));
  EXPECT_EQ(call("resumePreview"), ok(statusWith()));
}

TEST_F(Scanner, LightOnAndOff) {
  start({{"back", "builtin:back", true}, {"front", "builtin:front", false}});
  EXPECT_EQ(call("useCamera", {0})["ok"], true);
  EXPECT_EQ(call("enableLight"), ok(statusWith({{"lightEnabled", "1"}})));
  EXPECT_EQ(camera(CaptureDevicePosition::Back)->torchMode(), platform::capture::TorchMode::On);
  // The light belongs to the back camera, whichever camera is in use.
  EXPECT_EQ(call("useCamera", {1}), ok(statusWith({{"lightEnabled", "1"}, {"currentCamera", "1"}})));
  // The light is switched off while the front camera is in use, and currentCamera stays "1": light
  // commands do not change the camera.
  EXPECT_EQ(call("disableLight"), ok(statusWith({{"currentCamera", "1"}})));

  // With the configuration lock refused, the command has to fail with code 0, print the reason
  // once and leave the torch as it was.
  camera(CaptureDevicePosition::Back)->setRefusesConfigurationLock(true);
  testing::internal::CaptureStdout();
  json refused = call("enableLight");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused, error(0));
  EXPECT_EQ(printed, "The camera's settings cannot be changed now: another application is configuring this camera.\n");
  EXPECT_EQ(camera(CaptureDevicePosition::Back)->torchMode(), platform::capture::TorchMode::Off);
}

TEST_F(Scanner, LightUnavailableWithoutATorch) {
  start({{"back", "builtin:back", false}, {"front", "builtin:front", false}});
  // A back camera alone is not enough: without a torch, switching the light off is refused with
  // the same code as switching it on.
  EXPECT_EQ(call("enableLight"), error(7));
  EXPECT_EQ(call("disableLight"), error(7));
  EXPECT_EQ(call("getStatus")["value"]["canEnableLight"], "0");
}

TEST_F(Scanner, DestroyThenStatus) {
  start();
  EXPECT_EQ(call("destroy"),
            ok(statusWith({{"prepared", "0"}, {"previewing", "0"}, {"canEnableLight", "0"}, {"canChangeCamera", "0"}})))
      << "without a session the status comes at once";
  // No code is in view, so this scan stays unanswered through the destroy below and is awaited
  // only at the end.
  int scan = post("scan");
  EXPECT_EQ(call("useCamera", {1})["ok"], true);
  EXPECT_EQ(call("enableLight")["ok"], true);
  // Holding the session here keeps it alive after the scanner lets go of it, so that it can still
  // be asked whether it was stopped.
  auto session = scanner()->captureSession();
  // Camera 1 was in use, but the expected status has the baseline's "0": destroy goes back to the
  // back camera. It also reports the light as off, although the torch stays on, and keeps scanning
  // at "1" for the pending command.
  EXPECT_EQ(call("destroy"), ok(statusWith({{"prepared", "0"},
                                            {"previewing", "0"},
                                            {"scanning", "1"},
                                            {"lightEnabled", "0"},
                                            {"canEnableLight", "0"},
                                            {"canChangeCamera", "0"}})));
  EXPECT_FALSE(session->isRunning());
  EXPECT_FALSE(scanner()->captureSession());
  EXPECT_TRUE(scanner()->cameraView()->superview()) << "the camera view stays";
  EXPECT_FALSE(scanner()->cameraView()->videoPreviewLayer());
  EXPECT_TRUE(scanner()->cameraView()->layer()->sublayers().empty());
  EXPECT_EQ(camera(CaptureDevicePosition::Back)->torchMode(), platform::capture::TorchMode::On)
      << "destroy leaves the torch alone";
  // The pending scan survives: the next preparation's first code answers it.
  show(CaptureDevicePosition::Back, "qr:after destroy");
  EXPECT_EQ(call("prepare")["ok"], true);
  EXPECT_EQ(await(scan), ok("after destroy"));
}

TEST_F(Scanner, TheWebViewIsTransparentAfterEveryPageLoad) {
  start();
  auto webView = shell_->webView();
  // Both actions are expected to make the web view transparent, hide included. Each round first
  // makes it opaque white by hand, so that the second action cannot pass on the work of the first.
  for (const char* action : {"show", "hide"}) {
    webView->setOpaque(true);
    webView->setBackgroundColor(platform::ui::Color::whiteColor());
    EXPECT_EQ(call("getStatus")["value"]["showing"], "0");
    EXPECT_EQ(call(action)["value"]["showing"], "1") << action;
    EXPECT_FALSE(webView->isOpaque());
  }
  webView->setOpaque(true);
  webView->setBackgroundColor(platform::ui::Color::whiteColor());
  // The count is taken before the navigation starts, so the wait cannot miss a load that finishes
  // quickly.
  int loads = shell_->pagesLoaded();
  shell_->eval("location.href = 'second.html'");
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > loads; }));
  EXPECT_FALSE(webView->isOpaque());
  EXPECT_EQ(webView->backgroundColor(), platform::ui::Color::clearColor());
  // A new document has new script state: call() exists only once its script has run, and ids start
  // at 1 again, so ids from the old page mean nothing here.
  ASSERT_TRUE(shell_->waitFor("typeof call === 'function'"));
  EXPECT_EQ(call("getStatus")["value"]["showing"], "1");
}

TEST_F(Scanner, OpenSettingsHandsTheSettingsAddressToTheDesktop) {
  start();
  EXPECT_EQ(
      call("openSettings"),
      ok(statusWith({{"prepared", "0"}, {"previewing", "0"}, {"canEnableLight", "0"}, {"canChangeCamera", "0"}})));
  EXPECT_EQ(platform::ui::Application::sharedApplication().openedURLs(),
            std::vector<std::string>{platform::ui::UIApplicationOpenSettingsURLString});
}

namespace {

struct Pixel {
  int r, g, b;
};

// The window's picture at (x, y), as the X server has it.
Pixel pixelAt(int x, int y) {
  auto window = platform::ui::Window::mainWindow();
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window->gtkWindow()));
  // The function hands over its reference, so adopt() takes it without adding another, and the
  // picture is freed on return.
  auto pixbuf = platform::glib::GRef<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(gdkWindow, x, y, 1, 1));
  if (!pixbuf) return {-1, -1, -1};
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf.get());
  return Pixel{p[0], p[1], p[2]};
}

// The limits leave room for small shifts on the way through video colour conversion: (250, 8, 3)
// still counts as red.
bool isRed(Pixel p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool isBlue(Pixel p) { return p.r < 60 && p.g < 60 && p.b > 200; }

}  // namespace

TEST_F(Scanner, ScreenshotShowsTheCameraWhereThePageIsTransparent) {
  std::filesystem::path red = app_.path() / "red.ppm";
  writeSolidPicture(red, 255, 0, 0);
  start({{"back", red.string(), true}, {"front", "builtin:front", false}});
  // The point (200, 400) lies outside the page's 100 by 100 box, where the page is transparent,
  // and (50, 50) lies inside it. The two points separate the camera's picture from the page's own
  // drawing.
  EXPECT_FALSE(isRed(pixelAt(200, 400))) << "no camera picture before the preparation";
  EXPECT_EQ(call("prepare")["ok"], true);
  EXPECT_TRUE(testsupport::runUntil([] { return isRed(pixelAt(200, 400)); }))
      << "the camera picture shows through the transparent page";
  EXPECT_TRUE(testsupport::runUntil([] { return isBlue(pixelAt(50, 50)); }, 10))
      << "the page's own content is drawn over it: " << pixelAt(50, 50).r << "," << pixelAt(50, 50).g << ","
      << pixelAt(50, 50).b;

  // Paused, the last picture stays although the camera shows something else.
  EXPECT_EQ(call("pausePreview")["ok"], true);
  show(CaptureDevicePosition::Back, "builtin:back");
  letPicturesPass(6);
  EXPECT_TRUE(isRed(pixelAt(200, 400)));

  EXPECT_EQ(call("destroy")["value"]["prepared"], "0");
  EXPECT_TRUE(testsupport::runUntil([] { return !isRed(pixelAt(200, 400)); })) << "no picture after destroy";
  EXPECT_TRUE(isBlue(pixelAt(50, 50)));
}

TEST_F(Scanner, PrepareAndDestroyInAnyOrderLeaveOneSessionAndOneLayer) {
  using platform::capture::CaptureSession;
  using platform::capture::CaptureVideoPreviewLayer;
  start();
  // Each sequence is posted at once, so that an action that prepares comes while the teardown of
  // an earlier destroy is still under way.
  const std::vector<std::vector<std::string>> sequences = {
      {"destroy", "prepare", "destroy", "prepare", "destroy", "prepare"},
      {"prepare", "destroy", "destroy", "prepare", "prepare"},
      {"destroy", "scan", "destroy", "enableLight", "destroy", "cancelScan"},
      {"destroy", "useCamera", "destroy", "prepare", "useCamera", "destroy", "prepare"},
  };
  // How a teardown and the next preparation overlap depends on timing, so the sequences are
  // repeated, each starting from the state the one before it left.
  for (size_t round = 0; round < 5; ++round) {
    for (const auto& sequence : sequences) {
      std::vector<int> ids;
      for (const auto& action : sequence) {
        // The camera number alternates with the commands recorded so far. In the last sequence the
        // first useCamera comes after one id and asks for camera 1, the second after four and asks
        // for camera 0.
        if (action == "useCamera")
          ids.push_back(post(action, {ids.size() % 2}));
        else if (action != "scan")
          ids.push_back(post(action));
        else
          post(action);
      }
      // Any answer will do here, errors included; what counts is that every recorded command gets
      // one.
      for (int id : ids) await(id);
      // Each sequence ends with an action that prepares, so a session must exist now. Exactly one
      // session and one layer may be alive, which means that those of the earlier destroys are
      // really gone and not merely detached.
      ASSERT_TRUE(scanner()->captureSession());
      EXPECT_LE(scanner()->cameraView()->layer()->sublayers().size(), 1u);
      EXPECT_EQ(CaptureVideoPreviewLayer::liveLayers(), 1u);
      EXPECT_EQ(CaptureSession::liveSessions(), 1u);
      EXPECT_LE(CaptureSession::livePipelines(), 1u);
    }
  }
  // A final destroy has to bring every count to zero; anything left over would be held by
  // something other than the scanner's current session.
  call("destroy");
  EXPECT_TRUE(scanner()->cameraView()->layer()->sublayers().empty());
  EXPECT_EQ(CaptureVideoPreviewLayer::liveLayers(), 0u);
  EXPECT_EQ(CaptureSession::liveSessions(), 0u);
  EXPECT_EQ(CaptureSession::livePipelines(), 0u);
}

TEST_F(Scanner, ShowingIsWhatTheWebViewDraws) {
  // Made at the page's first call, the service has missed the page load: the web view is still
  // opaque white where the page is transparent.
  start({{"back", "builtin:back", true}, {"front", "builtin:front", false}}, "authorized", false);
  EXPECT_EQ(call("getStatus")["value"]["showing"], "0");
  auto white = [] {
    Pixel p = pixelAt(200, 400);
    return p.r > 240 && p.g > 240 && p.b > 240;
  };
  EXPECT_TRUE(testsupport::runUntil(white)) << "the transparent page shows the web view's white";
  // Preparing starts the camera but does not touch the web view; only show makes it transparent.
  EXPECT_EQ(call("prepare")["value"]["showing"], "0");
  EXPECT_EQ(call("show")["value"]["showing"], "1");
  EXPECT_TRUE(testsupport::runUntil([&] { return !white(); })) << "the camera picture shows through";
}

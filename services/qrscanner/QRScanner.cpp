/*
 * Runs the camera session behind the page and answers commands with a status dictionary, a scanned
 * text or an error code. Actions that need the camera go through prepScanner, which reuses the
 * running session or builds a new one. scan then keeps its command until the metadata callback
 * finds a QR code, while the other actions answer at once or from a completion. That callback and
 * the completions of backgroundThread run on the main queue, where they change the same session
 * and scan members as the actions. destroy stops the session in the background and resets those
 * members afterwards.
 */
#include "services/qrscanner/QRScanner.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "services/qrscanner/QRScannerStatus.h"

namespace services::qrscanner {

using platform::capture::AuthorizationStatus;
using platform::capture::AVMediaTypeVideo;
using platform::capture::CaptureDevice;
using platform::capture::CaptureDeviceInput;
using platform::capture::CaptureDevicePosition;
using platform::capture::CaptureMetadataOutput;
using platform::capture::CaptureSession;
using platform::capture::CaptureVideoPreviewLayer;
using platform::capture::TorchMode;
using platform::foundation::DispatchQueue;
using platform::foundation::QualityOfService;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
using platform::ui::Color;

// Line breaks become spaces one for one, so "a\r\nb" prints as a, two spaces and b. The flush
// makes the line appear at once even when standard output is buffered.
void printErrorLine(const std::string& description) {
  std::string line = description;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

QRScanner::QRScanner() {
  registerAction("prepare", &QRScanner::prepare);
  registerAction("scan", &QRScanner::scan);
  registerAction("cancelScan", &QRScanner::cancelScan);
  registerAction("show", &QRScanner::show);
  registerAction("hide", &QRScanner::hide);
  registerAction("pausePreview", &QRScanner::pausePreview);
  registerAction("resumePreview", &QRScanner::resumePreview);
  registerAction("useCamera", &QRScanner::useCamera);
  registerAction("enableLight", &QRScanner::enableLight);
  registerAction("disableLight", &QRScanner::disableLight);
  registerAction("destroy", &QRScanner::destroy);
  registerAction("getStatus", &QRScanner::getStatus);
  registerAction("openSettings", &QRScanner::openSettings);
}

// cameraView_ has to exist before the first prepScanner, which uses it directly. The observer
// captures a bare this, so its subscription must not outlive the scanner.
void QRScanner::pluginInitialize() {
  BridgePlugin::pluginInitialize();
  pageLoadSubscription_ = platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
      platform::shell::PageDidLoadNotification, nullptr,
      [this](const platform::foundation::Notification&) { pageDidLoad(); });
  auto bounds = platform::ui::Screen::mainScreenBounds();
  cameraView_ = CameraView::initWithFrame({0, 0, bounds.width, bounds.height});
  // Flexible width and height: the view fills its superview.
}

void QRScanner::pageDidLoad() { makeOpaque(); }

// Clears the web view's background and its opaque flag, so that the camera view inserted beneath
// can show through. getStatus derives its showing flag from this same clear colour, so the two
// must agree on it.
void QRScanner::makeOpaque() {
  if (auto view = webView()) {
    view->setOpaque(false);
    view->setBackgroundColor(Color::clearColor());
  }
}

// The reply carries the enum's number, for instance 6 for scan_canceled, so renumbering
// QRScannerError changes what the page receives.
void QRScanner::sendScannerError(const BridgeCommand& command, QRScannerError error) {
  sendResult(BridgeResult::withInt(BridgeStatus::Error, static_cast<int32_t>(error)), command.callbackId());
}

// Either function may be empty: with no background work and a delay of 0 the call is just a hop to
// the main queue, which is how prepare uses it. The outer lambda is mutable because it clears one
// capture and moves the other out.
void QRScanner::backgroundThread(double delay, std::function<void()> background, std::function<void()> completion) {
  DispatchQueue::global(QualityOfService::UserInitiated)
      .async([delay, background = std::move(background), completion = std::move(completion)]() mutable {
        if (background) background();
        // Nothing stays behind on this thread: the completion moves to the main queue, and what
        // it holds (a capture session, a preview layer) is let go there once it has run.
        background = nullptr;
        DispatchQueue::main().asyncAfter(delay, [completion = std::move(completion)] {
          if (completion) completion();
        });
      });
}

// Reads the live objects at the time of the call. A missing session, layer, camera or web view
// makes its flags false, so this also works before preparation and after teardown.
void QRScanner::getStatus(const BridgeCommand& command) {
  ScannerState state;
  state.authorizationStatus = static_cast<long>(CaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo));
  state.prepared = captureSession_ && captureSession_->isRunning();
  state.scanning = scanning_;
  if (captureVideoPreviewLayer_) {
    auto connection = captureVideoPreviewLayer_->connection();
    state.previewing = connection && connection->isEnabled();
  }
  auto view = webView();
  state.showing = view && view->backgroundColor() == Color::clearColor();
  // The light flags describe the back camera, whichever camera is in use, because configureLight
  // drives that one.
  state.lightEnabled = backCamera_ && backCamera_->torchMode() == TorchMode::On;
  state.canEnableLight = backCamera_ && backCamera_->hasTorch() && backCamera_->isTorchAvailable() &&
                         backCamera_->isTorchModeSupported(TorchMode::On);
  state.canChangeCamera = backCamera_ && frontCamera_;
  state.currentCamera = currentCamera_;
  sendResult(BridgeResult::withDictionary(BridgeStatus::OK, statusDictionary(state)), command.callbackId());
}

// Preparation and camera switching.

void QRScanner::prepare(const BridgeCommand& command) {
  auto status = CaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo);
  // The granted flag is ignored because prepScanner reads the status again: a refusal then becomes
  // camera_access_denied. The weak pointer keeps a long unanswered request from holding the
  // scanner alive, and the hop through backgroundThread puts the session work on the main queue
  // whichever queue the answer arrives on.
  if (status == AuthorizationStatus::NotDetermined) {
    std::weak_ptr<QRScanner> weak = std::static_pointer_cast<QRScanner>(shared_from_this());
    CaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [weak, command](bool) {
      auto self = weak.lock();
      if (!self) return;
      self->backgroundThread(0, nullptr, [weak, command] {
        auto scanner = weak.lock();
        if (scanner && scanner->prepScanner(command)) scanner->getStatus(command);
      });
    });
    return;
  }
  if (prepScanner(command)) getStatus(command);
}

// On true the caller goes on and owes the command its reply. On false an error has already been
// sent, so the caller must return without answering again.
bool QRScanner::prepScanner(const BridgeCommand& command) {
  auto status = CaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo);
  if (status == AuthorizationStatus::Denied) {
    sendScannerError(command, QRScannerError::camera_access_denied);
    return false;
  }
  if (status == AuthorizationStatus::Restricted) {
    sendScannerError(command, QRScannerError::camera_access_restricted);
    return false;
  }
  // A session that a teardown is stopping counts as stopped: a new one takes its place.
  if (captureSession_ && captureSession_->isRunning() && captureSession_ != sessionBeingDestroyed_) return true;

  cameraView_->setBackgroundColor(Color::clearColor());
  if (auto view = webView()) {
    if (auto superview = view->superview()) superview->insertSubviewBelowSubview(cameraView_, view);
  }

  // If several devices share a position, the last one listed wins; other positions are ignored.
  for (const auto& device : CaptureDevice::devicesWithMediaType(AVMediaTypeVideo)) {
    if (device->position() == CaptureDevicePosition::Back) {
      backCamera_ = device;
    } else if (device->position() == CaptureDevicePosition::Front) {
      frontCamera_ = device;
    }
  }
  // With no back camera the front one is used whatever was selected: 0 becomes 1, and
  // createCaptureDeviceInput then takes frontCamera_. If that is missing too, the reply is
  // front_camera_unavailable.
  if (!backCamera_) currentCamera_ = 1;

  std::shared_ptr<CaptureDeviceInput> input;
  // The input is made before any session member is replaced, so a failure here leaves
  // captureSession_, metaOutput_ and the preview layer as they were.
  try {
    input = createCaptureDeviceInput();
  } catch (const CaptureError& error) {
    answerInputFailure(command, error);
    return false;
  } catch (...) {
    sendScannerError(command, QRScannerError::unexpected_error);
    return false;
  }

  captureSession_ = CaptureSession::init();
  captureSession_->addInput(input);
  metaOutput_ = CaptureMetadataOutput::init();
  captureSession_->addOutput(metaOutput_);
  metaOutput_->setMetadataObjectsDelegate(std::static_pointer_cast<QRScanner>(shared_from_this()),
                                          &DispatchQueue::main());
  // The type is set after the input and the output have joined the session, since AVFoundation
  // accepts only types that the connected output offers.
  metaOutput_->setMetadataObjectTypes({platform::capture::AVMetadataObjectTypeQRCode});
  captureVideoPreviewLayer_ = CaptureVideoPreviewLayer::initWithSession(captureSession_);
  cameraView_->attachPreviewLayer(captureVideoPreviewLayer_);
  captureSession_->startRunning();
  return true;
}

// 0 takes the back camera and any other number the front one. There is no fallback between them: a
// missing choice throws.
std::shared_ptr<CaptureDeviceInput> QRScanner::createCaptureDeviceInput() {
  std::shared_ptr<CaptureDevice> device;
  if (currentCamera_ != 0) {
    device = frontCamera_;
    if (!device) throw CaptureError::frontCameraUnavailable();
  } else {
    device = backCamera_;
    if (!device) throw CaptureError::backCameraUnavailable();
  }
  platform::foundation::Error error;
  auto input = CaptureDeviceInput::initWithDevice(device, &error);
  if (!input) throw CaptureError::couldNotCaptureInput(error);
  return input;
}

// Only couldNotCaptureInput carries a platform error, so only that case prints one; the page gets
// just the code.
void QRScanner::answerInputFailure(const BridgeCommand& command, const CaptureError& error) {
  switch (error.kind) {
    case CaptureError::Kind::backCameraUnavailable:
      sendScannerError(command, QRScannerError::back_camera_unavailable);
      break;
    case CaptureError::Kind::frontCameraUnavailable:
      sendScannerError(command, QRScannerError::front_camera_unavailable);
      break;
    case CaptureError::Kind::couldNotCaptureInput:
      printErrorLine(error.error.localizedDescription);
      sendScannerError(command, QRScannerError::camera_unavailable);
      break;
  }
}

// Both cameras must have been found by an earlier prepScanner. Otherwise the reply names the
// missing one, the back camera first if both are absent.
void QRScanner::useCamera(const BridgeCommand& command) {
  const auto& argument = command.argumentAtIndex(0);
  // A camera is named by a whole number; anything else is refused and changes nothing.
  long requested = 0;
  // 1 and 1.0 both request camera 1, while 1.5 is refused. NaN fails the equality and infinity the
  // bound; 9.0e18 lies below 2^63, about 9.22e18, so the cast fits a 64-bit long.
  if (argument.is_number_integer()) {
    requested = argument.get<long>();
  } else if (argument.is_number_float() && std::nearbyint(argument.get<double>()) == argument.get<double>() &&
             std::fabs(argument.get<double>()) < 9.0e18) {
    requested = static_cast<long>(argument.get<double>());
  } else {
    sendScannerError(command, QRScannerError::unexpected_error);
    return;
  }
  if (requested == currentCamera_) {
    getStatus(command);
    return;
  }
  if (backCamera_ && frontCamera_) {
    // Set before prepScanner, so that a session built there already starts on the requested
    // camera. If one was running, the input swap below makes the change.
    currentCamera_ = requested;
    if (!prepScanner(command)) return;
    // The old input leaves before the new one joins, because an ordinary AVFoundation session
    // takes one camera at a time. Each exit below commits, to balance this call.
    captureSession_->beginConfiguration();
    auto inputs = captureSession_->inputs();
    if (!inputs.empty()) captureSession_->removeInput(inputs.front());
    std::shared_ptr<CaptureDeviceInput> input;
    try {
      input = createCaptureDeviceInput();
    } catch (const CaptureError& error) {
      captureSession_->commitConfiguration();
      answerInputFailure(command, error);
      return;
    } catch (...) {
      captureSession_->commitConfiguration();
      sendScannerError(command, QRScannerError::unexpected_error);
      return;
    }
    captureSession_->addInput(input);
    captureSession_->commitConfiguration();
    getStatus(command);
    return;
  }
  sendScannerError(command,
                   !backCamera_ ? QRScannerError::back_camera_unavailable : QRScannerError::front_camera_unavailable);
}

// Scanning, preview, light and teardown.

void QRScanner::scan(const BridgeCommand& command) {
  // No success reply is sent here: the stored command is answered when a code arrives. Only the
  // flag lets the metadata callback act on it.
  if (!prepScanner(command)) return;
  nextScanningCommand_ = command;
  scanning_ = true;
}

void QRScanner::captureOutputDidOutputMetadataObjectsFromConnection(
    const std::shared_ptr<CaptureMetadataOutput>&,
    const std::vector<std::shared_ptr<platform::capture::MetadataObject>>& objects,
    const std::shared_ptr<platform::capture::CaptureConnection>&) {
  // Only the first object of a batch is looked at. If it is not a readable QR code, scanning_
  // stays set and the next batch gets its turn.
  if (objects.empty() || !scanning_) return;
  auto code = std::dynamic_pointer_cast<platform::capture::MetadataMachineReadableCodeObject>(objects.front());
  if (!code) return;
  if (code->type() != platform::capture::AVMetadataObjectTypeQRCode || !code->stringValue()) return;
  // Cleared before the reply, so further frames showing the same code are dropped and one scan
  // gives one result.
  scanning_ = false;
  auto result = BridgeResult::withString(BridgeStatus::OK, *code->stringValue());
  sendResult(result, nextScanningCommand_ ? nextScanningCommand_->callbackId() : std::nullopt);
  nextScanningCommand_.reset();
}

// Two commands can be answered here: the stored scan gets scan_canceled and the cancel itself gets
// the status. The flag is cleared first, so that status already reports scanning as false.
void QRScanner::cancelScan(const BridgeCommand& command) {
  if (!prepScanner(command)) return;
  scanning_ = false;
  if (nextScanningCommand_) sendScannerError(*nextScanningCommand_, QRScannerError::scan_canceled);
  getStatus(command);
}

void QRScanner::show(const BridgeCommand& command) {
  if (auto view = webView()) {
    view->setOpaque(false);
    view->setBackgroundColor(Color::clearColor());
  }
  getStatus(command);
}

void QRScanner::hide(const BridgeCommand& command) {
  makeOpaque();
  getStatus(command);
}

// Disabling the connection freezes the picture but leaves the session running, so prepared can
// stay true while previewing turns false.
void QRScanner::pausePreview(const BridgeCommand& command) {
  if (scanning_) {
    paused_ = true;
    scanning_ = false;
  }
  if (captureVideoPreviewLayer_) {
    if (auto connection = captureVideoPreviewLayer_->connection()) connection->setEnabled(false);
  }
  getStatus(command);
}

// A scan comes back only if the pause interrupted it. Scanning, then pause, gives paused_ true and
// scanning_ false, and resume swaps them; a pause without a scan leaves both false, and resume
// starts nothing.
void QRScanner::resumePreview(const BridgeCommand& command) {
  if (paused_) {
    paused_ = false;
    scanning_ = true;
  }
  if (captureVideoPreviewLayer_) {
    if (auto connection = captureVideoPreviewLayer_->connection()) connection->setEnabled(true);
  }
  getStatus(command);
}

void QRScanner::enableLight(const BridgeCommand& command) {
  if (prepScanner(command)) configureLight(command, true);
}

void QRScanner::disableLight(const BridgeCommand& command) {
  if (prepScanner(command)) configureLight(command, false);
}

// Both failures are thrown and caught inside this method. An unusable torch answers
// light_unavailable, while a refused device lock is printed and answers unexpected_error.
void QRScanner::configureLight(const BridgeCommand& command, bool state) {
  try {
    auto device = backCamera_;
    TorchMode mode = state ? TorchMode::On : TorchMode::Off;
    if (!device || !device->hasTorch() || !device->isTorchAvailable() || !device->isTorchModeSupported(mode))
      throw LightError::torchUnavailable;
    platform::foundation::Error error;
    // AVFoundation demands this lock around a torch change; it is released right after, before the
    // status is read.
    if (!device->lockForConfiguration(&error)) throw error;
    device->setTorchMode(mode);
    device->unlockForConfiguration();
    getStatus(command);
  } catch (const LightError&) {
    sendScannerError(command, QRScannerError::light_unavailable);
  } catch (const platform::foundation::Error& error) {
    printErrorLine(error.localizedDescription);
    sendScannerError(command, QRScannerError::unexpected_error);
  }
}

void QRScanner::destroy(const BridgeCommand& command) {
  makeOpaque();
  auto session = captureSession_;
  if (!session) {
    getStatus(command);
    return;
  }
  // Marked before the stop begins: the session may still report that it is running, and the mark
  // makes prepScanner build a new one instead of reusing it.
  sessionBeingDestroyed_ = session;
  std::weak_ptr<QRScanner> weak = std::static_pointer_cast<QRScanner>(shared_from_this());
  // stopRunning blocks until the session has stopped, so it stays off the main queue. The captured
  // session also serves as the identity that the completion compares.
  backgroundThread(
      0, [session] { session->stopRunning(); },
      [weak, session, command] {
        auto self = weak.lock();
        if (!self) return;
        // A later destroy may have marked a newer session by now; that mark must stay until its
        // own teardown ends.
        if (self->sessionBeingDestroyed_ == session) self->sessionBeingDestroyed_.reset();
        // The reset belongs to the session this teardown stopped; a session that an action built
        // meanwhile keeps its properties (its preview layer took the stopped one's place).
        if (self->captureSession_ == session) {
          if (self->cameraView_) self->cameraView_->detachPreviewLayer();
          self->captureVideoPreviewLayer_.reset();
          self->metaOutput_.reset();
          self->captureSession_.reset();
          self->currentCamera_ = 0;
          self->frontCamera_.reset();
          self->backCamera_.reset();
        }
        self->getStatus(command);
      });
}

void QRScanner::openSettings(const BridgeCommand& command) {
  auto url = platform::foundation::URL::URLWithString(platform::ui::UIApplicationOpenSettingsURLString);
  if (!url) return;
  auto& application = platform::ui::Application::sharedApplication();
  if (!application.canOpenURL(*url)) {
    sendScannerError(command, QRScannerError::open_settings_unavailable);
    return;
  }
  std::weak_ptr<QRScanner> weak = std::static_pointer_cast<QRScanner>(shared_from_this());
  // The status goes out once the attempt to open has ended, whatever its outcome.
  application.openURL(*url, nlohmann::json::object(), [weak, command](bool) {
    if (auto self = weak.lock()) self->getStatus(command);
  });
}

}  // namespace services::qrscanner

// The QR scanner service: the camera picture behind the transparent web view, QR codes read
// from it, light and camera switching, pause and resume, and the scanner's status.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureMetadataOutput.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/CaptureVideoPreviewLayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/BridgePlugin.h"
#include "services/qrscanner/CameraView.h"
#include "services/qrscanner/QRScannerError.h"

namespace services::qrscanner {

// Instances must be owned by a shared_ptr, as init provides, because preparation, teardown and
// openSettings call shared_from_this. pluginInitialize has to run before the camera actions. The
// session, its output and its preview layer belong together: prepScanner replaces all three and
// the teardown resets all three.
class QRScanner : public platform::shell::BridgePlugin, public platform::capture::CaptureMetadataOutputObjectsDelegate {
 public:
  using CameraView = services::qrscanner::CameraView;
  using BridgeCommand = platform::shell::BridgeCommand;

  QRScanner();
  static std::shared_ptr<QRScanner> init() { return std::make_shared<QRScanner>(); }

  // Properties.
  std::shared_ptr<CameraView> cameraView() const { return cameraView_; }
  std::shared_ptr<platform::capture::CaptureSession> captureSession() const { return captureSession_; }
  std::shared_ptr<platform::capture::CaptureVideoPreviewLayer> captureVideoPreviewLayer() const {
    return captureVideoPreviewLayer_;
  }
  std::shared_ptr<platform::capture::CaptureMetadataOutput> metaOutput() const { return metaOutput_; }
  long currentCamera() const { return currentCamera_; }
  std::shared_ptr<platform::capture::CaptureDevice> frontCamera() const { return frontCamera_; }
  std::shared_ptr<platform::capture::CaptureDevice> backCamera() const { return backCamera_; }
  bool scanning() const { return scanning_; }
  bool paused() const { return paused_; }
  // This is a reference to the member, not a copy, so its content changes with the next scan and
  // empties once a code is delivered.
  const std::optional<BridgeCommand>& nextScanningCommand() const { return nextScanningCommand_; }

  void sendScannerError(const BridgeCommand& command, QRScannerError error);
  // The delay applies to the completion, counted from the end of the background work, and not to
  // the work itself.
  void backgroundThread(double delay, std::function<void()> background, std::function<void()> completion);
  bool prepScanner(const BridgeCommand& command);
  // Throws CaptureError.
  std::shared_ptr<platform::capture::CaptureDeviceInput> createCaptureDeviceInput();
  void makeOpaque();
  void configureLight(const BridgeCommand& command, bool state);
  // Runs on the main queue, as registered in prepScanner, and does nothing unless a scan is
  // active.
  void captureOutputDidOutputMetadataObjectsFromConnection(
      const std::shared_ptr<platform::capture::CaptureMetadataOutput>& output,
      const std::vector<std::shared_ptr<platform::capture::MetadataObject>>& objects,
      const std::shared_ptr<platform::capture::CaptureConnection>& connection) override;
  void pageDidLoad();

  // Page actions.
  void prepare(const BridgeCommand& command);
  void scan(const BridgeCommand& command);
  void cancelScan(const BridgeCommand& command);
  void show(const BridgeCommand& command);
  void hide(const BridgeCommand& command);
  void pausePreview(const BridgeCommand& command);
  void resumePreview(const BridgeCommand& command);
  void useCamera(const BridgeCommand& command);
  void enableLight(const BridgeCommand& command);
  void disableLight(const BridgeCommand& command);
  void destroy(const BridgeCommand& command);
  void getStatus(const BridgeCommand& command);
  void openSettings(const BridgeCommand& command);

  void pluginInitialize() override;

 private:
  void answerInputFailure(const BridgeCommand& command, const CaptureError& error);

  // Created once in pluginInitialize and kept across sessions; a teardown only detaches its layer.
  std::shared_ptr<CameraView> cameraView_;
  // Null until the first successful preparation and again after a completed teardown. A set
  // pointer does not mean that the session is running.
  std::shared_ptr<platform::capture::CaptureSession> captureSession_;
  // cameraView_ holds the same layer while it is shown, so a teardown has to release both.
  std::shared_ptr<platform::capture::CaptureVideoPreviewLayer> captureVideoPreviewLayer_;
  std::shared_ptr<platform::capture::CaptureMetadataOutput> metaOutput_;
  // 0 means the back camera, any other value the front one. The teardown's reset returns it to 0.
  long currentCamera_ = 0;
  // Both devices are looked up whenever a session is built, so useCamera cannot switch before
  // that.
  std::shared_ptr<platform::capture::CaptureDevice> frontCamera_;
  std::shared_ptr<platform::capture::CaptureDevice> backCamera_;
  // Gate for the metadata callback: while false, detected codes are dropped even though the
  // session runs.
  bool scanning_ = false;
  // Set only when a pause interrupts an active scan, so that resumePreview knows to restart it.
  bool paused_ = false;
  // The latest scan's command, kept because its result arrives in a later callback that receives
  // no command.
  std::optional<BridgeCommand> nextScanningCommand_;
  // The capture session that a destroy teardown is stopping, until its reset has run.
  std::shared_ptr<platform::capture::CaptureSession> sessionBeingDestroyed_;
  // Last, so that it ends first: no page load reaches a scanner whose members are going.
  platform::foundation::Subscription pageLoadSubscription_;
};

// Prints a platform error's description to standard output as one line.
void printErrorLine(const std::string& description);

}  // namespace services::qrscanner

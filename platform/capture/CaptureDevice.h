// A capture device: one camera of the simulated device profile, with its position, torch,
// configuration lock and what it shows; and the application's camera authorisation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/capture/CameraFeed.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

class CaptureDevice : public std::enable_shared_from_this<CaptureDevice> {
 public:
  // The application's camera authorisation: its remembered answer, else the device profile's.
  static AuthorizationStatus authorizationStatusForMediaType(const std::string& mediaType);
  // Asks the person for camera access with a prompt window, when it was never asked; the answer
  // is remembered for the application. `handler` runs on a global queue, never the main thread.
  static void requestAccessForMediaType(const std::string& mediaType, std::function<void(bool granted)> handler);
  // The cameras in the order the system lists them (the profile's order); the same objects on
  // every call.
  static std::vector<std::shared_ptr<CaptureDevice>> devicesWithMediaType(const std::string& mediaType);

  CaptureDevicePosition position() const { return position_; }
  std::string uniqueID() const { return uniqueID_; }
  std::string localizedName() const;

  bool hasTorch() const { return hasTorch_; }
  bool isTorchAvailable() const { return hasTorch_; }
  bool isTorchModeSupported(TorchMode mode) const { return hasTorch_; }
  TorchMode torchMode() const;
  // Needs the configuration lock.
  void setTorchMode(TorchMode mode);
  bool lockForConfiguration(foundation::Error* error);
  void unlockForConfiguration();

  // Platform use: what the camera shows.
  std::string source() const;
  std::shared_ptr<const CameraFeed> feed() const;
  // Starts opening the source on a worker thread, unless it is open or being opened; the camera
  // shows it once it is open.
  void openFeedAhead();
  // The feed to show: the one opened before, or, while another source is being opened, the one
  // shown until then. Waits for the worker (main thread included) only when the camera has no
  // feed yet; opens the source again when the last opening failed. None with the reason when it
  // cannot be opened.
  std::shared_ptr<const CameraFeed> openFeed(std::string* error);
  // Shows another source from now on: false with a reason when it cannot be opened, and the
  // camera keeps what it showed. Decodes on the calling thread (tests and benchmarks).
  bool setSource(const std::string& source, std::string* error);
  // Shows another source once a worker thread has decoded it (the control channel, on the main
  // thread): what can be checked without decoding (a picture file's kind and size) is checked
  // here, false with a reason; a failure of the decoding itself is logged, and the camera keeps
  // what it showed.
  bool showSource(const std::string& source, std::string* error);
  // Shows a feed opened before (benchmarks switch pictures without the cost of making them).
  void showFeed(std::shared_ptr<const CameraFeed> feed) { setFeed(std::move(feed)); }
  // Calls `observer` on the main thread whenever the camera's feed changes; answers a token.
  int addFeedObserver(std::function<void()> observer);
  void removeFeedObserver(int token);
  // Makes the configuration lock refuse (true) or grant (false).
  void setRefusesConfigurationLock(bool refuses);

  // Platform use: the last listed camera at a position (the one discovery keeps), or null.
  static std::shared_ptr<CaptureDevice> cameraAtPosition(CaptureDevicePosition position);
  // Platform use: sets and remembers the application's camera authorisation.
  static void setAuthorizationStatus(AuthorizationStatus status);
  // Platform use: builds the cameras and the authorisation anew from the current profile.
  static void reloadFromProfile();
  // Platform use, at the program's start: makes the cameras of the profile and opens their
  // sources on worker threads, so that a preparation later finds them decoded.
  static void openCamerasAhead();

  CaptureDevice(CaptureDevicePosition position, std::string uniqueID, std::string source, bool hasTorch);

 private:
  struct Opening;
  void setFeed(std::shared_ptr<const CameraFeed> feed);
  // Opens `source` on a worker thread (mutex_ held) and shows it once it is open; a failure is
  // logged when `logFailure`, and the camera that shows a picture names `previousSource` again.
  std::shared_ptr<Opening> startOpeningLocked(const std::string& source, bool logFailure,
                                              std::string previousSource = {});

  const CaptureDevicePosition position_;
  const std::string uniqueID_;
  const bool hasTorch_;
  mutable std::mutex mutex_;
  std::string source_;
  std::shared_ptr<const CameraFeed> feed_;
  std::shared_ptr<Opening> opening_;  // the last opening of `source_`
  TorchMode torchMode_ = TorchMode::Off;
  bool locked_ = false;
  bool refusesLock_ = false;
  std::map<int, std::function<void()>> observers_;
  int nextObserver_ = 0;
};

// The names of the authorisation states in the profile and on the control channel.
const char* authorizationStatusName(AuthorizationStatus status);
bool authorizationStatusFromName(const std::string& name, AuthorizationStatus* status);

}  // namespace platform::capture

/*
 * Builds the cameras from the device profile on first use and takes each one from a source string
 * to a decoded feed. An Opening carries one decoding from a worker thread back to the camera;
 * opening_ holds the latest, so a result that has been overtaken is dropped. A finished feed goes
 * through setFeed, which stores it and tells the observers. Each camera's mutex_ guards its
 * changing fields and may be held while an Opening's mutex is taken, never the other way round.
 */
#include "platform/capture/CaptureDevice.h"

#include <condition_variable>
#include <utility>

#include "platform/capture/CameraAuthorization.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

namespace platform::capture {

namespace {

struct Registry {
  std::mutex mutex;
  bool loaded = false;
  std::vector<std::shared_ptr<CaptureDevice>> devices;
};

Registry& registry() {
  static Registry r;
  return r;
}

CaptureDevicePosition positionFromName(const std::string& name) {
  if (name == "back") return CaptureDevicePosition::Back;
  if (name == "front") return CaptureDevicePosition::Front;
  return CaptureDevicePosition::Unspecified;
}

std::vector<std::shared_ptr<CaptureDevice>> loadedDevices() {
  auto& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A flag rather than an empty list marks the loading, so a profile without cameras is not read
  // again on every call.
  if (!r.loaded) {
    r.loaded = true;
    int index = 0;
    for (const auto& camera : device::Device::current().profile().cameras) {
      r.devices.push_back(std::make_shared<CaptureDevice>(
          positionFromName(camera.position), "camera-" + std::to_string(index++), camera.source, camera.torch));
    }
  }
  // A copy, so callers walk the list without the registry's lock, and its cameras stay alive
  // through a reload.
  return r.devices;
}

}  // namespace

CaptureDevice::CaptureDevice(CaptureDevicePosition position, std::string uniqueID, std::string source, bool hasTorch)
    : position_(position), uniqueID_(std::move(uniqueID)), hasTorch_(hasTorch), source_(std::move(source)) {}

std::vector<std::shared_ptr<CaptureDevice>> CaptureDevice::devicesWithMediaType(const std::string& mediaType) {
  if (mediaType != AVMediaTypeVideo) return {};
  return loadedDevices();
}

std::shared_ptr<CaptureDevice> CaptureDevice::cameraAtPosition(CaptureDevicePosition position) {
  std::shared_ptr<CaptureDevice> found;
  for (const auto& d : loadedDevices()) {
    // No early exit: the last match wins. With back, front, back in the profile, Back gives
    // "camera-2".
    if (d->position() == position) found = d;
  }
  return found;
}

// Only empties the registry; the next lookup builds new cameras. Objects handed out earlier live
// on with their holders but are no longer the ones that lookups return.
void CaptureDevice::reloadFromProfile() {
  {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.loaded = false;
    r.devices.clear();
  }
  forgetAuthorizationForTesting();
}

std::string CaptureDevice::localizedName() const {
  switch (position_) {
    case CaptureDevicePosition::Back:
      return "Back Camera";
    case CaptureDevicePosition::Front:
      return "Front Camera";
    default:
      return "Camera " + uniqueID_;
  }
}

TorchMode CaptureDevice::torchMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return torchMode_;
}

void CaptureDevice::setTorchMode(TorchMode mode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a torch, or with the mode already set, nothing changes and nothing is logged.
    if (!hasTorch_ || torchMode_ == mode) return;
    torchMode_ = mode;
  }
  foundation::Log("%s: torch %s", localizedName().c_str(), mode == TorchMode::On ? "on" : "off");
}

bool CaptureDevice::lockForConfiguration(foundation::Error* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lock does not nest: a second call before unlockForConfiguration is refused, even for the
  // caller that holds it.
  if (refusesLock_ || locked_) {
    if (error) {
      *error = foundation::Error{AVFoundationErrorDomain, AVErrorDeviceLockedForConfigurationByAnotherProcess,
                                 "The camera's settings cannot be changed now: another application is configuring "
                                 "this camera."};
    }
    return false;
  }
  locked_ = true;
  return true;
}

void CaptureDevice::unlockForConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  locked_ = false;
}

// Affects later attempts only; a lock already granted stays held until it is unlocked.
void CaptureDevice::setRefusesConfigurationLock(bool refuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  refusesLock_ = refuses;
}

std::string CaptureDevice::source() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

std::shared_ptr<const CameraFeed> CaptureDevice::feed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return feed_;
}

// One opening of a source on a worker thread.
struct CaptureDevice::Opening {
  std::string source;
  // The source shown before, which the camera names again when this one cannot be opened.
  std::string previousSource;
  std::mutex mutex;
  std::condition_variable done;
  // Set together with feed and error, which do not change afterwards; that is why they can be read
  // without the mutex once wait has returned.
  bool finished = false;
  std::shared_ptr<const CameraFeed> feed;
  std::string error;

  // Also false while the decoding still runs, so a false answer does not mean that there is a
  // feed.
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished && !feed;
  }
  bool isFinished() {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before sleeping: an Opening from setSource is finished from the
    // start and nobody ever notifies it.
    done.wait(lock, [this] { return finished; });
  }
};

std::shared_ptr<CaptureDevice::Opening> CaptureDevice::startOpeningLocked(const std::string& source, bool logFailure,
                                                                          std::string previousSource) {
  auto opening = std::make_shared<Opening>();
  opening->source = source;
  opening->previousSource = std::move(previousSource);
  opening_ = opening;
  // Held weakly, so a queued decoding does not keep a discarded camera alive. This needs a camera
  // owned by a shared_ptr.
  std::weak_ptr<CaptureDevice> weak = weak_from_this();
  foundation::DispatchQueue::global(foundation::QualityOfService::UserInitiated).async([opening, weak, logFailure] {
    std::string error;
    auto feed = openCameraFeed(opening->source, &error);
    {
      std::lock_guard<std::mutex> lock(opening->mutex);
      opening->feed = std::move(feed);
      opening->error = std::move(error);
      opening->finished = true;
    }
    // Waiters are woken here on the worker, not by the block sent to the main queue: openFeed may
    // be blocking the main thread, and that block could then never run.
    opening->done.notify_all();
    foundation::DispatchQueue::main().async([opening, weak, logFailure] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->opening_ != opening) return;  // another source took its place meanwhile
      }
      // openFeed may have shown this feed already; the comparison spares the observers a second
      // call. The lock is released by now because feed and setFeed take it themselves.
      if (opening->feed && self->feed() != opening->feed) {
        self->setFeed(opening->feed);
      } else if (!opening->feed && logFailure) {
        // The camera keeps showing, and naming, what it showed.
        foundation::Log("%s", opening->error.c_str());
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->feed_) self->source_ = opening->previousSource;
      }
    });
  });
  return opening;
}

void CaptureDevice::openFeedAhead() {
  std::lock_guard<std::mutex> lock(mutex_);
  // An opening that failed still counts as present, so it is not retried here; openFeed does that
  // and reports the reason, which is why the failure is not logged.
  if (!opening_) startOpeningLocked(source_, false);
}

void CaptureDevice::openCamerasAhead() {
  for (const auto& device : loadedDevices()) device->openFeedAhead();
}

// With a feed on show, a failed or unfinished opening answers that feed at once. Without one, a
// missing or failed opening is started anew and a running one is joined. After a successful
// opening the wait returns immediately.
std::shared_ptr<const CameraFeed> CaptureDevice::openFeed(std::string* error) {
  std::shared_ptr<Opening> opening;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    opening = opening_;
    if (opening && opening->failed() && feed_) {
      // A source that could not be opened leaves the camera showing what it showed.
      return feed_;
    } else if (!opening || opening->failed()) {
      opening = startOpeningLocked(source_, false);
    } else if (feed_ && !opening->isFinished()) {
      // Another source is on its way; the camera shows what it showed until it is open.
      return feed_;
    }
  }
  // mutex_ is released before waiting, so other threads can still use the camera during a long
  // decoding.
  opening->wait();
  // On failure the reason is written without a check, so error must not be null.
  if (!opening->feed) {
    *error = opening->error;
    return nullptr;
  }
  // The waiter can get here before the main queue's block has run, so it shows the feed itself.
  if (feed() != opening->feed) setFeed(opening->feed);
  return opening->feed;
}

bool CaptureDevice::setSource(const std::string& source, std::string* error) {
  // Decoded before any field changes, so a failure leaves the source, opening and feed as they
  // were.
  auto feed = openCameraFeed(source, error);
  if (!feed) return false;
  auto opening = std::make_shared<Opening>();
  opening->source = source;
  opening->feed = feed;
  opening->finished = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = source;
    // Recording a finished opening makes a decoding still under way lose its place, and lets
    // openFeed answer this feed without decoding again.
    opening_ = opening;
  }
  setFeed(feed);
  return true;
}

bool CaptureDevice::showSource(const std::string& source, std::string* error) {
  // Made, not decoded: shown at once.
  if (isMadeSource(source)) return setSource(source, error);
  if (!checkCameraSource(source, error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // From here source() names the new source, while feed() still gives the old pictures until the
  // worker is done.
  std::string previous = std::exchange(source_, source);
  startOpeningLocked(source, true, std::move(previous));
  return true;
}

void CaptureDevice::setFeed(std::shared_ptr<const CameraFeed> feed) {
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feed_ = std::move(feed);
    // Observers are copied and called after the lock is released, because they come back to this
    // camera: a session's observer reads feed() and may remove itself, which would deadlock on
    // mutex_. An observer removed after the copy can therefore still be called once.
    for (auto& [token, observer] : observers_) observers.push_back(observer);
  }
  for (auto& observer : observers) {
    if (foundation::isMainThread())
      observer();
    else
      foundation::DispatchQueue::main().async(observer);
  }
}

int CaptureDevice::addFeedObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tokens start at 1, which leaves 0 free to mean "no observer", as the session's pipeline uses
  // it.
  observers_[++nextObserver_] = std::move(observer);
  return nextObserver_;
}

void CaptureDevice::removeFeedObserver(int token) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(token);
}

const char* authorizationStatusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::Authorized:
      return "authorized";
    case AuthorizationStatus::Denied:
      return "denied";
    case AuthorizationStatus::Restricted:
      return "restricted";
    default:
      return "not-determined";
  }
}

// Compares against authorizationStatusName, so both directions share one spelling. The match is
// exact, and status is left untouched when no name fits.
bool authorizationStatusFromName(const std::string& name, AuthorizationStatus* status) {
  for (auto s : {AuthorizationStatus::NotDetermined, AuthorizationStatus::Restricted, AuthorizationStatus::Denied,
                 AuthorizationStatus::Authorized}) {
    if (name == authorizationStatusName(s)) {
      *status = s;
      return true;
    }
  }
  return false;
}

}  // namespace platform::capture

// The application's camera authorisation: the device profile gives it until the application has
// an answer of its own, which is remembered in the application's settings folder, as the phone
// remembers it across launches. Asking shows a prompt window above the application's window.
#include "platform/capture/CameraAuthorization.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/capture/CaptureDevice.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/jsonreader/JSONReader.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace platform::capture {
namespace {

// One request cycle for the whole process; the mutex guards the three other fields.
struct State {
  std::mutex mutex;
  // Empty means not looked up yet, which differs from NotDetermined: looked up, and no answer
  // exists.
  std::optional<AuthorizationStatus> status;
  std::vector<std::function<void(bool)>> waiting;  // handlers of the request being asked
  bool asking = false;
};

State& state() {
  static State s;
  return s;
}

std::string storePath() {
  return std::string(g_get_user_config_dir()) + "/vindara/" + foundation::Bundle::mainBundle().bundleIdentifier() +
         "/privacy.json";
}

// An unreadable file, a missing or non-text "camera" and an unknown name all count as no answer,
// so currentStatus falls back to the profile.
std::optional<AuthorizationStatus> rememberedStatus() {
  nlohmann::json json;
  try {
    json = jsonreader::readJSONFile(storePath());
  } catch (const std::runtime_error&) {  // none remembered, or not JSON
    return std::nullopt;
  }
  AuthorizationStatus status;
  if (json.is_object() && json.contains("camera") && json["camera"].is_string() &&
      authorizationStatusFromName(json["camera"].get<std::string>(), &status))
    return status;
  return std::nullopt;
}

// Writes a temporary file beside the target and renames it over the old one, so a reader finds
// either the former answer or the new one. A failure is only logged; the answer in State still
// holds for this run.
void remember(AuthorizationStatus status) {
  namespace fs = std::filesystem;
  fs::path path = storePath();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  fs::permissions(path.parent_path(), fs::perms::owner_all, ec);
  fs::path temporary = path;
  temporary += ".tmp";
  {
    // The enclosing block closes the stream, which puts its buffered text into the file before the
    // rename.
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"camera", authorizationStatusName(status)}}.dump() << "\n";
    if (!out) {
      foundation::Log("Cannot remember the camera access answer in %s", path.c_str());
      return;
    }
  }
  // Narrowed before the rename, so the file gets its final name with owner-only access already
  // set.
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, ec);
  fs::rename(temporary, path, ec);
  if (ec) foundation::Log("Cannot remember the camera access answer in %s: %s", path.c_str(), ec.message().c_str());
}

// Looks in memory, then in the store, then in the device profile, and keeps the first find in
// memory. A status taken from the profile is not stored, so a changed profile still counts at the
// next launch until there is an answer.
AuthorizationStatus currentStatus() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.status) {
    s.status = rememberedStatus();
    if (!s.status) {
      AuthorizationStatus fromProfile = AuthorizationStatus::NotDetermined;
      authorizationStatusFromName(device::Device::current().profile().cameraAuthorization, &fromProfile);
      s.status = fromProfile;
    }
  }
  return *s.status;
}

// Ends the request cycle that requestAccessForMediaType began. Status, asking flag and waiting
// list change in one locked step, and the file is written and the handlers queued after the lock
// is released. The status is set first, so a handler that asks for it sees the new answer.
void answer(bool granted) {
  std::vector<std::function<void(bool)>> handlers;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
    s.asking = false;
    handlers.swap(s.waiting);
  }
  remember(granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied);
  foundation::Log("Camera access %s", granted ? "granted" : "refused");
  for (auto& handler : handlers) {
    // Handlers run on a global queue although the prompt is answered on the main thread. None is
    // empty, because only non-empty ones are put on the waiting list.
    foundation::DispatchQueue::global(foundation::QualityOfService::Default).async([handler, granted] {
      handler(granted);
    });
  }
}

void showPrompt() {
  VDR_ASSERT_MAIN_THREAD();
  namespace ui = platform::ui;
  auto& bundle = foundation::Bundle::mainBundle();
  std::string name = bundle.stringForInfoDictionaryKey("CFBundleDisplayName").value_or(bundle.bundleIdentifier());
  std::string format = bundle.localizedStringForKey("\"%@\" would like to access the camera");
  std::string title = format;
  // Puts the name in place of the two characters "%@": the name Sample gives "Sample" would like
  // to access the camera. A translation without the mark is shown as it is.
  if (auto at = title.find("%@"); at != std::string::npos) title.replace(at, 2, name);
  std::optional<std::string> message;
  if (auto usage = bundle.stringForInfoDictionaryKey("NSCameraUsageDescription"))
    message = bundle.localizedStringForKey(*usage);

  auto window = ui::Window::create(ui::Screen::mainScreenBounds());
  window->setRootViewController(std::make_shared<ui::ViewController>());
  // One step above the alert level, so the prompt also covers alerts that the application is
  // showing.
  window->setWindowLevel(ui::UIWindowLevelAlert + 1.0);
  auto alert = ui::AlertController::alertControllerWithTitle(title, message, ui::AlertControllerStyle::Alert);
  // Both actions capture this pointer, which keeps the window alive after the function returns,
  // for as long as the actions exist.
  std::shared_ptr<ui::Window> held = window;
  alert->addAction(ui::AlertAction::actionWithTitle(bundle.localizedStringForKey("Don't Allow"),
                                                    ui::AlertActionStyle::Cancel, [held](const ui::AlertAction&) {
                                                      held->setHidden(true);
                                                      answer(false);
                                                    }));
  alert->addAction(ui::AlertAction::actionWithTitle(bundle.localizedStringForKey("OK"), ui::AlertActionStyle::Default,
                                                    [held](const ui::AlertAction&) {
                                                      held->setHidden(true);
                                                      answer(true);
                                                    }));
  window->makeKeyAndVisible();
  window->rootViewController()->presentViewController(alert, true);
}

}  // namespace

// Clears only the status in memory. The stored file, an open prompt and its waiting handlers stay
// as they are.
void forgetAuthorizationForTesting() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.status.reset();
}

// The media type is not looked at: every type gets the camera's status.
AuthorizationStatus CaptureDevice::authorizationStatusForMediaType(const std::string& mediaType) {
  return currentStatus();
}

// Leaves a prompt that is already open alone: its handlers keep waiting, and the person's answer
// later replaces the status set here.
void CaptureDevice::setAuthorizationStatus(AuthorizationStatus status) {
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = status;
  }
  remember(status);
}

void CaptureDevice::requestAccessForMediaType(const std::string& mediaType, std::function<void(bool)> handler) {
  AuthorizationStatus status = currentStatus();
  if (status != AuthorizationStatus::NotDetermined) {
    // Anything determined other than Authorized is reported as a refusal, without a prompt.
    bool granted = status == AuthorizationStatus::Authorized;
    foundation::DispatchQueue::global(foundation::QualityOfService::Default).async([handler, granted] {
      if (handler) handler(granted);
    });
    return;
  }
  bool ask = false;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (handler) s.waiting.push_back(std::move(handler));
    // Reading and setting the flag under one lock picks a single asker: of two simultaneous
    // requests the first finds false and shows the prompt, the second finds true and only waits. A
    // request without a handler can still be the asker.
    ask = !s.asking;
    s.asking = true;
  }
  // One prompt answers every request made while it is shown.
  if (ask) {
    if (foundation::isMainThread())
      showPrompt();
    else
      foundation::DispatchQueue::main().async(showPrompt);
  }
}

}  // namespace platform::capture

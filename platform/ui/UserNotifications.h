// Notification actions, categories and settings that an application registers, and the result
// that a background fetch reports to its completion handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// Notification types, combined as a bit mask.
enum UserNotificationType : unsigned {
  UserNotificationTypeNone = 0,
  // Each type has its own bit: sound and alert together are 2 | 4 = 6.
  UserNotificationTypeBadge = 1 << 0,
  UserNotificationTypeSound = 1 << 1,
  UserNotificationTypeAlert = 1 << 2,
};

// On the desktop, choosing a Foreground action activates the application and presents its window;
// a Background action does neither.
enum class UserNotificationActivationMode { Foreground = 0, Background = 1 };

// Selects one of a category's two action lists; desktop notifications use Default.
enum class UserNotificationActionContext { Default = 0, Minimal = 1 };

enum class BackgroundFetchResult { NewData = 0, NoData = 1, Failed = 2 };

// The completion handler of a background fetch.
using BackgroundFetchCompletionHandler = std::function<void(BackgroundFetchResult)>;

// One button of a notification.
class UserNotificationAction {
 public:
  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
  // The desktop button shows the identifier when this is unset.
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  UserNotificationActivationMode activationMode() const { return activationMode_; }
  void setActivationMode(UserNotificationActivationMode mode) { activationMode_ = mode; }
  bool isDestructive() const { return destructive_; }
  void setDestructive(bool destructive) { destructive_ = destructive; }
  bool isAuthenticationRequired() const { return authenticationRequired_; }
  void setAuthenticationRequired(bool required) { authenticationRequired_ = required; }

 private:
  // Unset and empty differ: the desktop leaves out an action without an identifier, but not one
  // whose identifier is an empty string.
  std::optional<std::string> identifier_;
  std::optional<std::string> title_;
  // An action whose mode is never set therefore does not bring the application forward.
  UserNotificationActivationMode activationMode_ = UserNotificationActivationMode::Background;
  bool destructive_ = false;
  bool authenticationRequired_ = false;
};

// A group of actions under an identifier that a notification names; one action list per context.
class UserNotificationCategory {
 public:
  using Actions = std::vector<std::shared_ptr<const UserNotificationAction>>;

  const std::optional<std::string>& identifier() const { return identifier_; }
  void setIdentifier(std::optional<std::string> identifier) { identifier_ = std::move(identifier); }
  // The reference points into this category and must not outlive it. An unset list comes back
  // empty; neither context falls back to the other.
  const Actions& actionsForContext(UserNotificationActionContext context) const {
    return context == UserNotificationActionContext::Default ? defaultActions_ : minimalActions_;
  }
  // Replaces the whole list of one context and leaves the other as it was.
  void setActionsForContext(Actions actions, UserNotificationActionContext context) {
    (context == UserNotificationActionContext::Default ? defaultActions_ : minimalActions_) = std::move(actions);
  }

 private:
  std::optional<std::string> identifier_;
  Actions defaultActions_;
  Actions minimalActions_;
};

// The types and categories an application registers. There are no setters: settingsForTypes fills
// the object and hands it out as const, so it can be shared without its holders changing it.
class UserNotificationSettings {
 public:
  using Categories = std::vector<std::shared_ptr<const UserNotificationCategory>>;

  static std::shared_ptr<const UserNotificationSettings> settingsForTypes(unsigned types, Categories categories) {
    auto settings = std::make_shared<UserNotificationSettings>();
    // Stored as given: the bits are not checked, nor compared with the categories.
    settings->types_ = types;
    settings->categories_ = std::move(categories);
    return settings;
  }

  unsigned types() const { return types_; }
  const Categories& categories() const { return categories_; }
  // The category with this identifier, or null.
  std::shared_ptr<const UserNotificationCategory> categoryWithIdentifier(const std::string& identifier) const {
    for (const auto& category : categories_) {
      // An optional without a value never equals a string, so a category without an identifier is
      // skipped even when "" is looked up. Among duplicates the first one wins. The list must hold
      // no null pointers, as each entry is dereferenced.
      if (category->identifier() == identifier) return category;
    }
    return nullptr;
  }

 private:
  unsigned types_ = UserNotificationTypeNone;
  Categories categories_;
};

}  // namespace platform::ui

/*
 * Lets a page read, write and clear cookies in the shared cookie storage through bridge commands.
 * The constructor ties action names to methods, and each method sends its outcome back under the
 * command's callback id. Commands about one site first pass their address through addressArgument,
 * which answers the error itself when the address is unusable. Writing switches the shared storage
 * to accept all cookies and leaves it that way. Clearing takes no address and covers the whole
 * storage.
 */
#include "web/VDRCookieMaster.h"

#include "platform/foundation/HTTPCookieStorage.h"

namespace web {

using nlohmann::json;
using platform::foundation::HTTPCookie;
using platform::foundation::HTTPCookieAcceptPolicy;
using platform::foundation::HTTPCookieProperties;
using platform::foundation::HTTPCookieStorage;
using platform::shell::ArgumentClass;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

namespace {

constexpr const char* kURLWasNull = "URL was null";
constexpr const char* kNoCookieFound = "No cookie found";
constexpr const char* kInvalidURL = "Invalid URL";

HTTPCookieStorage& store() { return HTTPCookieStorage::sharedHTTPCookieStorage(); }

}  // namespace

// These texts are the action names a command is looked up by, so renaming one breaks the pages
// that send it.
VDRCookieMaster::VDRCookieMaster() {
  registerAction("getCookies", &VDRCookieMaster::getCookies);
  registerAction("setCookies", &VDRCookieMaster::setCookies);
  registerAction("getCookieValue", &VDRCookieMaster::getCookieValue);
  registerAction("setCookieValue", &VDRCookieMaster::setCookieValue);
  registerAction("clearCookies", &VDRCookieMaster::clearCookies);
}

// Adds calendar months, not a fixed number of days: a cookie set on 15 January expires on 15
// April.
platform::foundation::Date VDRCookieMaster::expiryForCookiesSetAt(platform::foundation::Date now) {
  return platform::foundation::Calendar::currentCalendar().dateByAddingMonths(now, 3);
}

void VDRCookieMaster::answer(const BridgeResult& result, const BridgeCommand& command) {
  sendResult(result, command.callbackId());
}

// Returns the address only if it is text and parses as a URL. None means the error has already
// been sent, so callers must return without answering again.
std::optional<std::string> VDRCookieMaster::addressArgument(const BridgeCommand& command) {
  auto address = command.argumentAtIndex(0, nullptr, ArgumentClass::String);
  if (address.is_null()) {
    answer(BridgeResult::withString(BridgeStatus::Error, kURLWasNull), command);
    return std::nullopt;
  }
  // An address that does not parse gets an error of its own rather than a silent nothing.
  if (!platform::foundation::URL::URLWithString(address.get<std::string>())) {
    answer(BridgeResult::withString(BridgeStatus::Error, kInvalidURL), command);
    return std::nullopt;
  }
  return address.get<std::string>();
}

void VDRCookieMaster::getCookies(const BridgeCommand& command) {
  auto address = addressArgument(command);
  if (!address) return;
  // Starting from an object makes the text "{}" when the address has no cookies.
  json cookies = json::object();
  // Dereferencing the parsed URL relies on addressArgument having parsed the same text
  // successfully.
  for (const auto& cookie : store().cookiesForURL(*platform::foundation::URL::URLWithString(*address))) {
    cookies[cookie.name] = cookie.value;  // a later cookie of the same name wins
  }
  // Indents by two spaces. The replace handler puts a substitute character where a cookie holds
  // invalid UTF-8; the default handler would throw.
  std::string text = cookies.dump(2, ' ', false, json::error_handler_t::replace);
  if (text.empty()) {
    answer(BridgeResult::withString(BridgeStatus::Error, kNoCookieFound), command);
    return;
  }
  answer(BridgeResult::withString(BridgeStatus::OK, text), command);
}

void VDRCookieMaster::setCookies(const BridgeCommand& command) {
  auto address = addressArgument(command);
  if (!address) return;
  auto entries = command.argumentAtIndex(1, nullptr, ArgumentClass::Dictionary);
  if (entries.is_null()) {
    answer(BridgeResult::withString(BridgeStatus::Error, "Cookies must be an object of name to value"), command);
    return;
  }
  // Changed only after both arguments have passed, so a rejected command leaves the policy alone.
  store().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
  // Taken once before the loop, so all cookies of one command expire at the same moment.
  auto expires = expiryForCookiesSetAt(std::chrono::system_clock::now());
  for (auto& [name, value] : entries.items()) {
    // Entries that are not text are skipped without an error: {"a": "1", "b": 2} stores only a and
    // still answers OK.
    if (!value.is_string()) continue;
    HTTPCookieProperties properties;
    properties.name = name;
    properties.value = value.get<std::string>();
    properties.originURL = *address;
    // The root path makes the cookie apply to the whole site, not just to the folder of the given
    // address.
    properties.path = "/";
    properties.expires = expires;
    // Properties that make no cookie are passed over, and the success answer below does not depend
    // on them.
    if (auto cookie = HTTPCookie::cookieWithProperties(properties)) store().setCookie(*cookie);
  }
  answer(BridgeResult::withString(BridgeStatus::OK, "Cookies have been set"), command);
}

void VDRCookieMaster::getCookieValue(const BridgeCommand& command) {
  auto address = addressArgument(command);
  if (!address) return;
  auto name = command.argumentAtIndex(1, nullptr, ArgumentClass::String);
  // A name that is not text skips the search and ends in the same "No cookie found" answer as an
  // unknown one.
  if (name.is_string()) {
    for (const auto& cookie : store().cookiesForURL(*platform::foundation::URL::URLWithString(*address))) {
      // The first match is returned, whereas getCookies keeps the last cookie of a repeated name.
      if (cookie.name == name.get<std::string>()) {
        answer(BridgeResult::withDictionary(BridgeStatus::OK, json{{"cookieValue", cookie.value}}), command);
        return;
      }
    }
  }
  answer(BridgeResult::withString(BridgeStatus::Error, kNoCookieFound), command);
}

void VDRCookieMaster::setCookieValue(const BridgeCommand& command) {
  auto address = addressArgument(command);
  if (!address) return;
  auto name = command.argumentAtIndex(1, nullptr, ArgumentClass::String);
  auto value = command.argumentAtIndex(2, nullptr, ArgumentClass::String);
  // Name and value are checked together before anything is stored. An empty text is not null and
  // passes.
  if (name.is_null() || value.is_null()) {
    answer(BridgeResult::withString(BridgeStatus::Error, "Cookie name and value must be text"), command);
    return;
  }
  store().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
  // No expiry is set here, unlike in setCookies, which gives its cookies three months.
  HTTPCookieProperties properties;
  properties.name = name.get<std::string>();
  properties.value = value.get<std::string>();
  properties.originURL = *address;
  properties.path = "/";
  if (auto cookie = HTTPCookie::cookieWithProperties(properties)) store().setCookie(*cookie);
  // Reports that the command ran; the answer is the same if no cookie could be made from the
  // properties.
  answer(BridgeResult::withString(BridgeStatus::OK, "Set cookie executed"), command);
}

// Reads no arguments, so cookies of every site go, including those not set through this class.
void VDRCookieMaster::clearCookies(const BridgeCommand& command) {
  for (const auto& cookie : store().cookies()) store().deleteCookie(cookie);
  answer(BridgeResult::withStatus(BridgeStatus::OK), command);
}

}  // namespace web

/*
 * Turns a command from the page into one HTTP request and leaves the reply to a
 * CustomURLConnectionDelegate. get takes just an address, req a JSON object of options; both check
 * the fingerprint type, then the JSON arguments, then the parts of the request, and the first
 * failure is answered at once and ends the command. Both paths meet in start, which builds the
 * delegate, sets its limits and opens the connection. The time-out and the connection starter are
 * variables shared by all plugin objects. The alert and connectivity methods stand apart from this
 * path.
 */
#include "services/gateway/PellumQuesmarinPlugin.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Window.h"
#include "services/gateway/CustomURLConnectionDelegate.h"

namespace services::gateway {

using nlohmann::json;
using platform::foundation::URL;
using platform::foundation::URLRequest;
using platform::foundation::URLRequestCachePolicy;
using platform::network::URLConnection;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

namespace {

// INVALID_PARAMS and INVALID_BODY go out with status JSONException, the other three texts with
// status Error.
constexpr const char* kInvalidParams = "INVALID_PARAMS";
constexpr const char* kInvalidFingerprintType = "INVALID_FINGERPRINT_TYPE";
constexpr const char* kInvalidMethod = "INVALID_METHOD";
constexpr const char* kInvalidBody = "INVALID_BODY";
constexpr const char* kCantConnect = "CANT_CONNECT";

// Read by baseRequest for each request, so a change applies to requests built later and not to
// those already under way.
double gRequestTimeout = PellumQuesmarinPlugin::kRequestTimeout;
// While this is empty, start opens real connections.
PellumQuesmarinPlugin::ConnectionStarter gConnectionStarter;

// Matched exactly, before req turns the method into capitals: "post" and "POST" pass, while "Post"
// and "PUT" are answered with INVALID_METHOD.
const char* const kMethods[] = {"get",  "GET",     "post",  "POST",  "delete", "put",
                                "head", "options", "patch", "trace", "connect"};

// A header name must be an HTTP token; a value may not break the header block.
bool safeHeader(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  // The unsigned type matters: std::isalnum has undefined behaviour for negative values, which a
  // plain char can hold for bytes above 127.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) ||
          std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos)) {
      return false;
    }
  }
  // The length 3 is given because the literal would otherwise end at its NUL. A value such as
  // "a\r\nX: b" would start a second header line, so it is refused.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The text form of a value for the address: texts as they are, numbers in decimal.
std::optional<std::string> addressPart(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // dump writes a number without quotes, so 8080 and "8080" give the same address part; a boolean,
  // null, array or object gives none.
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

// The page's request refused before any connection: the answer's status and text.
struct Refusal {
  BridgeStatus status;
  const char* text;
};

// A true result also guarantees that "method" exists and is a string, which req relies on when it
// reads the value later without a further check.
bool knownMethod(const json& options) {
  auto method = options.find("method");
  return method != options.end() && method->is_string() &&
         std::find(std::begin(kMethods), std::end(kMethods), method->get<std::string>()) != std::end(kMethods);
}

// The options' user agent, then their headers, each checked before it is added.
std::optional<Refusal> addHeaders(const json& options, URLRequest& request) {
  constexpr Refusal kRefused{BridgeStatus::JSONException, kInvalidParams};
  if (auto userAgent = options.find("userAgent"); userAgent != options.end()) {
    if (!userAgent->is_string() || !safeHeader("User-Agent", userAgent->get<std::string>())) return kRefused;
    request.setValueForHTTPHeaderField(userAgent->get<std::string>(), "User-Agent");
  }
  if (auto headers = options.find("headers"); headers != options.end()) {
    if (!headers->is_object()) return kRefused;
    for (auto& [name, value] : headers->items()) {
      // A refusal midway leaves the headers added so far in the request; req then answers and
      // returns without starting it.
      if (!value.is_string() || !safeHeader(name, value.get<std::string>())) return kRefused;
      request.addValueForHTTPHeaderField(value.get<std::string>(), name);
    }
  }
  return std::nullopt;
}

// The options' body: a text as it is, an object as pretty-printed JSON within its bound.
std::optional<Refusal> addBody(const json& options, URLRequest& request) {
  constexpr Refusal kRefused{BridgeStatus::JSONException, kInvalidBody};
  auto body = options.find("body");
  // A missing body is no error: the request goes on without a Content-Length or Content-Type from
  // here.
  if (body == options.end()) return std::nullopt;
  std::string bytes;
  if (body->is_string()) {
    bytes = body->get<std::string>();
  } else if (body->is_object()) {
    auto written = platform::foundation::JSONSerialization::dataWithJSONObject(
        *body, true, PellumQuesmarinPlugin::kMaximumJSONBodyBytes);
    if (!written) return kRefused;
    bytes = std::move(*written);
  } else {
    return kRefused;
  }
  // Counts bytes, not characters: "é" in UTF-8 gives 2. req calls addHeaders first, so this value
  // is set after the page's own headers.
  request.setValueForHTTPHeaderField(std::to_string(bytes.size()), "Content-Length");
  // A text body gets no type here, since only the page knows its format and can name it in
  // "headers".
  if (body->is_object()) request.setValueForHTTPHeaderField("application/json", "Content-Type");
  request.httpBody.assign(bytes.begin(), bytes.end());
  return std::nullopt;
}

URLRequest baseRequest(const URL& url) {
  URLRequest request(url, URLRequestCachePolicy::ReloadIgnoringLocalCacheData, gRequestTimeout);
  request.setValueForHTTPHeaderField("close", "Connection");
  request.setValueForHTTPHeaderField("utf-8", "Accept-Charset");
  return request;
}

}  // namespace

PellumQuesmarinPlugin::PellumQuesmarinPlugin() {
  registerAction("get", &PellumQuesmarinPlugin::get);
  registerAction("req", &PellumQuesmarinPlugin::req);
  registerAction("setActionButtons", &PellumQuesmarinPlugin::setActionButtons);
  registerAction("finish", &PellumQuesmarinPlugin::finish);
}

void PellumQuesmarinPlugin::setRequestTimeoutForTesting(double seconds) { gRequestTimeout = seconds; }

void PellumQuesmarinPlugin::setConnectionStarterForTesting(ConnectionStarter starter) {
  gConnectionStarter = std::move(starter);
}

void PellumQuesmarinPlugin::answer(const BridgeCommand& command, BridgeStatus status, const char* text) {
  sendResult(BridgeResult::withString(status, text), command.callbackId());
}

std::optional<std::string> PellumQuesmarinPlugin::fingerprintType(const BridgeCommand& command) {
  // With two arguments the type is SHA1. A third must be exactly one of the two names: "sha256", a
  // number or null is refused, not replaced by the default.
  json type = command.arguments().size() >= 3 ? command.arguments()[2] : json("SHA1");
  if (type != "SHA1" && type != "SHA256") {
    answer(command, BridgeStatus::Error, kInvalidFingerprintType);
    return std::nullopt;
  }
  return type.get<std::string>();
}

std::optional<json> PellumQuesmarinPlugin::jsonArgument(const BridgeCommand& command, size_t index, bool wantArray) {
  // Both callers have checked that there are at least two arguments, which makes the indexes 0 and
  // 1 valid. The argument must be a string holding JSON; an array or object passed directly is
  // refused.
  const json& argument = command.arguments()[index];
  if (argument.is_string()) {
    auto parsed = platform::foundation::JSONSerialization::readJSON(argument.get<std::string>());
    if (parsed && (wantArray ? parsed->is_array() : parsed->is_object())) return parsed;
  }
  answer(command, BridgeStatus::JSONException, kInvalidParams);
  return std::nullopt;
}

void PellumQuesmarinPlugin::start(const BridgeCommand& command, const std::optional<URLRequest>& request,
                                  const json& fingerprints, const std::string& type, bool returnBuffer) {
  auto delegate = CustomURLConnectionDelegate::initWithPluginCallbackIdFingerprintsFingerprintType(
      shared_from_this(), command.callbackId(), fingerprints, type);
  delegate->setReturnBuffer(returnBuffer);
  double cap = kDefaultMaximumResponseBytes;
  if (auto d = commandDelegate(); d && d->settings()) {
    cap = d->settings()->doubleSettingForKey("GatewayMaxResponseBytes", cap);
  }
  // 0 or less: no cap; a value past what memory can address is no cap either.
  constexpr double kLargest = 9.0e15;
  // The range is tested before the cast because converting a double too large for size_t is
  // undefined. 1048576.9 becomes 1048576, and NaN fails the test and gives 0.
  delegate->setMaximumBodyBytes(cap > 0 && cap < kLargest ? static_cast<size_t>(cap) : 0);
  if (gConnectionStarter) return gConnectionStarter(request, delegate);
  // An address that does not parse fails as the URL loading system fails a request without one.
  auto connection = request ? URLConnection::initWithRequestDelegate(*request, delegate)
                            : URLConnection::initWithUnsupportedURLDelegate(delegate);
  // Without a connection object the error is answered here; otherwise answering is left to the
  // delegate.
  if (!connection) answer(command, BridgeStatus::Error, kCantConnect);
}

void PellumQuesmarinPlugin::get(const BridgeCommand& command) {
  if (command.arguments().size() < 2) return answer(command, BridgeStatus::JSONException, kInvalidParams);
  auto type = fingerprintType(command);
  if (!type) return;
  auto fingerprints = jsonArgument(command, 1, true);
  if (!fingerprints) return;
  const json& address = command.arguments()[0];
  if (!address.is_string()) return answer(command, BridgeStatus::JSONException, kInvalidParams);

  std::optional<URLRequest> request;
  // After a failed parse the request stays empty and start is still called, so the error comes by
  // the same path as for any other connection.
  if (auto url = URL::URLWithString(address.get<std::string>())) request = baseRequest(*url);
  start(command, request, *fingerprints, *type, false);
}

// The checks run in a fixed order, so a command with several mistakes gets the error of the first
// one only: type, options, fingerprints, method, address parts, headers, body. For "returnBuffer"
// its presence counts, so even the value false selects the byte list.
void PellumQuesmarinPlugin::req(const BridgeCommand& command) {
  if (command.arguments().size() < 2) return answer(command, BridgeStatus::JSONException, kInvalidParams);
  auto type = fingerprintType(command);
  if (!type) return;
  auto options = jsonArgument(command, 0, false);
  if (!options) return;
  auto fingerprints = jsonArgument(command, 1, true);
  if (!fingerprints) return;

  if (!knownMethod(*options)) return answer(command, BridgeStatus::Error, kInvalidMethod);
  // The address is always plain http with an explicit port; all three parts are needed.
  auto host = addressPart(*options, "host");
  auto port = addressPart(*options, "port");
  auto path = addressPart(*options, "path");
  if (!host || !port || !path) return answer(command, BridgeStatus::JSONException, kInvalidParams);
  auto url = URL::URLWithString("http://" + *host + ":" + *port + *path);

  // When the address does not parse, the request is built on this fixed one so that the header and
  // body checks have an object to fill. It is never sent, because start then receives no request.
  URLRequest request = baseRequest(url.value_or(*URL::URLWithString("http://invalid.invalid/")));
  request.httpMethod = platform::foundation::asciiUppercase(options->at("method").get<std::string>());
  if (auto refusal = addHeaders(*options, request)) return answer(command, refusal->status, refusal->text);
  if (auto refusal = addBody(*options, request)) return answer(command, refusal->status, refusal->text);
  // An address that does not parse fails once every option has been checked.
  start(command, url ? std::optional<URLRequest>(std::move(request)) : std::nullopt, *fingerprints, *type,
        options->contains("returnBuffer"));
}

void PellumQuesmarinPlugin::showAlertMessage(const std::string& message) {
  namespace ui = platform::ui;
  auto alert =
      ui::AlertController::alertControllerWithTitle("Brelvanto Mobile", message, ui::AlertControllerStyle::Alert);
  alert->addAction(
      ui::AlertAction::actionWithTitle("OK", ui::AlertActionStyle::Default, [](const ui::AlertAction&) {}));
  auto window = ui::Window::keyWindow();
  // Without a key window or a root controller no alert is shown, and the caller is not told.
  if (auto root = window ? window->rootViewController() : nullptr) root->presentViewController(alert, true);
}

bool PellumQuesmarinPlugin::netWorkConnectivityStatus() {
  auto monitor = platform::foundation::ConnectivityMonitor::forInternetConnection();
  // Every status other than NotReachable counts as connected, whatever the kind of network.
  return monitor->currentStatus() != platform::foundation::NetworkStatus::NotReachable;
}

bool PellumQuesmarinPlugin::hostRechabilityStatus() {
  std::string host = kDefaultReachabilityHost;
  if (auto d = commandDelegate(); d && d->settings()) {
    // A missing setting keeps the default host.
    host = d->settings()->stringSettingForKey("GatewayReachabilityHost").value_or(host);
  }
  auto monitor = platform::foundation::ConnectivityMonitor::forHostName(host);
  auto& bundle = platform::foundation::Bundle::mainBundle();
  std::string text = monitor->connectionRequired()
                         ? "Cellular data network is available.\nInternet traffic will be routed through it after a "
                           "connection is established."
                         : "Cellular data network is active.\nInternet traffic will be routed through it.";
  // The English text is both the lookup key and the fallback, so a translation is found only under
  // this exact wording, line break included.
  showAlertMessage(bundle.localizedStringForKey(text, text));
  return true;
}

}  // namespace services::gateway

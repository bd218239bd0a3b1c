/*
 * Runs one line of control text against the running application and turns the outcome into an
 * answer string. The first word is looked up in a static table, the rest is split as that row
 * demands, and the row's handler is called once the argument count fits. Handlers change or report
 * program-wide state such as the application, the current device and the dialogs on screen. The
 * help and Markdown listings are built from the same table, so parsing, checking and documentation
 * of a command all follow from its one row.
 */
#include "platform/runner/ControlCommands.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "platform/auth/BiometricSensor.h"
#include "platform/capture/CaptureControl.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runner/NotificationCommands.h"
#include "platform/telephony/TelephonyNetworkInfo.h"
#include "platform/ui/Application.h"
#include "platform/ui/ShownDialog.h"

namespace platform::runner {

using nlohmann::json;

namespace {

ui::Application& app() { return ui::Application::sharedApplication(); }

// Queues the call instead of making it, so that the handler can return its "ok" before the
// application starts to end. Both "lifecycle terminate" and "quit" come through here.
void terminateSoon() {
  foundation::DispatchQueue::main().async([] { ui::Application::sharedApplication().terminate(); });
}

// Kept without the common prefix; radioName adds it back. The error for an unknown name lists them
// in this order.
const char* const kRadioTechnologies[] = {"GPRS",         "Edge",         "WCDMA",        "HSDPA", "HSUPA", "CDMA1x",
                                          "CDMAEVDORev0", "CDMAEVDORevA", "CDMAEVDORevB", "eHRPD", "LTE"};
constexpr const char* kRadioPrefix = "CTRadioAccessTechnology";

// "Edge", "lte" or the full "CTRadioAccessTechnologyEdge" (case does not matter); none for a name
// of no technology the platform has.
std::optional<std::string> radioName(const std::string& value) {
  std::string shortName = value;
  // The prefix is cut off in any case, so "ctradioaccesstechnologylte" becomes "lte", matches
  // "LTE" and is returned as "CTRadioAccessTechnologyLTE". The result takes the table's spelling,
  // never the client's.
  if (g_ascii_strncasecmp(value.c_str(), kRadioPrefix, strlen(kRadioPrefix)) == 0)
    shortName = value.substr(strlen(kRadioPrefix));
  for (const char* known : kRadioTechnologies) {
    if (g_ascii_strcasecmp(known, shortName.c_str()) == 0) return kRadioPrefix + std::string(known);
  }
  return std::nullopt;
}

std::string radio(const std::vector<std::string>& a) {
  std::optional<std::string> technology;
  // Unlike the technology names, "none" is compared exactly: "None" goes on to radioName and is
  // refused. For "none" the optional stays empty, which is how the change to no network is passed
  // on.
  if (a[0] != "none") {
    technology = radioName(a[0]);
    if (!technology) {
      std::string names = "none";
      for (const char* known : kRadioTechnologies) names += std::string(", ") + known;
      return error("unknown radio technology '" + a[0] + "' (" + names + ", or the full " + kRadioPrefix + "... name)");
    }
  }
  telephony::changeRadioAccessTechnology(technology);
  return ok();
}

std::string lifecycle(const std::vector<std::string>& a) {
  const std::string& e = a[0];
  if (e == "resign-active")
    app().resignActive();
  else if (e == "become-active")
    app().becomeActive();
  else if (e == "enter-background")
    app().enterBackground();
  else if (e == "enter-foreground")
    app().enterForeground();
  else if (e == "terminate")
    terminateSoon();
  else
    return error("unknown lifecycle event '" + e + "'");
  return ok();
}

std::string locale(const std::vector<std::string>& a) {
  // The identifier is set before the notification goes out, so that an observer that reads the
  // device's locale in response finds the new one.
  device::Device::current().setLocaleIdentifier(a[0]);
  foundation::NotificationCenter::defaultCenter().postNotificationName(
      foundation::NSCurrentLocaleDidChangeNotification);
  return ok();
}

std::string alerts(const std::vector<std::string>&) {
  json list = json::array();
  for (const auto* dialog : ui::ShownDialog::shownDialogs()) {
    auto title = dialog->dialogTitle();
    auto message = dialog->dialogMessage();
    // A dialog without a title or message gets a JSON null there, which a client can tell from an
    // empty text. The id is what the tap command expects as its first argument.
    list.push_back({{"id", dialog->dialogIdentifier()},
                    {"title", title ? json(*title) : json()},
                    {"message", message ? json(*message) : json()},
                    {"buttons", dialog->dialogButtons()},
                    {"fields", dialog->dialogFields()}});
  }
  // An indent of -1 keeps the dump on one line, as the one-line answer requires. With the replace
  // handler, invalid UTF-8 in a dialog's text becomes a replacement character; the default handler
  // would throw.
  return ok(list.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string tap(const std::vector<std::string>& a) {
  int id = std::atoi(a[0].c_str());
  int index = std::atoi(a[1].c_str());
  for (auto* dialog : ui::ShownDialog::shownDialogs()) {
    if (dialog->dialogIdentifier() != id) continue;
    std::optional<std::string> text;
    // Two quote characters stand for an empty text, because the word splitter drops an empty last
    // argument and could not deliver one. Without a third argument the optional stays empty, so
    // the dialog can tell "type nothing" from "type an empty text".
    if (a.size() == 3) text = a[2] == "\"\"" ? "" : a[2];
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || !dialog->tapDialogButton(static_cast<size_t>(index), text)) return error("no button " + a[1]);
    return ok();
  }
  return error("no alert " + a[0]);
}

std::string biometry(const std::vector<std::string>& a) {
  // An empty string from the sensor's handler means success; anything else is the reason given in
  // the error answer.
  std::string refusal = auth::handleBiometryCommand(a);
  return refusal.empty() ? ok() : error(refusal);
}

}  // namespace

// Built on the first call and constant afterwards. Row order is the order of the help listings and
// of the names in the unknown-command error. The argument bounds are checked before a handler
// runs, so a handler may index up to its row's least count unchecked, and must test the size for
// anything beyond, as tap does. Raising a handler's needs therefore means raising the row's least
// count too.
const std::vector<ControlCommand>& controlCommands() {
  // name, arguments, help, least and most arguments, last argument takes the rest of the line, handler
  static const std::vector<ControlCommand> table = {
      {"radio", "<technology>",
       "changes the radio access technology (`Edge`, `LTE`, `GPRS`, … or the full `CTRadioAccessTechnology…` "
       "name; `none` for no mobile network; any other name is an error listing them); a slow one (GPRS, EDGE, CDMA 1x) "
       "shows the slow-network alert",
       1, 1, false, radio},
      {"lifecycle", "<event>",
       "posts the application lifecycle event `resign-active`, `become-active`, `enter-background`, "
       "`enter-foreground` or `terminate`; the page gets the document events `resign`, `active`, `pause`, `resume`",
       1, 1, false, lifecycle},
      {"locale", "<identifier>", "changes the device locale", 1, 1, false, locale},
      {"memory-warning", "", "posts a memory warning", 0, 0, false,
       [](const auto&) {
         app().receiveMemoryWarning();
         return ok();
       }},
      {"alerts", "", "lists the alerts, script panels and the authentication prompt on screen", 0, 0, false, alerts},
      {"tap", "<id> <index> [text]",
       "taps button `index` of alert `id`, first typing `text` into its field (`\"\"` for an empty text)", 2, 3, true,
       tap},
      {"biometry", "<what> [value]",
       "answers the authentication prompt on screen (`match` the enrolled finger or face, `nomatch` another one: the "
       "prompt says \"Try Again\", the third in a row ends it and the fifth in a row across prompts locks the sensor "
       "out; `cancel`; `fallback` the fallback button; `passcode` the device's passcode was entered) or changes the "
       "sensor (`type none`, `finger` or `face`; `enrolled yes` or `no`; `enroll` a new set, after which secrets "
       "bound to the old one are never released; `lockout on` or `off`; `passcode-set yes` or `no`); a change while "
       "the prompt shows counts at once",
       1, 2, false, biometry},
      {"opened-urls", "", "the addresses handed to the system (telephone links)", 0, 0, false,
       [](const auto&) { return ok(json(app().openedURLs()).dump()); }},
      {"push", "FILE", "a remote notification with the JSON payload in `FILE` (below); answers `{\"notification\": N}`",
       1, 1, true, push},
      {"notification-settings", "",
       "the registered notification `types`, the `categories` with their `defaultActions` and `minimalActions` in "
       "order, whether the app registered for `remoteNotifications`, and how many `registrations` there were",
       0, 0, false, notificationSettings},
      {"background-fetch-results", "",
       "what the remote notifications' completion handlers reported: `[{\"notification\": N, \"result\": "
       "\"newData\"}, …]`",
       0, 0, false, backgroundFetchResults},
      {"camera", "<position> <what> <value>",
       "changes what the `back` or `front` camera shows: `show SOURCE` (any camera source, below: a picture, a "
       "folder of pictures, `v4l2:/dev/videoN`, `qr:TEXT`, `builtin:back`), `qr TEXT` (a QR code holding the "
       "text); `lock refuse` or `lock allow` makes its configuration lock refuse or grant changes such as the torch",
       3, 3, true, capture::cameraControlCommand},
      {"camera-access", "<status>",
       "sets and remembers the app's camera authorisation: `not-determined`, `authorized`, `denied` or `restricted`", 1,
       1, false, capture::cameraAccessControlCommand},
      {"cameras", "", "lists the cameras with their position, source and torch", 0, 0, false,
       capture::camerasControlCommand},
      {"quit", "", "ends the program", 0, 0, false,
       [](const auto&) {
         terminateSoon();
         return ok();
       }},
  };
  return table;
}

namespace {

// Splits on white space. With `rest`, at most `most` words, the last one the rest of the line.
std::vector<std::string> words(const std::string& line, size_t most, bool rest) {
  // For tap, with most = 3 and rest set, "3 0 two words" gives "3", "0" and "two words". Without
  // rest there is no cap, so surplus words stay in the result and the caller's count check can
  // refuse them.
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string word;
  while ((!rest || out.size() + 1 < most) && in >> word) out.push_back(word);
  if (rest) {
    std::string remainder;
    std::getline(in >> std::ws, remainder);
    // An empty remainder is not added, so a missing last argument shows up as a count that is too
    // low.
    if (!remainder.empty()) out.push_back(remainder);
  }
  return out;
}

std::string usage(const ControlCommand& command) {
  return command.arguments.empty() ? command.name : command.name + " " + command.arguments;
}

// The JSON of an "ok <json>" answer with DEL written as "\u007f". A dump escapes every other control
// character but leaves DEL raw, which the answer's escaping would turn into "\x7f", no JSON escape.
// In dumped JSON, DEL can only stand inside a string, and no byte of a longer UTF-8 sequence is DEL.
std::string withDeleteEscapedInJSON(const std::string& answer) {
  // Only answers that start with "ok " carry JSON; a plain "ok" and errors pass through unchanged.
  if (answer.rfind("ok ", 0) != 0) return answer;
  std::string out;
  out.reserve(answer.size());
  for (char c : answer) {
    if (c == '\x7f')
      out += "\\u007f";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string runControlCommand(const std::string& line) {
  std::istringstream in(line);
  std::string name;
  if (!(in >> name)) return error("empty command");
  // Collects the names passed on the way, so the list is complete exactly when no row matched and
  // the error below needs it.
  std::string names;
  for (const auto& command : controlCommands()) {
    names += (names.empty() ? "" : ", ") + command.name;
    if (command.name != name) continue;
    std::string rest;
    std::getline(in >> std::ws, rest);
    auto arguments = words(rest, command.maxArguments, command.lastTakesRest);
    // "radio LTE Edge" splits into two words where the row allows one, so the answer is the usage
    // text and the handler never runs.
    if (arguments.size() < command.minArguments || arguments.size() > command.maxArguments)
      return error("usage: " + usage(command));
    // The DEL pass has to come first, while the raw byte is still there to be found.
    return foundation::withControlCharactersEscaped(withDeleteEscapedInJSON(command.run(arguments)));
  }
  return foundation::withControlCharactersEscaped(error("unknown command '" + line + "' (" + names + ")"));
}

std::string controlCommandsHelp() {
  // The first pass finds the longest usage text, the second pads to it: with a width of 10, "quit"
  // gets 8 spaces, so its help starts in the same column as the others.
  size_t width = 0;
  for (const auto& command : controlCommands()) width = std::max(width, usage(command).size());
  std::string out;
  for (const auto& command : controlCommands()) {
    std::string u = usage(command);
    out += "  " + u + std::string(width - u.size() + 2, ' ') + command.help + "\n";
  }
  return out;
}

std::string controlCommandsMarkdownRows() {
  std::string out;
  // The texts go into the cells unescaped, so a name, argument list or help text in the table must
  // not contain "|", which would split the cell.
  for (const auto& command : controlCommands()) out += "| `" + usage(command) + "` | " + command.help + " |\n";
  return out;
}

}  // namespace platform::runner

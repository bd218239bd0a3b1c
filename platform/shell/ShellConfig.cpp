/*
 * Builds a ShellConfig from a JSON file and holds the one the program uses. fromFile reads the
 * file as ordered JSON, and fromJson checks and copies it key by key, stopping at the first bad
 * entry with a ConfigError that starts with the file name. Keys left out keep the defaults of
 * ShellConfig, and a parsed configuration becomes the main one only through setMain.
 */
#include "platform/shell/ShellConfig.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/jsonreader/JSONReader.h"

namespace platform::shell {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::foundation::quotedForMessage;

namespace {
ShellConfig gMain;
}

ShellConfig ShellConfig::fromJson(const json& j, const std::string& file) {
  // Plain json keeps its keys sorted, so services passed this way come out in name order, not in
  // the order they were written.
  return fromJson(ordered_json::parse(j.dump()), file);
}

ShellConfig ShellConfig::fromJson(const ordered_json& j, const std::string& file) {
  // Always throws, which is why the checks below read the value afterwards without an else.
  auto fail = [&](const std::string& what) { throw ConfigError(file + ": " + what); };
  if (!j.is_object()) fail("must hold a JSON object");
  ShellConfig config;
  for (auto& [key, value] : j.items()) {
    if (key == "startPage") {
      if (!value.is_string() || value.get<std::string>().empty()) fail("\"startPage\" must be a non-empty text");
      config.startPage = value.get<std::string>();
    } else if (key == "webViewEngine") {
      if (!value.is_string() || value.get<std::string>().empty()) fail("\"webViewEngine\" must be a class name");
      config.webViewEngine = value.get<std::string>();
    } else if (key == "preferences") {
      if (!value.is_object()) fail("\"preferences\" must be an object");
      for (auto& [name, pref] : value.items()) {
        if (!pref.is_string() && !pref.is_boolean() && !pref.is_number()) {
          fail("preference " + quotedForMessage(name) + " must be a text, a boolean or a number");
        }
      }
      config.preferences = json::parse(value.dump());
    } else if (key == "services") {
      if (!value.is_object()) fail("\"services\" must be an object of service name to {\"class\": ...}");
      for (auto& [name, entry] : value.items()) {
        if (!entry.is_object()) fail("service " + quotedForMessage(name) + " must be an object with \"class\"");
        auto cls = entry.find("class");
        // The end() test must come first, as the other two dereference the iterator.
        if (cls == entry.end() || !cls->is_string() || cls->get<std::string>().empty()) {
          fail("service " + quotedForMessage(name) + " needs \"class\" as text");
        }
        // An entry "Echo": {"class": "EchoPlugin"} becomes {"Echo", "EchoPlugin", false}; onload
        // changes only if the entry has that key.
        ServiceEntry s{name, cls->get<std::string>(), false};
        if (auto onload = entry.find("onload"); onload != entry.end()) {
          if (!onload->is_boolean()) fail("\"onload\" of service " + quotedForMessage(name) + " must be true or false");
          s.onload = onload->get<bool>();
        }
        config.services.push_back(s);
      }
    } else {
      // Unknown keys are refused rather than skipped, so a misspelt "startpage" is reported
      // instead of silently leaving the default.
      fail("unknown key " + quotedForMessage(key) + " (known: startPage, webViewEngine, preferences, services)");
    }
  }
  return config;
}

ShellConfig ShellConfig::fromFile(const std::string& path) {
  ordered_json j;
  // Both kinds of reader error become a ConfigError, the same type fromJson throws.
  try {
    j = jsonreader::readOrderedJSONFile(path);
  } catch (const jsonreader::FileError&) {
    throw ConfigError(path + ": missing or unreadable (every app package needs a config.json)");
  } catch (const jsonreader::ReadError& e) {
    throw ConfigError(path + ": not valid JSON (" + e.what() + ")");
  }
  return fromJson(j, path);
}

// Hands out a reference to the stored object, so a later setMain changes what its holders see.
const ShellConfig& ShellConfig::main() { return gMain; }
void ShellConfig::setMain(ShellConfig config) { gMain = std::move(config); }

}  // namespace platform::shell

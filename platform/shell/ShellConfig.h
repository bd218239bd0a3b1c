// The app package's config.json: start page, web-view engine, preferences and services.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/shell/ShellSettings.h"

namespace platform::shell {

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ServiceEntry {
  std::string name;       // as the page calls it
  std::string className;  // the class that serves it
  bool onload = false;    // created at start-up
};

struct ShellConfig {
  std::string startPage = "index.html";
  std::string webViewEngine = "VDRWKWebViewEngine";
  nlohmann::json preferences = nlohmann::json::object();
  std::vector<ServiceEntry> services;  // in the order config.json lists them

  // Throws ConfigError naming the file and what is wrong. The order of "services" is kept from
  // an ordered_json; a plain json object has its keys sorted already.
  static ShellConfig fromJson(const nlohmann::ordered_json& json, const std::string& fileName = "config.json");
  static ShellConfig fromJson(const nlohmann::json& json, const std::string& fileName = "config.json");
  static ShellConfig fromFile(const std::string& path);

  // The configuration of the running application (read at start-up).
  static const ShellConfig& main();
  static void setMain(ShellConfig config);
};

}  // namespace platform::shell

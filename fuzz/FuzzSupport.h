// Helpers shared by the fuzz targets: input splitting, a private scratch folder for the parsers
// that read files, the checks that turn a wrong answer into a reported finding, and the command
// delegate of the targets that drive a service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/BridgeDelegate.h"

namespace fuzzsupport {

inline std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input cut at each '\n' (the newline itself dropped).
std::vector<std::string> lines(std::string_view text);

// One page argument from one input line: a line that starts with '@' holds a JSON value (an
// argument that is not JSON text becomes null), any other line is a text argument as it stands.
nlohmann::json argument(const std::string& line);

// A private folder for this process, created on first use and removed when the process exits.
const std::string& scratchFolder();
// Replaces `path` with exactly `bytes`.
void writeFile(const std::string& path, std::string_view bytes);

// Reports a finding and aborts, so the fuzzer keeps the input that caused it.
[[noreturn]] void fail(const std::string& what);
inline void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

// An error text that a person reads on one line: no CR or LF.
bool isOneLine(const std::string& text);

// The command delegate of a service under a target: counts the answers and hands each to
// checkAnswer; runs background work at once, on the calling thread; has the built-in settings;
// evaluates no script and knows no user agent, other service or resource. Defined here in full so
// that only the targets that use it link the shell.
class CommandDelegate : public platform::shell::BridgeDelegate {
 public:
  int answers = 0;

  void sendResult(const platform::shell::BridgeResult& result, const std::optional<std::string>& callbackId) final {
    ++answers;
    checkAnswer(result, callbackId);
  }
  void runInBackground(std::function<void()> block) final { block(); }
  void evalJs(const std::string&, bool) final {}
  std::shared_ptr<platform::shell::ShellSettings> settings() const final { return settings_; }
  std::string userAgent() const final { return ""; }
  std::shared_ptr<platform::shell::BridgePlugin> getCommandInstance(const std::string&) final { return nullptr; }
  std::optional<std::string> pathForResource(const std::string&) const final { return std::nullopt; }

 protected:
  // Checks one answer (fail() on a broken rule); the base takes every answer.
  virtual void checkAnswer(const platform::shell::BridgeResult&, const std::optional<std::string>&) {}

 private:
  std::shared_ptr<platform::shell::ShellSettings> settings_ = std::make_shared<platform::shell::ShellSettings>();
};

// A new service of type T whose answers go to `delegate`.
template <typename T>
std::shared_ptr<T> serviceAnsweringTo(const std::shared_ptr<CommandDelegate>& delegate) {
  auto service = std::make_shared<T>();
  service->setCommandDelegate(delegate);
  return service;
}

}  // namespace fuzzsupport

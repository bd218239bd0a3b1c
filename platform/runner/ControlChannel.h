// The control channel: a local socket (owner-only) on which a person or a test changes the
// simulated device and drives the application while it runs. One command per line, one answer
// line each: "ok", "ok <json>" or "error <reason>". `vindara-ctl` is its command-line client.
// The commands are the table of ControlCommands.h.
#pragma once

#include <memory>
#include <string>

namespace platform::runner {

class ControlChannel {
 public:
  ControlChannel();
  ~ControlChannel();
  bool listen(const std::string& path, std::string* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::runner

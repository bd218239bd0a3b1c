// The control channel: a local socket (owner-only) on which a person or a test changes the
// simulated device and drives the application while it runs. One command per line, one answer
// line each: "ok", "ok <json>" or "error <reason>". `vindara-ctl` is its command-line client.
//
//   radio <technology>|none      change the radio access technology (Edge, LTE, ... or the full
//                                CTRadioAccessTechnology name); the change is posted off the main thread
//   lifecycle <event>            resign-active, become-active, enter-background, enter-foreground, terminate
//   locale <identifier>          change the device locale (posts the locale-change notification)
//   memory-warning               post a memory warning
//   alerts                       the alerts on screen: [{"id", "title", "message", "buttons", "fields"}]
//   tap <id> <index> [text]      tap button <index> of alert <id>, first typing [text] into its
//                                field ("" types an empty text)
//   opened-urls                  the URLs handed to the system so far
//   quit                         end the application
#pragma once

#include <memory>
#include <string>

namespace platform::device {

class ControlChannel {
 public:
  ControlChannel();
  ~ControlChannel();
  bool listen(const std::string& path, std::string* error);
  // Runs one command line and returns its answer line (without the newline).
  static std::string handle(const std::string& line);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::device

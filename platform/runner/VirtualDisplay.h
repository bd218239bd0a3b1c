// A private X display (Xvfb) for running without a screen.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::runner {

class VirtualDisplay {
 public:
  ~VirtualDisplay() { stop(); }
  // Starts Xvfb with a screen of at least the given size and sets DISPLAY. Returns false with a
  // reason when it cannot.
  bool start(int width, int height, std::string* error);
  void stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace platform::runner

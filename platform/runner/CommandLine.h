// The program's command line: options and the app folder. Bad input ends the program with one
// line on standard error and exit status 2.
#pragma once

#include <string>

namespace platform::runner {

struct CommandLine {
  std::string devicePath;
  std::string controlPath;
  std::string screenshotPath;
  bool exitAfterLoad = false;
  double runFor = 0;
  std::string appFolder;
};

// Parses the arguments; prints the usage and exits for --help.
CommandLine parseCommandLine(int argc, char** argv);

// Ends the program before any window: "vindara: <line>" on standard error, exit status 2.
[[noreturn]] void exitWithBadInput(const std::string& line);

}  // namespace platform::runner

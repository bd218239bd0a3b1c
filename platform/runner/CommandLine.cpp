/*
 * Turns the argument list into a CommandLine in one pass from left to right. Options fill their
 * fields as they are met, and a repeated one overwrites the earlier value. The app folder is
 * accepted only as the very last argument. Help and the first bad argument end the process on the
 * spot, so a caller that gets a result back holds a non-empty folder and a run time that is either
 * 0 (not given) or within its range.
 */
#include "platform/runner/CommandLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::runner {
namespace {

// The longest run: 2^32 - 1 milliseconds, about 49 days.
constexpr double kMaximumRunFor = 4294967;

constexpr const char* kUsage =
    "Usage: vindara [OPTIONS] APP_FOLDER\n"
    "Runs the web application in APP_FOLDER (config.json, www/, optional Info.json and strings/).\n"
    "\n"
    "Options:\n"
    "  --device FILE        simulated device profile (JSON); a phone profile is built in\n"
    "  --control PATH       listen for control commands on a local socket at PATH\n"
    "  --screenshot FILE    write a PNG of the window once the start page has loaded\n"
    "  --exit-after-load    quit once the start page has loaded (after the screenshot)\n"
    "  --run-for SECONDS    quit after SECONDS (above 0, at most 4294967)\n"
    "  --help               show this text\n";

}  // namespace

void exitWithBadInput(const std::string& line) {
  fprintf(stderr, "vindara: %s\n", line.c_str());
  exit(2);
}

CommandLine parseCommandLine(int argc, char** argv) {
  CommandLine o;
  std::vector<std::string> args(argv + 1, argv + argc);
  // Takes the next argument whatever it looks like, so "--device --control" makes "--control" the
  // device path, and moves the loop's index past it.
  auto value = [&](size_t& i, const std::string& option) {
    if (i + 1 >= args.size()) exitWithBadInput("option " + option + " needs a value");
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      exit(0);
    } else if (a == "--device") {
      o.devicePath = value(i, a);
    } else if (a == "--control") {
      o.controlPath = value(i, a);
    } else if (a == "--screenshot") {
      o.screenshotPath = value(i, a);
    } else if (a == "--exit-after-load") {
      o.exitAfterLoad = true;
    } else if (a == "--run-for") {
      std::string v = value(i, a);
      char* end = nullptr;
      // strtod leaves end at the first character it did not use: "1.5" stops at the terminator and
      // passes, "5s" stops at the "s" and is refused, and an empty value stops where it began.
      o.runFor = std::strtod(v.c_str(), &end);
      // Not-a-number and infinity (also a number too large to hold) are no duration; the timer
      // counts milliseconds in 32 bits.
      if (end == v.c_str() || *end != '\0' || !std::isfinite(o.runFor) || o.runFor <= 0 || o.runFor > kMaximumRunFor) {
        exitWithBadInput("option --run-for needs a number of seconds above 0 and at most " +
                         std::to_string(static_cast<long>(kMaximumRunFor)) + ", not '" + v + "'");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this branch and counts as a folder name.
      exitWithBadInput("unknown option '" + a + "' (see --help)");
    } else if (i + 1 == args.size()) {
      o.appFolder = a;
    } else {
      // Also reached when options follow the folder: "app --help" stops at "app" before the help
      // option is seen.
      exitWithBadInput("unexpected argument '" + a + "': the app folder comes last (see --help)");
    }
  }
  if (o.appFolder.empty()) exitWithBadInput("no app folder given (see --help)");
  return o;
}

}  // namespace platform::runner

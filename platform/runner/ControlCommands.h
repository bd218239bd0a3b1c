// The control channel's commands, in one table. The channel runs each line through it, its
// answer to an unknown command lists it, and `vindara-ctl --help` and the README's command table
// are written from it: a new command is one entry in ControlCommands.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform::runner {

struct ControlCommand {
  std::string name;       // the first word of the line: "radio"
  std::string arguments;  // as the help shows them: "<technology>", "<id> <index> [text]"; "" for none
  std::string help;       // one line: what the command does
  size_t minArguments = 0;
  size_t maxArguments = 0;
  // The last argument is the rest of the line, spaces included (a text to type).
  bool lastTakesRest = false;
  // Runs on the main thread with the words after the name; answers "ok", "ok <json>" or
  // "error <reason>" (see ok() and error() below).
  std::function<std::string(const std::vector<std::string>& arguments)> run;
};

// Every command, in the order the help lists them.
const std::vector<ControlCommand>& controlCommands();

// Runs one command line and returns its answer line (without the newline): one line whatever the
// command answered, its control characters written escaped.
std::string runControlCommand(const std::string& line);

// "  radio <technology>   changes ..." lines, one per command, for `vindara-ctl --help`.
std::string controlCommandsHelp();
// The rows of the README's command table, one "| `name arguments` | help |" line per command.
std::string controlCommandsMarkdownRows();

// Answer lines.
inline std::string ok() { return "ok"; }
inline std::string ok(const std::string& json) { return "ok " + json; }
// The reason may hold the client's text (a command, a file name) with control characters:
// runControlCommand writes them escaped, as in every answer.
inline std::string error(const std::string& reason) { return "error " + reason; }

}  // namespace platform::runner

// The program's log: free-text lines through GLib structured logging (domain "vindara"),
// written to standard error one line each.
#pragma once

#include <functional>
#include <string>

namespace platform::foundation {

// printf-style: Log("Gave lock %ld", token). Control characters in the text are written escaped
// ("\n" as the two characters \ and n), so every call is one line.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogText(const std::string& line);

// `text` with its control characters written escaped, so that it stays on one line: line feed,
// carriage return and tab as \n, \r and \t, every other one (DEL included) as \xNN.
std::string withControlCharactersEscaped(const std::string& text);

// Installs the writer that prints our lines as they stand. Called once at start-up.
void installLogWriter();

// Tests and tools can watch every line that the program logs (called on the logging thread; an
// observer must not log). Returns a handle for removeLogObserver, which waits for a delivery under way.
int addLogObserver(std::function<void(const std::string&)> observer);
void removeLogObserver(int handle);

}  // namespace platform::foundation

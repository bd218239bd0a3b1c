/*
 * Turns each log call into one line on standard error and passes that line to the registered
 * observers. Formatted text goes through LogText, which makes sure the writer is installed,
 * escapes control characters and emits a structured GLib message. GLib then calls the writer,
 * which prints lines of our domain and notifies the observers, and leaves other domains to GLib's
 * default writer.
 */
#include "platform/foundation/Log.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/glib/GRef.h"

namespace platform::foundation {
namespace {

constexpr const char* kDomain = "vindara";

// Held while observers run, so that removing an observer waits for a delivery under way.
std::recursive_mutex& observersMutex() {
  static std::recursive_mutex m;
  return m;
}
std::map<int, std::function<void(const std::string&)>>& observers() {
  static std::map<int, std::function<void(const std::string&)>> o;
  return o;
}

void notifyObservers(const std::string& line) {
  std::lock_guard<std::recursive_mutex> lock(observersMutex());
  // The mutex is recursive, so an observer may add or remove observers during delivery; looping
  // over a copy keeps the iteration valid. One removed in mid-loop by another observer still gets
  // this line.
  auto copy = observers();
  for (auto& [handle, fn] : copy) fn(line);
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < n; ++i) {
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
  }
  if (g_strcmp0(domain, kDomain) == 0 && message) {
    // One line each, exactly as the program wrote it.
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    notifyObservers(message);
    return G_LOG_WRITER_HANDLED;
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

}  // namespace

std::string withControlCharactersEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and be
  // escaped as control characters. Escape, 0x1b, becomes the four characters \x1b.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void installLogWriter() {
  static std::once_flag once;
  // GLib allows the writer function to be set only once per process.
  std::call_once(once, [] { g_log_set_writer_func(writer, nullptr, nullptr); });
}

void LogText(const std::string& line) {
  installLogWriter();
  // The text goes in as an argument to "%s", so percent signs in it are not read as formats.
  g_log_structured(kDomain, G_LOG_LEVEL_MESSAGE, "MESSAGE", "%s", withControlCharactersEscaped(line).c_str());
}

void Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  glib::GCharPtr text(g_strdup_vprintf(format, args));
  va_end(args);
  LogText(text.get());
}

int addLogObserver(std::function<void(const std::string&)> observer) {
  static int next = 0;
  std::lock_guard<std::recursive_mutex> lock(observersMutex());
  // Handles start at 1 and are not reused; the lock guards the counter as well as the map.
  observers()[++next] = std::move(observer);
  return next;
}

void removeLogObserver(int handle) {
  std::lock_guard<std::recursive_mutex> lock(observersMutex());
  observers().erase(handle);
}

}  // namespace platform::foundation

/*
 * Cuts fuzz input into lines and page arguments, gives file-reading parsers a folder on disk, and
 * ends the process when a check breaks. Failures to create the folder or write a file also go
 * through `fail`, so they stop the run as findings do.
 */
#include "fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fuzzsupport {
namespace {

// Findings go to the standard error the process started with: fuzz.sh has libFuzzer close the
// program's own standard error (-close_fd_mask=2), which the log lines would fill.
const int gReportFd = dup(STDERR_FILENO);

}  // namespace

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // `<=` keeps the empty piece after a final newline: "a\n" gives "a" and "", and an empty text
  // gives one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

nlohmann::json argument(const std::string& line) {
  if (line.empty() || line[0] != '@') return line;
  // Parsing without exceptions marks bad text as discarded: "@5" gives the number 5, "@{" gives
  // null.
  auto value = nlohmann::json::parse(line.begin() + 1, line.end(), nullptr, false);
  return value.is_discarded() ? nlohmann::json() : value;
}

const std::string& scratchFolder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vindara-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) fail("cannot create a scratch folder under " + pattern);
    static std::string removeAtExit;
    // Constructed before the handler is registered, so it is still alive when the handler runs.
    // abort() skips exit handlers, so after a finding the folder stays.
    removeAtExit = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return pattern;
  }();
  return folder;
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail("cannot write " + path);
}

void fail(const std::string& what) {
  dprintf(gReportFd >= 0 ? gReportFd : STDERR_FILENO, "FINDING: %s\n", what.c_str());
  std::abort();
}

bool isOneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

}  // namespace fuzzsupport

/*
 * Makes the application's temporary folder on first use, remembers its path, and removes it on
 * request. The mutex covers both operations, so threads asking at the same time get the same
 * folder.
 */
#include "platform/foundation/TemporaryDirectory.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace platform::foundation {
namespace {

std::mutex gMutex;
std::string gPath;

}  // namespace

std::string NSTemporaryDirectory() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gPath.empty()) return gPath;
  std::string base = std::string(g_get_user_runtime_dir()) + "/vindara";
  g_mkdir_with_parents(base.c_str(), 0700);
  std::string name = base + "/" + Bundle::mainBundle().bundleIdentifier() + "-XXXXXX";
  // Replaces the X characters in `name` in place. On failure gPath stays empty, so the next call
  // tries again.
  if (g_mkdtemp_full(name.data(), 0700)) {
    gPath = name;
  } else {
    Log("ERROR: no temporary directory could be made below %s", base.c_str());
  }
  return gPath;
}

void removeTemporaryDirectory() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gPath.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(gPath, ec);
  if (ec) Log("ERROR: the temporary directory %s could not be emptied: %s", gPath.c_str(), ec.message().c_str());
  // Forgotten even when removal failed, so later use starts a new folder.
  gPath.clear();
}

}  // namespace platform::foundation

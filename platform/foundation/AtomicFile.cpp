/*
 * Writes a file by handing the work to GLib, with read and write rights for the owner alone, and
 * turns a GError into a text.
 */
#include "platform/foundation/AtomicFile.h"

#include <glib.h>

#include "platform/glib/GRef.h"

namespace platform::foundation {

bool writeFileAtomically(const std::string& path, const std::string& contents, std::string* error) {
  GError* raw = nullptr;
  // CONSISTENT: temporary file and rename; DURABLE: synced before the rename.
  auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (g_file_set_contents_full(path.c_str(), contents.data(), static_cast<gssize>(contents.size()), flags, 0600,
                               &raw)) {
    return true;
  }
  glib::GErrorPtr owned(raw);
  // error may be null for callers that need no reason.
  if (error) *error = owned ? owned->message : "unknown error";
  return false;
}

}  // namespace platform::foundation

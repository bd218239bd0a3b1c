// Whole-or-nothing file writes for the stores that outlive the program.
#pragma once

#include <string>

namespace platform::foundation {

// Replaces the file at `path` with `contents`, owner-only: the text goes to a temporary file in
// the same folder, which is synced to disk and then renamed over `path`, so a crash at any moment
// leaves either the old file or the new one. Returns false with a reason when it cannot.
bool writeFileAtomically(const std::string& path, const std::string& contents, std::string* error);

}  // namespace platform::foundation

// The GLib handles of platform/glib/GRef.h, and the rule that everything else releases GLib,
// GObject, GStreamer, libsecret and cairo values only through them; the rule that values handed
// to C callbacks go through platform/glib/Closure.h.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/glib/GRef.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::glib;

int refCount(gpointer object) { return static_cast<int>(G_OBJECT(object)->ref_count); }

TEST(GRef, HoldsExactlyOneReferenceThroughCopiesMovesAndFloatingObjects) {
  // A floating object (a fresh GInitiallyUnowned) is sunk, not referenced twice.
  auto floating = GRef<GInitiallyUnowned>::adopt(G_INITIALLY_UNOWNED(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr)));
  EXPECT_FALSE(g_object_is_floating(floating.get()));
  EXPECT_EQ(refCount(floating.get()), 1);

  auto owned = GRef<GObject>::adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  GObject* raw = owned.get();
  {
    GRef<GObject> copy = owned;
    EXPECT_EQ(refCount(raw), 2);
    GRef<GObject> moved = std::move(copy);
    EXPECT_EQ(refCount(raw), 2);
    EXPECT_FALSE(copy);
    auto borrowed = GRef<GObject>::ref(raw);
    EXPECT_EQ(refCount(raw), 3);
  }
  EXPECT_EQ(refCount(raw), 1);

  // A shared handle of a header that cannot name GLib drops its reference with the last owner.
  auto shared = refShared(raw);
  EXPECT_EQ(refCount(raw), 2);
  shared.reset();
  EXPECT_EQ(refCount(raw), 1);

  GObject* released = owned.release();
  EXPECT_FALSE(owned);
  EXPECT_EQ(refCount(released), 1);
  auto again = GRef<GObject>::adopt(released);
  EXPECT_EQ(refCount(released), 1);
}

TEST(GErrorPtr, FreesWhatItReceivesAndStartsEmptyForEachCall) {
  GErrorPtr error;
  EXPECT_EQ(error.message("none"), "none");
  char* contents = nullptr;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/first", &contents, nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, G_FILE_ERROR);
  // A second call may only set an empty error: out() frees the first.
  EXPECT_FALSE(g_file_get_contents("/nonexistent/second", &contents, nullptr, error.out()));
  EXPECT_NE(error.message().find("second"), std::string::npos);
}

// Calls that release a GLib, GObject, GStreamer, libsecret, libsoup, WebKit or cairo value.
const std::regex kReleaseCall(R"(\b(g_free|g_strfreev|g_clear_\w+|g_\w+_(unref|free|free_full)|gst_\w+_unref|)"
                              R"((secret|soup|webkit|jsc)_\w+_(unref|free)|cairo_\w*destroy)\s*\()");

const std::regex kStringLiteral(R"("([^"\\]|\\.)*")");

// The lines of the C and C++ files below `folders` of the source tree, all but `exempt`, whose
// code (the line without its string literals and comment) matches `pattern`, as "file:line: text".
std::vector<std::string> codeLinesMatching(std::initializer_list<const char*> folders, const std::regex& pattern,
                                           const char* exempt) {
  const fs::path root = VINDARA_SOURCE_DIR;
  std::vector<std::string> found;
  for (const char* folder : folders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      std::string ext = path.extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c") || path == root / exempt) continue;
      std::ifstream in(path);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        // The code of the line: no string literal, no comment.
        std::string code = std::regex_replace(line, kStringLiteral, "\"\"");
        code = code.substr(0, code.find("//"));
        if (std::regex_search(code, pattern)) {
          found.push_back(fs::relative(path, root).string() + ":" + std::to_string(number) + ": " + line);
        }
      }
    }
  }
  return found;
}

std::string listed(const std::vector<std::string>& lines) {
  std::string report;
  for (const auto& line : lines) report += "\n  " + line;
  return report;
}

TEST(GRef, NoFileOutsideTheHandlesReleasesGLibValuesByHand) {
  auto offenders = codeLinesMatching({"app", "web", "services", "platform", "tools", "tests", "bench", "fuzz"},
                                     kReleaseCall, "platform/glib/GRef.h");
  EXPECT_TRUE(offenders.empty()) << "Hold these through platform/glib/GRef.h (GRef, GUnique, GErrorPtr, ...) or "
                                    "g_autoptr instead of releasing them by hand:"
                                 << listed(offenders);
}

// The scan itself finds what it must.
TEST(GRef, TheScanRecognisesEachKindOfRelease) {
  for (const char* line : {"g_object_unref(x);", "  g_free (text);", "g_clear_error(&e);", "g_slist_free_full(l, f);",
                           "gst_caps_unref(caps);", "secret_value_unref(v);", "soup_cookie_free(c);",
                           "cairo_surface_destroy(s);", "webkit_feature_list_unref(f);", "g_strfreev(v);"}) {
    EXPECT_TRUE(std::regex_search(line, kReleaseCall)) << line;
  }
  for (const char* line : {"GUnique<GBytes, g_bytes_unref> b;", "g_hash_table_new_full(h, e, g_free, g_free);",
                           "gtk_widget_destroy(w);", "g_source_destroy(s);", "g_bytes_unref_to_data(b, &n);"}) {
    EXPECT_FALSE(std::regex_search(line, kReleaseCall)) << line;
  }
}

// A value handed to a C callback and deleted by hand when the callback is done with it.
const std::regex kHandDelete(R"(\bdelete\s*(\[\s*\])?\s*(static_cast|reinterpret_cast)\s*<)");

TEST(Closure, NoFileOutsideTheHelperDeletesCallbackDataByHand) {
  auto offenders = codeLinesMatching({"app", "web", "services", "platform"}, kHandDelete, "platform/glib/Closure.h");
  EXPECT_TRUE(offenders.empty()) << "Hand these values to their C callbacks through platform/glib/Closure.h (box, "
                                    "onceAsync, connectClosure) instead of deleting them by hand:"
                                 << listed(offenders);
}

TEST(Closure, TheScanRecognisesEachHandWrittenDelete) {
  for (const char* line :
       {"delete static_cast<Link*>(data);", "[](gpointer p) { delete static_cast<std::string*>(p); }",
        "delete  static_cast <T*>(p);", "delete reinterpret_cast<Hold*>(data);", "delete[] static_cast<char*>(p);"}) {
    EXPECT_TRUE(std::regex_search(line, kHandDelete)) << line;
  }
  for (const char* line : {"auto* link = static_cast<Link*>(data);", "Widget(const Widget&) = delete;",
                           "undelete static_cast<T*>(p);", "std::unique_ptr<F> once(&Boxed<F>::from(p));"}) {
    EXPECT_FALSE(std::regex_search(line, kHandDelete)) << line;
  }
}

}  // namespace

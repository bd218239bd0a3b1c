// Web-process extension of the program, loaded into every web-content process of the
// program's process pool. It keeps file pages inside the folders they were granted: a file
// request whose real path (symbolic links and ".." resolved) lies outside every granted folder
// is refused. It also hands the page's console messages to the program, and large bridge answers
// from the program to the page's script.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/glib/GRef.h"

namespace {

std::set<std::string> gGranted;

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer)) return buffer;
  return {};
}

bool insideGranted(const std::string& real) {
  for (const auto& folder : gGranted) {
    if (folder.empty() || folder[0] != '/') continue;
    if (real == folder) return true;
    std::string prefix = folder == "/" ? folder : folder + "/";
    if (real.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool allowedFile(const char* uri) {
  // The file's address without its query and fragment.
  std::string address(uri);
  address = address.substr(0, address.find_first_of("?#"));
  platform::glib::GCharPtr path(g_filename_from_uri(address.c_str(), nullptr, nullptr));
  if (!path) return false;
  std::string p(path.get());
  std::string real = realPath(p);
  if (real.empty()) {
    // A file that does not exist: judged by its folder, so that a missing page fails as missing.
    real = realPath(platform::glib::GCharPtr(g_path_get_dirname(p.c_str())).get());
    if (real.empty()) return false;
  }
  return insideGranted(real);
}

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  if (allowedFile(uri)) return FALSE;
  fprintf(stderr, "Refused a file request outside the app's folder: %s\n", uri);
  return TRUE;  // cancels the request
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void onConsoleMessage(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  std::string text = webkit_console_message_get_text(message);
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new("vindara.console", g_variant_new_string(text.c_str())), nullptr, nullptr, nullptr);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// One "vindara.answer" message's bytes: the callback arguments' JSON text and the byte lists'
// bytes, read from the sealed memory file the message carries or from the message itself.
class AnswerBytes {
 public:
  explicit AnswerBytes(WebKitUserMessage* message) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params) return;
    if (g_variant_is_of_type(params, G_VARIANT_TYPE("(tat)"))) {
      mapFile(message, params);
    } else if (g_variant_is_of_type(params, G_VARIANT_TYPE("(saay)"))) {
      platform::glib::GVariantPtr textValue(g_variant_get_child_value(params, 0));
      platform::glib::GVariantPtr partList(g_variant_get_child_value(params, 1));
      text_ = g_variant_get_string(textValue.get(), nullptr);
      for (gsize i = 0, n = g_variant_n_children(partList.get()); i < n; ++i) {
        platform::glib::GVariantPtr part(g_variant_get_child_value(partList.get(), i));
        gsize length = 0;
        const void* bytes = g_variant_get_fixed_array(part.get(), &length, 1);
        parts_.push_back({static_cast<const uint8_t*>(bytes), length});
      }
      values_.push_back(std::move(textValue));
      values_.push_back(std::move(partList));
    }
  }
  ~AnswerBytes() {
    if (mapping_) munmap(mapping_, mappedSize_);
  }
  AnswerBytes(const AnswerBytes&) = delete;
  AnswerBytes& operator=(const AnswerBytes&) = delete;

  // The JSON text, or null when the message is not a well-formed answer.
  const char* text() const { return text_; }
  struct Part {
    const uint8_t* data;
    size_t size;
  };
  const std::vector<Part>& parts() const { return parts_; }

 private:
  // The file holds the text, a NUL and the parts, exactly; it is sealed, so that it can be
  // neither changed nor shortened while it is mapped.
  void mapFile(WebKitUserMessage* message, GVariant* params) {
    GUnixFDList* files = webkit_user_message_get_fd_list(message);
    if (!files || g_unix_fd_list_get_length(files) != 1) return;
    guint64 textLength = 0;
    GVariant* lengthList = nullptr;
    g_variant_get(params, "(t@at)", &textLength, &lengthList);
    platform::glib::GVariantPtr lengths(lengthList);
    gsize count = 0;
    const auto* partLengths =
        static_cast<const guint64*>(g_variant_get_fixed_array(lengths.get(), &count, sizeof(guint64)));
    guint64 total = textLength + 1;
    if (total == 0) return;
    for (gsize i = 0; i < count; ++i) {
      if (partLengths[i] > G_MAXUINT64 - total) return;
      total += partLengths[i];
    }
    int fd = g_unix_fd_list_get(files, 0, nullptr);
    if (fd < 0) return;
    struct stat status {};
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_WRITE;
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals || fstat(fd, &status) != 0 || status.st_size < 0 ||
        static_cast<guint64>(status.st_size) != total || total > SIZE_MAX) {
      close(fd);
      return;
    }
    void* mapping = mmap(nullptr, total, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapping == MAP_FAILED) return;
    mapping_ = mapping;
    mappedSize_ = total;
    const auto* bytes = static_cast<const uint8_t*>(mapping);
    if (bytes[textLength] != 0) return;
    text_ = reinterpret_cast<const char*>(bytes);
    const uint8_t* next = bytes + textLength + 1;
    for (gsize i = 0; i < count; ++i) {
      parts_.push_back({next, static_cast<size_t>(partLengths[i])});
      next += partLengths[i];
    }
  }

  const char* text_ = nullptr;
  std::vector<Part> parts_;
  std::vector<platform::glib::GVariantPtr> values_;
  void* mapping_ = nullptr;
  size_t mappedSize_ = 0;
};

// "vindara.answer": the JSON list of one answer's callback arguments [callbackId, status, message,
// keepCallback], parsed straight into the main frame's values, and the bytes of the byte lists and
// texts it refers to as {"vdrType": "ByteList", "part": N} and {"vdrType": "Text", "part": N},
// each made a Uint8Array; both are handed to the bridge's page side, which gives the callback what
// its script would have.
gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "vindara.answer") != 0) return FALSE;
  AnswerBytes answer(message);
  if (!answer.text()) return TRUE;
  using platform::glib::GRef;
  // The page's main frame, where the bridge's page side lives (its only way here for now).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto context = GRef<JSCContext>::adopt(webkit_frame_get_js_context(webkit_web_page_get_main_frame(page)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!context) return TRUE;
  auto bridge = GRef<JSCValue>::adopt(jsc_context_get_value(context.get(), "vindara"));
  if (bridge && jsc_value_is_object(bridge.get())) {
    auto arguments = GRef<JSCValue>::adopt(jsc_value_new_from_json(context.get(), answer.text()));
    auto parts = GRef<JSCValue>::adopt(jsc_value_new_array(context.get(), G_TYPE_NONE));
    for (size_t i = 0; i < answer.parts().size(); ++i) {
      const auto& part = answer.parts()[i];
      auto array = GRef<JSCValue>::adopt(jsc_value_new_typed_array(context.get(), JSC_TYPED_ARRAY_UINT8, part.size));
      if (part.size) memcpy(jsc_value_typed_array_get_data(array.get(), nullptr), part.data, part.size);
      jsc_value_object_set_property_at_index(parts.get(), static_cast<guint>(i), array.get());
    }
    if (arguments && jsc_value_is_array(arguments.get())) {
      GRef<JSCValue>::adopt(jsc_value_object_invoke_method(bridge.get(), "nativeCallbackParts", JSC_TYPE_VALUE,
                                                           arguments.get(), JSC_TYPE_VALUE, parts.get(), G_TYPE_NONE));
    }
  }
  jsc_context_clear_exception(context.get());
  return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(onConsoleMessage), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
}

gboolean onUserMessage(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "vindara.grant-read-access") != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING))
    gGranted.insert(g_variant_get_string(params, nullptr));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  GVariant* grants = const_cast<GVariant*>(data);
  if (grants && g_variant_is_of_type(grants, G_VARIANT_TYPE("as"))) {
    GVariantIter iter;
    const char* folder;
    g_variant_iter_init(&iter, grants);
    while (g_variant_iter_next(&iter, "&s", &folder)) gGranted.insert(folder);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(onUserMessage), nullptr);
}

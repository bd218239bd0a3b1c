/*
 * Builds and drives a WebKitGTK view: it fills in missing configuration, starts loads, runs
 * scripts, sends messages to the page and takes snapshots. Loads return at once with a Navigation
 * from `load_`; the signal handlers connected in the constructor later move that same state on and
 * tell the delegates. Script results and snapshots likewise arrive later, through one-time
 * callbacks. Preference changes reach the live view through an observer that holds it weakly.
 * Calls that start work assert the main thread, reload and the three other loads included.
 */
#include "platform/webkit/WebView.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/glib/Closure.h"
#include "platform/glib/GRef.h"
#include "platform/webkit/ProcessPool.h"
#include "platform/webkit/ValueConversion.h"
#include "platform/webkit/WebViewSettings.h"

namespace platform::webkit {

namespace {

// Counts constructions and is not lowered by the destructor, so it tells how many views were made,
// not how many are alive.
std::atomic<int> gInstances{0};
bool gMessageFiles = true;

// write() may take fewer bytes than asked or be interrupted by a signal, so this loops until
// nothing is left. An interrupted call is repeated; any other error, or a write of zero bytes,
// gives false. Empty input succeeds without a call.
bool writeAll(int fd, const void* data, size_t size) {
  auto* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A sealed memory file holding `text`, a NUL, then each part: it travels as a descriptor, so the
// bytes are neither copied into the message nor mapped here (write() fills the file's pages), and
// the web process maps them once. -1 when the file cannot be made.
int sealedMessageFile(const std::string& text, const std::vector<std::vector<uint8_t>>& parts) {
  // MFD_ALLOW_SEALING is required here: without it the file starts out sealed against further
  // seals and the fcntl() below fails.
  int fd = memfd_create("vindara-message", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  bool written = writeAll(fd, text.c_str(), text.size() + 1);
  for (const auto& part : parts) written = written && writeAll(fd, part.data(), part.size());
  // The seals come after the last write because they fix both size and content; F_SEAL_SEAL then
  // fixes the set of seals itself. A failed write or seal closes the descriptor, so the caller
  // owns one only when the result is not -1.
  if (!written || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// No shared_ptr owns the object yet, so shared_from_this() cannot work here; whatever needs a weak
// pointer to the view is set up in create().
WebView::WebView(WebKitWebView* view, ui::Rect frame, std::shared_ptr<WebViewConfiguration> configuration)
    : ui::View(GTK_WIDGET(view), frame), configuration_(std::move(configuration)) {
  // WebKit draws an opaque white background until the view is told otherwise.
  ui::View::setBackgroundColor(ui::Color::whiteColor());
  ++gInstances;
  connectSignals();
}

WebView::~WebView() {
  // The handlers hold a raw `this`, so they must go before the object does. The widget is still
  // reachable here because the base class is destroyed after this body.
  disconnectSignals();
  configuration_->preferences().setObserver(nullptr);
}

// The process pool and content controller must be in place before g_object_new, since WebKit takes
// the context and the content manager only at construction. Defaults are written into the caller's
// configuration object, where the caller can see them afterwards.
std::shared_ptr<WebView> WebView::create(ui::Rect frame, std::shared_ptr<WebViewConfiguration> configuration) {
  VDR_ASSERT_MAIN_THREAD();
  if (!configuration) configuration = std::make_shared<WebViewConfiguration>();
  if (!configuration->processPool()) configuration->setProcessPool(ProcessPool::defaultPool());
  if (!configuration->userContentController()) {
    configuration->setUserContentController(std::make_shared<UserContentController>());
  }
  auto settings = newWebViewSettings();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", configuration->processPool()->context(), "user-content-manager",
                   configuration->userContentController()->manager(), "settings", settings.get(), nullptr));
  auto webView = std::shared_ptr<WebView>(new WebView(view, frame, configuration));
  configuration->userContentController()->setWebView(webView);
  webView->applyConfiguration();
  std::weak_ptr<WebView> weak = webView;
  // A weak pointer, because the view owns the configuration: a strong one in the observer would
  // keep the view alive for as long as the observer is set.
  configuration->preferences().setObserver([weak] {
    if (auto v = weak.lock()) v->applyConfiguration();
  });
  return webView;
}

HTTPCookieStore WebView::httpCookieStore() const {
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(webKitWebView());
  return HTTPCookieStore(webkit_website_data_manager_get_cookie_manager(data));
}

WebKitWebView* WebView::webKitWebView() const { return WEBKIT_WEB_VIEW(gtkWidget()); }

void WebView::applyConfiguration() {
  // Writes into the settings object the view already uses, so a changed preference takes effect
  // without a new view.
  applyConfigurationToSettings(*configuration_, webkit_web_view_get_settings(webKitWebView()));
}

Navigation WebView::loadRequest(const foundation::URLRequest& request) {
  VDR_ASSERT_MAIN_THREAD();
  load_.requested();
  auto r = glib::GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(request.url.absoluteString().c_str()));
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r.get())) {
    for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The navigation is taken before the engine is asked to load, so that the state is ready when
  // the load signals arrive.
  Navigation navigation = load_.next();
  webkit_web_view_load_request(webKitWebView(), r.get());
  // The request's time-out: a load that has not received its page by then is stopped and fails.
  if (request.timeoutInterval > 0) {
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    // The timer is not cancelled when the load ends; instead it carries its navigation, and
    // timeOut() decides whether that one is still to be stopped. Stopping makes WebKit emit
    // "load-failed", where the handler reports a time-out in place of the cancellation. An
    // interval of 0 or less sets no timer.
    foundation::DispatchQueue::main().asyncAfter(request.timeoutInterval, [weak, navigation] {
      auto self = weak.lock();
      if (self && self->load_.timeOut(navigation)) self->stopLoading();
    });
  }
  return navigation;
}

Navigation WebView::loadFileURLAllowingReadAccessToURL(const foundation::URL& url,
                                                       const foundation::URL& readAccessURL) {
  VDR_ASSERT_MAIN_THREAD();
  load_.requested();
  // Granted before the load starts, so that the page's first file is already in scope. The grant
  // goes to the process pool, not to this view alone.
  configuration_->processPool()->grantReadAccess(readAccessURL.fileSystemPath());
  Navigation navigation = load_.next();
  webkit_web_view_load_uri(webKitWebView(), url.absoluteString().c_str());
  return navigation;
}

Navigation WebView::loadHTMLStringBaseURL(const std::string& html, const std::optional<foundation::URL>& baseURL) {
  VDR_ASSERT_MAIN_THREAD();
  load_.requested();
  Navigation navigation = load_.next();
  webkit_web_view_load_html(webKitWebView(), html.c_str(), baseURL ? baseURL->absoluteString().c_str() : nullptr);
  return navigation;
}

Navigation WebView::reload() {
  VDR_ASSERT_MAIN_THREAD();
  Navigation navigation = load_.next();
  webkit_web_view_reload(webKitWebView());
  return navigation;
}

void WebView::stopLoading() { webkit_web_view_stop_loading(webKitWebView()); }

std::optional<foundation::URL> WebView::URL() const {
  const char* uri = webkit_web_view_get_uri(webKitWebView());
  if (!uri || !*uri) return std::nullopt;
  return foundation::URL::URLWithString(uri);
}

std::optional<std::string> WebView::title() const {
  // The address, not the title, tells whether there is a page: WebKit may give a null title in
  // both cases, and only a loaded page turns it into "".
  const char* uri = webkit_web_view_get_uri(webKitWebView());
  if (!uri || !*uri) return std::nullopt;
  const char* t = webkit_web_view_get_title(webKitWebView());
  return std::string(t ? t : "");
}

bool WebView::isLoading() const { return webkit_web_view_is_loading(webKitWebView()); }

void WebView::evaluateJavaScript(const std::string& script, std::function<void(const ScriptResult&)> completion) {
  VDR_ASSERT_MAIN_THREAD();
  // The completion runs later from the main loop, and may be empty. On failure the value is null
  // and the error set, which scriptResultFrom() checks first.
  auto call = glib::onceAsync([done = std::move(completion)](GObject* source, GAsyncResult* result) {
    glib::GErrorPtr error;
    auto value = glib::GRef<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    ScriptResult r = scriptResultFrom(value.get(), error.get());
    if (done) done(r);
  });
  // The first null is the script world: the script runs in the page's own world and sees its
  // globals. The length is passed explicitly, so the text is not measured by its end.
  webkit_web_view_evaluate_javascript(webKitWebView(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, call.callback, call.data);
}

void WebView::sendMessageToPage(const std::string& name, std::string text, std::vector<std::vector<uint8_t>> parts) {
  VDR_ASSERT_MAIN_THREAD();
  // A NUL ends the text in both forms of the message, so one inside would cut it short. Such a
  // message is dropped with a log line; the caller gets no other sign.
  if (memchr(text.data(), '\0', text.size())) {
    foundation::Log("A message to the page holds a NUL character; not sent");
    return;
  }
  if (int fd = gMessageFiles ? sealedMessageFile(text, parts) : -1; fd >= 0) {
    // The receiver finds the parts by these lengths. Text "hi" with parts of 3 and 4 bytes makes a
    // 10-byte file and the parameters (2, [3, 4]): the text is at 0, its NUL at 2, the parts at 3
    // and 6.
    std::vector<guint64> lengths;
    for (const auto& part : parts) lengths.push_back(part.size());
    GVariant* children[] = {
        g_variant_new_uint64(text.size()),
        g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, lengths.data(), lengths.size(), sizeof(guint64))};
    // The list takes the descriptor over.
    auto files = glib::GRef<GUnixFDList>::adopt(g_unix_fd_list_new_from_array(&fd, 1));
    // The file now holds the bytes, so the copies in memory are released before sending. The sizes
    // above had to be read first.
    text = {};
    parts = {};
    webkit_web_view_send_message_to_page(
        webKitWebView(),
        webkit_user_message_new_with_fd_list(name.c_str(), g_variant_new_tuple(children, 2), files.get()), nullptr,
        nullptr, nullptr);
    return;
  }
  // Without a memory file the bytes travel inside the message.
  auto ownedText = glib::box(std::move(text));
  // The variant borrows the boxed string and calls its destroy function when it is freed. The
  // pointer is taken after boxing because a short string keeps its characters inside the object,
  // and moving it changes their address. The extra byte is the NUL that ends a serialized string.
  GVariant* textValue = g_variant_new_from_data(G_VARIANT_TYPE_STRING, ownedText.value->c_str(),
                                                ownedText.value->size() + 1, TRUE, ownedText.destroy, ownedText.data());
  std::vector<GVariant*> partValues;
  for (auto& part : parts) {
    auto owned = glib::box(std::move(part));
    // Each part is borrowed in the same way, so its box lives until the variant lets go of it.
    partValues.push_back(g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, owned.value->data(), owned.value->size(),
                                                 TRUE, owned.destroy, owned.data()));
  }
  GVariant* children[] = {textValue,
                          g_variant_new_array(G_VARIANT_TYPE_BYTESTRING, partValues.data(), partValues.size())};
  webkit_web_view_send_message_to_page(webKitWebView(),
                                       webkit_user_message_new(name.c_str(), g_variant_new_tuple(children, 2)), nullptr,
                                       nullptr, nullptr);
}

void WebView::setMessageFilesForTesting(bool use) { gMessageFiles = use; }

void WebView::setCustomUserAgent(const std::optional<std::string>& userAgent) {
  customUserAgent_ = userAgent;
  WebKitSettings* s = webkit_web_view_get_settings(webKitWebView());
  // Null returns WebKit to its default user agent. customUserAgent() then gives none, while
  // userAgent() still gives the text the engine uses.
  webkit_settings_set_user_agent(s, userAgent ? userAgent->c_str() : nullptr);
}

std::string WebView::userAgent() const {
  const char* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(webKitWebView()));
  return ua ? ua : "";
}

bool WebView::allowsBackForwardNavigationGestures() const {
  return webkit_settings_get_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(webKitWebView()));
}

void WebView::setAllowsBackForwardNavigationGestures(bool allows) {
  webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(webKitWebView()), allows);
}

void WebView::setOpaque(bool opaque) {
  ui::View::setOpaque(opaque);
  applyBackground();
}

void WebView::setBackgroundColor(ui::Color color) {
  ui::View::setBackgroundColor(color);
  applyBackground();
}

// An opaque view is painted white whatever colour was set: red set on an opaque view is kept by
// the base class and shows once setOpaque(false) is called. Both setters therefore store first and
// then come here.
void WebView::applyBackground() {
  ui::Color c = isOpaque() ? ui::Color::whiteColor() : backgroundColor();
  GdkRGBA rgba{c.red, c.green, c.blue, c.alpha};
  webkit_web_view_set_background_color(webKitWebView(), &rgba);
}

void WebView::addURLObserver(std::function<void()> observer) {
  glib::connectClosure<void(GObject*, GParamSpec*)>(
      webKitWebView(), "notify::uri", [observer = std::move(observer)](GObject*, GParamSpec*) { observer(); });
}

void WebView::snapshotVisibleRegion(std::function<void(_cairo_surface* picture)> done) {
  VDR_ASSERT_MAIN_THREAD();
  auto options = isOpaque() ? WEBKIT_SNAPSHOT_OPTIONS_NONE : WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND;
  auto call = glib::onceAsync([done = std::move(done)](GObject* source, GAsyncResult* result) {
    glib::GErrorPtr error;
    // The picture is destroyed when this callback returns, so `done` has to finish with it during
    // the call. Unlike the completion of evaluateJavaScript(), `done` is not checked and must be
    // callable.
    glib::GUnique<cairo_surface_t, cairo_surface_destroy> picture(
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (error) foundation::Log("The web view gave no picture of its page: %s", error->message);
    done(picture.get());
  });
  webkit_web_view_get_snapshot(webKitWebView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, options, nullptr, call.callback,
                               call.data);
}

// WebKit answers with "web-process-terminated", which reaches the delegate through the same
// handler as a real crash.
void WebView::terminateWebContentProcess() { webkit_web_view_terminate_web_process(webKitWebView()); }

int WebView::instancesCreated() { return gInstances.load(); }

}  // namespace platform::webkit

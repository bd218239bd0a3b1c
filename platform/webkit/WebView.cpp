#include "platform/webkit/WebView.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/glib/GRef.h"
#include "platform/webkit/ProcessPool.h"

namespace platform::webkit {

using foundation::Error;

namespace {

std::atomic<int> gInstances{0};

Error errorFrom(const GError* e) {
  if (!e) return Error{"WebKitError", 0, "Unknown error"};
  std::string text = e->message ? e->message : "";
  // A load that was stopped, or replaced by another navigation, is a cancelled one.
  if (e->domain == WEBKIT_NETWORK_ERROR && e->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return Error{foundation::NSURLErrorDomain, foundation::URLErrorCancelled, text};
  }
  if (e->domain == WEBKIT_POLICY_ERROR && e->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return Error{foundation::WebKitErrorDomain, foundation::WebKitErrorFrameLoadInterruptedByPolicyChange, text};
  }
  return Error{g_quark_to_string(e->domain), e->code, text};
}

// Answers a policy decision exactly once: with the handler's answer, or, should the handler be
// dropped without an answer, by refusing.
struct DecisionGuard {
  glib::GRef<WebKitPolicyDecision> decision;
  bool answered = false;
  explicit DecisionGuard(WebKitPolicyDecision* d) : decision(glib::GRef<WebKitPolicyDecision>::ref(d)) {}
  ~DecisionGuard() {
    if (!answered) webkit_policy_decision_ignore(decision.get());
  }
  bool answer(bool allow) {
    if (answered) return false;
    answered = true;
    if (allow) {
      webkit_policy_decision_use(decision.get());
    } else {
      webkit_policy_decision_ignore(decision.get());
    }
    return true;
  }
};

// Closes a script dialog exactly once, also when its completion is dropped unanswered (the page
// then gets the dialog's default answer).
struct DialogGuard {
  glib::GUnique<WebKitScriptDialog, webkit_script_dialog_unref> dialog;
  bool closed = false;
  explicit DialogGuard(WebKitScriptDialog* d) : dialog(webkit_script_dialog_ref(d)) {}
  ~DialogGuard() { close(); }
  bool close() {
    if (closed) return false;
    closed = true;
    webkit_script_dialog_close(dialog.get());
    return true;
  }
};

NavigationType mapType(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

std::string numberText(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

ScriptResult resultFrom(JSCValue* value, GError* error) {
  ScriptResult r;
  if (error) {
    r.error = errorFrom(error);
    return r;
  }
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return r;
  r.hasValue = true;
  if (jsc_value_is_string(value)) {
    r.isString = true;
    r.description = glib::takeString(jsc_value_to_string(value));
    r.json = r.description;
  } else if (jsc_value_is_number(value)) {
    double d = jsc_value_to_double(value);
    r.description = numberText(d);
    r.json = d;
  } else if (jsc_value_is_boolean(value)) {
    bool b = jsc_value_to_boolean(value);
    r.description = b ? "1" : "0";
    r.json = b;
  } else {
    glib::GCharPtr s(jsc_value_to_json(value, 0));
    r.description = s ? s.get() : "";
    if (s) r.json = foundation::JSONSerialization::readJSON(s.get()).value_or(nullptr);
  }
  return r;
}

glib::GRef<WebKitSettings> newSettings() {
  auto owned = glib::GRef<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = owned.get();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Switched off:
  // - LinkPreconnect: no connection to a link's host before the navigation has been decided;
  // - SharedWorker, ServiceWorkers: script that runs outside every page. Its loads reach the
  //   network process without passing a page, so the web-process extension, which keeps file
  //   pages inside their granted folders, never sees them (and the network process, which reads
  //   file addresses, offers no check of its own). With these off, every load that web content
  //   can start belongs to a page or to a page's dedicated worker and passes the extension.
  static constexpr const char* kSwitchedOff[] = {"LinkPreconnect", "SharedWorker", "ServiceWorkers"};
  glib::GUnique<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    for (const char* off : kSwitchedOff) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), off) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  return owned;
}

}  // namespace

struct WebView::Signals {
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto delegate = self->navigationDelegate();
    if (!delegate) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto url = foundation::URL::URLWithString(webkit_uri_request_get_uri(request));
    if (!url) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    NavigationAction nav{foundation::URLRequest(*url), mapType(webkit_navigation_action_get_navigation_type(action)),
                         std::nullopt};
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) nav.targetFrame = FrameInfo{};
    auto guard = std::make_shared<DecisionGuard>(decision);
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(self->shared_from_this());
    bool mainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    delegate->webViewDecidePolicyForNavigationActionDecisionHandler(
        *self, nav, [guard, weak, mainFrame](NavigationActionPolicy policy) {
          bool allow = policy == NavigationActionPolicy::Allow;
          if (!guard->answer(allow) || allow) return;
          // A load the view was asked for that is refused never starts: tell whoever waits for it.
          auto view = weak.lock();
          if (view && mainFrame && view->awaitingLoad_) {
            view->awaitingLoad_ = false;
            view->notifyLoadObservers(false);
          }
        });
    return TRUE;
  }

  // window.open and links that target a new window: the same decision as any navigation; no
  // new window is ever made.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    auto delegate = self->navigationDelegate();
    if (!delegate) return nullptr;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto url = foundation::URL::URLWithString(webkit_uri_request_get_uri(request));
    if (!url) return nullptr;
    NavigationAction nav{foundation::URLRequest(*url), mapType(webkit_navigation_action_get_navigation_type(action)),
                         std::nullopt};
    delegate->webViewDecidePolicyForNavigationActionDecisionHandler(*self, nav, [](NavigationActionPolicy) {});
    return nullptr;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        self->awaitingLoad_ = false;
        self->current_ = Navigation{++self->nextNavigation_};
        self->committed_ = false;
        self->failed_ = false;
        if (auto d = self->navigationDelegate()) d->webViewDidStartProvisionalNavigation(*self, self->current_);
        break;
      }
      case WEBKIT_LOAD_COMMITTED:
        self->committed_ = true;
        break;
      case WEBKIT_LOAD_FINISHED:
        if (!self->failed_) {
          if (auto d = self->navigationDelegate()) d->webViewDidFinishNavigation(*self, self->current_);
          self->notifyLoadObservers(true);
        }
        break;
      default:
        break;
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    self->failed_ = true;
    Error e = errorFrom(error);
    if (self->timedOut_) {
      self->timedOut_ = false;
      e = Error{foundation::NSURLErrorDomain, foundation::URLErrorTimedOut, "The request timed out."};
    }
    if (auto d = self->navigationDelegate()) {
      if (self->committed_) {
        d->webViewDidFailNavigationWithError(*self, self->current_, e);
      } else {
        d->webViewDidFailProvisionalNavigationWithError(*self, self->current_, e);
      }
    }
    self->notifyLoadObservers(false);
    // The view shows no error page of its own: the delegate decides what follows.
    return TRUE;
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    if (auto d = self->navigationDelegate()) d->webViewWebContentProcessDidTerminate(*self);
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    auto delegate = self->uiDelegate();
    if (!delegate) return FALSE;
    FrameInfo frame;
    std::string message = webkit_script_dialog_get_message(dialog);
    auto guard = std::make_shared<DialogGuard>(dialog);
    auto finish = [guard] { guard->close(); };
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->webViewRunJavaScriptAlertPanelWithMessage(*self, message, frame, [finish] { finish(); });
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->webViewRunJavaScriptConfirmPanelWithMessage(*self, message, frame, [guard](bool ok) {
          if (guard->closed) return;
          webkit_script_dialog_confirm_set_confirmed(guard->dialog.get(), ok);
          guard->close();
        });
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* def = webkit_script_dialog_prompt_get_default_text(dialog);
        std::optional<std::string> defaultText = def ? std::optional<std::string>(def) : std::nullopt;
        delegate->webViewRunJavaScriptTextInputPanelWithPrompt(
            *self, message, defaultText, frame, [guard](std::optional<std::string> text) {
              if (guard->closed) return;
              // Without a text the page's prompt() answers null.
              if (text) webkit_script_dialog_prompt_set_text(guard->dialog.get(), text->c_str());
              guard->close();
            });
        return TRUE;
      }
      default:
        guard->closed = true;  // left to the view's own handling
        return FALSE;
    }
  }

  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), "vindara.console") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
      foundation::Log("console: %s", g_variant_get_string(params, nullptr));
    }
    return TRUE;
  }
};

WebView::WebView(WebKitWebView* view, ui::Rect frame, std::shared_ptr<WebViewConfiguration> configuration)
    : ui::View(GTK_WIDGET(view), frame), configuration_(std::move(configuration)) {
  ++gInstances;
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(Signals::userMessage), this);
}

WebView::~WebView() {
  WebKitWebView* view = webKitWebView();
  g_signal_handlers_disconnect_by_data(view, this);
  configuration_->preferences().setObserver(nullptr);
}

std::shared_ptr<WebView> WebView::create(ui::Rect frame, std::shared_ptr<WebViewConfiguration> configuration) {
  VDR_ASSERT_MAIN_THREAD();
  if (!configuration) configuration = std::make_shared<WebViewConfiguration>();
  if (!configuration->processPool()) configuration->setProcessPool(ProcessPool::defaultPool());
  if (!configuration->userContentController()) {
    configuration->setUserContentController(std::make_shared<UserContentController>());
  }
  auto settings = newSettings();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", configuration->processPool()->context(), "user-content-manager",
                   configuration->userContentController()->manager(), "settings", settings.get(), nullptr));
  auto webView = std::shared_ptr<WebView>(new WebView(view, frame, configuration));
  configuration->userContentController()->setWebView(webView);
  webView->applyConfiguration();
  std::weak_ptr<WebView> weak = webView;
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
  WebKitSettings* s = webkit_web_view_get_settings(webKitWebView());
  const auto& c = *configuration_;
  webkit_settings_set_enable_javascript(s, c.preferences().javaScriptEnabled());
  webkit_settings_set_minimum_font_size(s, static_cast<guint32>(std::max(0.0, c.preferences().minimumFontSize())));
  // File access wider than the page itself only where the web processes keep it in scope.
  bool scoped = c.processPool() && c.processPool()->scopesFileAccess();
  webkit_settings_set_allow_file_access_from_file_urls(s, scoped && c.preferences().allowFileAccessFromFileURLs());
  webkit_settings_set_allow_universal_access_from_file_urls(s, scoped && c.allowUniversalAccessFromFileURLs());
  webkit_settings_set_media_playback_allows_inline(s, c.allowsInlineMediaPlayback());
  webkit_settings_set_media_playback_requires_user_gesture(s, c.mediaPlaybackRequiresUserAction());
}

Navigation WebView::loadRequest(const foundation::URLRequest& request) {
  VDR_ASSERT_MAIN_THREAD();
  awaitingLoad_ = true;
  auto r = glib::GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(request.url.absoluteString().c_str()));
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(r.get())) {
    for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_web_view_load_request(webKitWebView(), r.get());
  Navigation navigation{nextNavigation_ + 1};
  // The request's time-out: a load that has not received its page by then is stopped and fails.
  if (request.timeoutInterval > 0) {
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    foundation::DispatchQueue::main().asyncAfter(request.timeoutInterval, [weak, navigation] {
      auto self = weak.lock();
      if (!self || self->current_.identifier != navigation.identifier || self->committed_ || self->failed_) return;
      self->timedOut_ = true;
      self->stopLoading();
    });
  }
  return navigation;
}

Navigation WebView::loadFileURLAllowingReadAccessToURL(const foundation::URL& url,
                                                       const foundation::URL& readAccessURL) {
  VDR_ASSERT_MAIN_THREAD();
  awaitingLoad_ = true;
  configuration_->processPool()->grantReadAccess(readAccessURL.fileSystemPath());
  webkit_web_view_load_uri(webKitWebView(), url.absoluteString().c_str());
  return Navigation{nextNavigation_ + 1};
}

Navigation WebView::loadHTMLStringBaseURL(const std::string& html, const std::optional<foundation::URL>& baseURL) {
  VDR_ASSERT_MAIN_THREAD();
  awaitingLoad_ = true;
  webkit_web_view_load_html(webKitWebView(), html.c_str(), baseURL ? baseURL->absoluteString().c_str() : nullptr);
  return Navigation{nextNavigation_ + 1};
}

Navigation WebView::reload() {
  VDR_ASSERT_MAIN_THREAD();
  webkit_web_view_reload(webKitWebView());
  return Navigation{nextNavigation_ + 1};
}

void WebView::stopLoading() { webkit_web_view_stop_loading(webKitWebView()); }

std::optional<foundation::URL> WebView::URL() const {
  const char* uri = webkit_web_view_get_uri(webKitWebView());
  if (!uri || !*uri) return std::nullopt;
  return foundation::URL::URLWithString(uri);
}

std::optional<std::string> WebView::title() const {
  const char* uri = webkit_web_view_get_uri(webKitWebView());
  if (!uri || !*uri) return std::nullopt;
  const char* t = webkit_web_view_get_title(webKitWebView());
  return std::string(t ? t : "");
}

bool WebView::isLoading() const { return webkit_web_view_is_loading(webKitWebView()); }

void WebView::evaluateJavaScript(const std::string& script, std::function<void(const ScriptResult&)> completion) {
  VDR_ASSERT_MAIN_THREAD();
  auto* data = new std::function<void(const ScriptResult&)>(std::move(completion));
  webkit_web_view_evaluate_javascript(
      webKitWebView(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(const ScriptResult&)>> done(
            static_cast<std::function<void(const ScriptResult&)>*>(p));
        glib::GErrorPtr error;
        auto value = glib::GRef<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        ScriptResult r = resultFrom(value.get(), error.get());
        if (*done) (*done)(r);
      },
      data);
}

void WebView::setCustomUserAgent(const std::optional<std::string>& userAgent) {
  customUserAgent_ = userAgent;
  WebKitSettings* s = webkit_web_view_get_settings(webKitWebView());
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

void WebView::applyBackground() {
  ui::Color c = isOpaque() ? ui::Color::whiteColor() : backgroundColor();
  GdkRGBA rgba{c.red, c.green, c.blue, c.alpha};
  webkit_web_view_set_background_color(webKitWebView(), &rgba);
}

void WebView::addURLObserver(std::function<void()> observer) {
  auto* data = new std::function<void()>(std::move(observer));
  g_signal_connect_data(
      webKitWebView(), "notify::uri",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) { (*static_cast<std::function<void()>*>(p))(); }), data,
      [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
}

void WebView::snapshotVisibleRegion(std::function<void(_cairo_surface* picture)> done) {
  VDR_ASSERT_MAIN_THREAD();
  auto options = isOpaque() ? WEBKIT_SNAPSHOT_OPTIONS_NONE : WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND;
  webkit_web_view_get_snapshot(
      webKitWebView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, options, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(cairo_surface_t*)>> callback(
            static_cast<std::function<void(cairo_surface_t*)>*>(p));
        glib::GErrorPtr error;
        glib::GUnique<cairo_surface_t, cairo_surface_destroy> picture(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (error) foundation::Log("The web view gave no picture of its page: %s", error->message);
        (*callback)(picture.get());
      },
      new std::function<void(cairo_surface_t*)>(std::move(done)));
}

void WebView::terminateWebContentProcess() { webkit_web_view_terminate_web_process(webKitWebView()); }

int WebView::instancesCreated() { return gInstances.load(); }

}  // namespace platform::webkit

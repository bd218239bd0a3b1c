// The web view's handlers of its WebKitWebView's signals: each turns one signal into what the
// navigation delegate, the UI delegate or the load state learn from it.
#include <webkit2/webkit2.h>

#include "platform/foundation/Log.h"
#include "platform/webkit/AnswerOnce.h"
#include "platform/webkit/ErrorMapping.h"
#include "platform/webkit/ValueConversion.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

using foundation::Error;

// Static functions with the C signatures WebKit expects; `data` is the raw WebView pointer given
// in connectSignals(). As a nested type it can reach the view's private state. For the handlers
// that return gboolean, TRUE means the signal is dealt with and FALSE leaves it to WebKit's
// default.
struct WebView::Signals {
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Decisions about responses, and those made while no delegate is set, fall to WebKit's
    // default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto delegate = self->navigationDelegate();
    if (!delegate) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto url = foundation::URL::URLWithString(webkit_uri_request_get_uri(request));
    // An address that does not parse cannot be shown to the delegate, so the navigation is refused
    // here.
    if (!url) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    NavigationAction nav{foundation::URLRequest(*url),
                         navigationTypeFrom(webkit_navigation_action_get_navigation_type(action)), std::nullopt};
    // The target frame stays empty for a new-window request, which is how the delegate tells the
    // two apart.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) nav.targetFrame = FrameInfo{};
    // The delegate may answer after this function has returned, so the handler shares ownership of
    // the decision. Returning TRUE below tells WebKit that the answer is coming. The view itself
    // is held weakly, as it may be gone by then.
    auto once = std::make_shared<DecisionOnce>(decision);
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(self->shared_from_this());
    // Set from the decision type alone: true for a navigation action, false for a new window.
    bool mainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    delegate->webViewDecidePolicyForNavigationActionDecisionHandler(
        *self, nav, [once, weak, mainFrame](NavigationActionPolicy policy) {
          bool allow = policy == NavigationActionPolicy::Allow;
          // Only a first answer that refuses goes further; an allowed load is reported by the load
          // signals instead.
          if (!once->answer(allow) || allow) return;
          // A load the view was asked for that is refused never starts: tell whoever waits for it.
          auto view = weak.lock();
          // refused() tells whether a load asked for through this view was waiting. Only then do
          // the load observers hear `false`, for instance when the delegate cancels a
          // loadRequest().
          if (view && mainFrame && view->load_.refused()) view->notifyLoadObservers(false);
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
    NavigationAction nav{foundation::URLRequest(*url),
                         navigationTypeFrom(webkit_navigation_action_get_navigation_type(action)), std::nullopt};
    // The delegate learns of the address and can act on it, but its answer goes into an empty
    // handler: allowed or refused, the null returned below means no window.
    delegate->webViewDecidePolicyForNavigationActionDecisionHandler(*self, nav, [](NavigationActionPolicy) {});
    return nullptr;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        // The state picks the navigation for this start, so the delegate gets the one that the
        // load call returned, where there was one.
        const Navigation& navigation = self->load_.started();
        if (auto d = self->navigationDelegate()) d->webViewDidStartProvisionalNavigation(*self, navigation);
        break;
      }
      case WEBKIT_LOAD_COMMITTED:
        self->load_.committed();
        break;
      case WEBKIT_LOAD_FINISHED:
        // WebKit also emits the finished event after a failed load, so the state decides whether
        // this one counts. The delegate is told before the load observers.
        if (self->load_.finished()) {
          if (auto d = self->navigationDelegate()) d->webViewDidFinishNavigation(*self, self->load_.current());
          self->notifyLoadObservers(true);
        }
        break;
      default:
        break;
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Read once and first: it says both whether the load's own timer stopped it and whether the
    // page had already been committed.
    LoadState::Failure failure = self->load_.failed();
    // After a time-out WebKit's error only says that the load was cancelled, because the timer
    // called stopLoading(); the time-out error replaces it.
    Error e = failure.timedOut
                  ? Error{foundation::NSURLErrorDomain, foundation::URLErrorTimedOut, "The request timed out."}
                  : errorFrom(error);
    if (auto d = self->navigationDelegate()) {
      // A failure before the commit, such as an unreachable host, is a provisional one: the
      // earlier page is still in place. After the commit the new page has already begun to replace
      // it.
      if (failure.afterCommit) {
        d->webViewDidFailNavigationWithError(*self, self->load_.current(), e);
      } else {
        d->webViewDidFailProvisionalNavigationWithError(*self, self->load_.current(), e);
      }
    }
    self->notifyLoadObservers(false);
    // The view shows no error page of its own: the delegate decides what follows.
    return TRUE;
  }

  static void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    // Only the delegate is told; the load observers get no call from here.
    if (auto d = self->navigationDelegate()) d->webViewWebContentProcessDidTerminate(*self);
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebView*>(data);
    auto delegate = self->uiDelegate();
    if (!delegate) return FALSE;
    FrameInfo frame;
    std::string message = webkit_script_dialog_get_message(dialog);
    // The delegate may show its panel and answer later, so the dialog is shared with the handler.
    // The page's script waits until it is closed.
    auto once = std::make_shared<DialogOnce>(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        delegate->webViewRunJavaScriptAlertPanelWithMessage(*self, message, frame, [once] { once->close(); });
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        delegate->webViewRunJavaScriptConfirmPanelWithMessage(*self, message, frame, [once](bool ok) {
          // A repeated answer must not touch a dialog that is already closed. The reply is set
          // before close(), since closing is what sends it to the page.
          if (once->isClosed()) return;
          webkit_script_dialog_confirm_set_confirmed(once->dialog(), ok);
          once->close();
        });
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        // A null default becomes "no default", which the delegate can tell from an empty one.
        const char* def = webkit_script_dialog_prompt_get_default_text(dialog);
        std::optional<std::string> defaultText = def ? std::optional<std::string>(def) : std::nullopt;
        delegate->webViewRunJavaScriptTextInputPanelWithPrompt(
            *self, message, defaultText, frame, [once](std::optional<std::string> text) {
              if (once->isClosed()) return;
              // Without a text the page's prompt() answers null.
              if (text) webkit_script_dialog_prompt_set_text(once->dialog(), text->c_str());
              once->close();
            });
        return TRUE;
      }
      default:
        // Other kinds, such as the question before leaving a page, go to WebKit's own dialog.
        // `once` gives up its claim before FALSE hands the dialog back.
        once->leaveToTheView();
        return FALSE;
    }
  }

  static gboolean userMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
    // Messages with other names are left to other handlers. One with this name is used up even
    // when its parameter is not a string; it is then just not logged. The type check comes first
    // because g_variant_get_string() requires a string.
    if (g_strcmp0(webkit_user_message_get_name(message), "vindara.console") != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
      foundation::Log("console: %s", g_variant_get_string(params, nullptr));
    }
    return TRUE;
  }
};

// The signals take no reference to the view, so disconnectSignals() has to run before it is
// destroyed.
void WebView::connectSignals() {
  WebKitWebView* view = webKitWebView();
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(view, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(Signals::scriptDialog), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(Signals::userMessage), this);
}

// Finds the handlers by their data pointer, so one call removes all that were connected with
// `this`. A handler added with other data would stay connected.
void WebView::disconnectSignals() { g_signal_handlers_disconnect_by_data(webKitWebView(), this); }

}  // namespace platform::webkit

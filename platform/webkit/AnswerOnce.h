// Platform use: answers to the web engine's questions that go out exactly once, also when the
// handler that should give them is dropped without answering.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/glib/GRef.h"

namespace platform::webkit {

// Answers a policy decision exactly once: with the handler's answer, or, should the handler be
// dropped without an answer, by refusing.
class DecisionOnce {
 public:
  explicit DecisionOnce(WebKitPolicyDecision* decision) : decision_(glib::GRef<WebKitPolicyDecision>::ref(decision)) {}
  ~DecisionOnce() { answer(false); }
  DecisionOnce(const DecisionOnce&) = delete;
  DecisionOnce& operator=(const DecisionOnce&) = delete;

  // False when the decision had been answered already.
  bool answer(bool allow) {
    if (answered_) return false;
    answered_ = true;
    if (allow) {
      webkit_policy_decision_use(decision_.get());
    } else {
      webkit_policy_decision_ignore(decision_.get());
    }
    return true;
  }

 private:
  glib::GRef<WebKitPolicyDecision> decision_;
  bool answered_ = false;
};

// Closes a script dialog exactly once, also when its completion is dropped unanswered (the page
// then gets the dialog's default answer).
class DialogOnce {
 public:
  explicit DialogOnce(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~DialogOnce() { close(); }
  DialogOnce(const DialogOnce&) = delete;
  DialogOnce& operator=(const DialogOnce&) = delete;

  WebKitScriptDialog* dialog() const { return dialog_.get(); }
  bool isClosed() const { return closed_; }
  // False when the dialog had been closed already.
  bool close() {
    if (closed_) return false;
    closed_ = true;
    webkit_script_dialog_close(dialog_.get());
    return true;
  }
  // The view handles the dialog itself: nothing is to be closed here.
  void leaveToTheView() { closed_ = true; }

 private:
  glib::GUnique<WebKitScriptDialog, webkit_script_dialog_unref> dialog_;
  bool closed_ = false;
};

}  // namespace platform::webkit

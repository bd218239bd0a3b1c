/*
 * Turns a page's script dialogs into native alerts and carries the user's answer back through the
 * completion handler. Each override builds a panel from the stored title and the page's text, adds
 * buttons that hold the handler, and passes the panel to a shared helper that shows it over the
 * application's root view controller. The override returns without waiting; the answer comes
 * later, from the tapped button's closure. Those closures capture the handler and a weak panel
 * reference but not the delegate, so they do not depend on its lifetime.
 */
#include "web/VDRWKWebViewUIDelegate.h"

#include <memory>

#include "platform/foundation/Bundle.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"

namespace web {

using platform::foundation::Bundle;
using platform::ui::AlertAction;
using platform::ui::AlertActionStyle;
using platform::ui::AlertController;
using platform::ui::AlertControllerStyle;

namespace {

std::string localized(const char* key) { return Bundle::mainBundle().localizedStringForKey(key, ""); }

// Each button calls the page's completion first, then asks the panel to go away.
AlertAction button(const char* key, std::weak_ptr<AlertController> panel, std::function<void()> answer) {
  // The panel is captured weakly because it holds this action; a strong capture would form a cycle
  // that keeps both alive.
  return AlertAction::actionWithTitle(localized(key), AlertActionStyle::Default, [panel, answer](const AlertAction&) {
    answer();
    if (auto p = panel.lock()) p->dismissViewControllerAnimated(true);
  });
}

// Walks from application delegate to window to root controller, testing each link so that a null
// one is not dereferenced.
void present(const std::shared_ptr<AlertController>& panel) {
  auto delegate = platform::ui::Application::sharedApplication().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  auto root = window ? window->rootViewController() : nullptr;
  if (root) root->presentViewController(panel, true);
}

}  // namespace

void VDRWKWebViewUIDelegate::webViewRunJavaScriptAlertPanelWithMessage(platform::webkit::WebView&,
                                                                       const std::string& message,
                                                                       const platform::webkit::FrameInfo&,
                                                                       std::function<void()> completionHandler) {
  auto panel = AlertController::alertControllerWithTitle(title_, message, AlertControllerStyle::Alert);
  panel->addAction(button("OK", panel, [completionHandler] { completionHandler(); }));
  present(panel);
}

void VDRWKWebViewUIDelegate::webViewRunJavaScriptConfirmPanelWithMessage(platform::webkit::WebView&,
                                                                         const std::string& message,
                                                                         const platform::webkit::FrameInfo&,
                                                                         std::function<void(bool)> completionHandler) {
  auto panel = AlertController::alertControllerWithTitle(title_, message, AlertControllerStyle::Alert);
  // The buttons differ only in the bool bound here: OK answers true, Cancel false.
  panel->addAction(button("OK", panel, [completionHandler] { completionHandler(true); }));
  panel->addAction(button("Cancel", panel, [completionHandler] { completionHandler(false); }));
  present(panel);
}

void VDRWKWebViewUIDelegate::webViewRunJavaScriptTextInputPanelWithPrompt(
    platform::webkit::WebView&, const std::string& prompt, const std::optional<std::string>& defaultText,
    const platform::webkit::FrameInfo&, std::function<void(std::optional<std::string>)> completionHandler) {
  auto panel = AlertController::alertControllerWithTitle(title_, prompt, AlertControllerStyle::Alert);
  // The answer closure needs the panel as well, to read its text field, so it takes its own weak
  // reference for the same reason as the button helper.
  std::weak_ptr<AlertController> weak = panel;
  panel->addAction(button("OK", panel, [weak, completionHandler] {
    auto p = weak.lock();
    auto fields = p ? p->textFields() : std::vector<std::shared_ptr<platform::ui::TextField>>{};
    // OK yields a string even when there is no field to read, because nullopt is kept for Cancel.
    // Clearing a default of "abc" and tapping OK gives "", while Cancel gives nullopt.
    completionHandler(fields.empty() ? std::string() : fields[0]->text());
  }));
  panel->addAction(button("Cancel", panel, [completionHandler] { completionHandler(std::nullopt); }));
  // Adding the field after the buttons is fine, since OK looks up the fields only when tapped. An
  // absent default starts the field as empty text.
  panel->addTextFieldWithConfigurationHandler(
      [defaultText](platform::ui::TextField& field) { field.setText(defaultText.value_or("")); });
  present(panel);
}

}  // namespace web

/*
 * Lists the dialogs on screen as plain pointers, which the destructor takes out at the latest.
 */
#include "platform/ui/ShownDialog.h"

#include <algorithm>

namespace platform::ui {
namespace {
std::vector<ShownDialog*>& shown() {
  static std::vector<ShownDialog*> v;
  return v;
}
int gNextIdentifier = 0;
}  // namespace

ShownDialog::~ShownDialog() { dialogDidClose(); }

void ShownDialog::dialogDidShow() {
  // A second call while the dialog is shown keeps its number and its place in the list.
  if (dialogIdentifier_ != 0) return;
  dialogIdentifier_ = ++gNextIdentifier;
  shown().push_back(this);
}

void ShownDialog::dialogDidClose() {
  std::erase(shown(), this);
  dialogIdentifier_ = 0;
}

std::vector<ShownDialog*> ShownDialog::shownDialogs() { return shown(); }

}  // namespace platform::ui

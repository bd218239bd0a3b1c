#include "platform/ui/Pasteboard.h"

#include <gtk/gtk.h>

#include "platform/foundation/Dispatch.h"

namespace platform::ui {

Pasteboard& Pasteboard::generalPasteboard() {
  static Pasteboard pasteboard(UIPasteboardNameGeneral);
  return pasteboard;
}

Pasteboard& Pasteboard::selectionPasteboard() {
  static Pasteboard pasteboard(UIPasteboardNameSelection);
  return pasteboard;
}

void Pasteboard::setValueForPasteboardType(const std::string& value, const std::string&) {
  VDR_ASSERT_MAIN_THREAD();
  // Taking the selection over drops every target the previous owner offered (images, rich
  // text, file lists); the new content is offered under the desktop's text targets only.
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern(name_.c_str(), FALSE));
  gtk_clipboard_set_text(clipboard, value.data(), static_cast<gint>(value.size()));
  ++changeCount_;
}

bool Pasteboard::isOwnedByThisApplication() const {
  VDR_ASSERT_MAIN_THREAD();
  // Only a window of this process is found as the owner.
  return gdk_selection_owner_get(gdk_atom_intern(name_.c_str(), FALSE)) != nullptr;
}

}  // namespace platform::ui

// The desktop's pasteboards. The general pasteboard is the clipboard (the CLIPBOARD selection)
// that every program copies to and pastes from; the selection pasteboard is the PRIMARY
// selection: text selected anywhere, the page included, that other programs paste with the
// middle button.
#pragma once

#include <string>

namespace platform::ui {

// The pasteboards' own names.
inline constexpr const char* UIPasteboardNameGeneral = "CLIPBOARD";
inline constexpr const char* UIPasteboardNameSelection = "PRIMARY";

class Pasteboard {
 public:
  static Pasteboard& generalPasteboard();
  static Pasteboard& selectionPasteboard();

  const std::string& name() const { return name_; }

  // Replaces the whole content, whichever program put it there and of whatever types, with one
  // item that holds `value` under `type`. Other programs read the value as text. Main thread.
  void setValueForPasteboardType(const std::string& value, const std::string& type);
  // True while the content is this application's (the page's selection included).
  bool isOwnedByThisApplication() const;
  // How many times this application has replaced the content.
  long changeCount() const { return changeCount_; }

 private:
  explicit Pasteboard(std::string name) : name_(std::move(name)) {}
  std::string name_;
  long changeCount_ = 0;
};

}  // namespace platform::ui

/*
 * The rectangle that views, layers and the screen bounds share.
 */
#pragma once

namespace platform::ui {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

inline constexpr Rect RectZero{};

}  // namespace platform::ui

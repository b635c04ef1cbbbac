#pragma once

// Where the panel goes when the tray icon shows it. Pure functions; thread-safe.

namespace vessly::shell {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// The panel's top-left corner in physical pixels for an icon rectangle in physical pixels: the
// panel's right edge on the icon's right edge, its top edge on the icon's bottom edge. The panel's
// width is given in logical points and scaled by the display's scale factor.
[[nodiscard]] Point panel_origin_under_icon(Rect icon_physical, int panel_width_points, int scale) noexcept;

// Moves a window of the given size the least distance that puts it inside the monitor's area.
// A window larger than the area keeps its top-left corner inside.
[[nodiscard]] Point keep_inside(Point origin, int width, int height, Rect monitor) noexcept;

}  // namespace vessly::shell

/*
 * Integer arithmetic for a window's top-left corner: one function derives it from an icon's
 * rectangle, the other pulls it back into a monitor.
 */
#include "gtk/placement.hpp"

#include <algorithm>

namespace vessly::shell {

Point panel_origin_under_icon(Rect icon_physical, int panel_width_points, int scale) noexcept {
    const int s = std::max(scale, 1);
    return {icon_physical.x + icon_physical.width - panel_width_points * s, icon_physical.y + icon_physical.height};
}

Point keep_inside(Point origin, int width, int height, Rect monitor) noexcept {
    const auto clamp_axis = [](int pos, int size, int start, int extent) {
        const int last = start + extent - size;
        if (pos > last) {
            pos = last;
        }
        // The start wins: size 500 in an extent of 400 from 0 gives last = -100, then 0.
        return std::max(pos, start);
    };
    return {clamp_axis(origin.x, width, monitor.x, monitor.width), clamp_axis(origin.y, height, monitor.y, monitor.height)};
}

}  // namespace vessly::shell

#include <gtest/gtest.h>

#include "gtk/placement.hpp"

namespace vessly::shell {
namespace {

TEST(Placement, PanelHangsUnderTheIconWithRightEdgesAligned) {
    struct Case {
        Rect icon;
        int scale;
        Point expected;
    };
    const Case cases[] = {
        {{1200, 0, 24, 24}, 1, {704, 24}},
        {{2400, 0, 48, 48}, 2, {1408, 48}},   // 520 points are 1040 pixels at scale 2
        {{100, 10, 22, 22}, 1, {-398, 32}},   // the arithmetic alone may leave the screen
        {{1256, 776, 24, 24}, 1, {760, 800}},
        {{1200, 0, 24, 24}, 0, {704, 24}},    // a bogus scale counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.icon.x << "," << c.icon.y << " scale " << c.scale);
        EXPECT_EQ(panel_origin_under_icon(c.icon, 520, c.scale), c.expected);
    }
}

TEST(Placement, KeepInsideMovesTheLeastDistance) {
    const Rect monitor{0, 0, 1280, 800};
    struct Case {
        Point origin;
        Point expected;
    };
    const Case cases[] = {
        {{704, 24}, {704, 24}},     // already inside
        {{-398, 32}, {0, 32}},      // off the left edge
        {{760, 800}, {760, 320}},   // off the bottom
        {{1000, -5}, {760, 0}},     // off the right and the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y);
        EXPECT_EQ(keep_inside(c.origin, 520, 480, monitor), c.expected);
    }
    // A second monitor to the right, and a window larger than the area.
    EXPECT_EQ(keep_inside({1200, 10}, 520, 480, {1280, 0, 1024, 768}), (Point{1280, 10}));
    EXPECT_EQ(keep_inside({50, 50}, 600, 500, {0, 0, 400, 300}), (Point{0, 0}));
}

}  // namespace
}  // namespace vessly::shell

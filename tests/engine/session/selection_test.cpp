// The selection part of the session and the undo history's step limit.
#include "engine/session/selection.hpp"

#include <gtest/gtest.h>

#include "engine/session/undo.hpp"

namespace {

using orvella::engine::LayerSelection;

TEST(LayerSelection, DropsRepeatsAndMakesThePreferredOrLastIdActive) {
    struct Case {
        std::vector<std::uint32_t> ids;
        std::optional<std::uint32_t> preferred;
        std::vector<std::uint32_t> kept;
        std::optional<std::uint32_t> active;
    };
    const Case cases[] = {
        {{3, 1, 3, 2, 1}, std::nullopt, {3, 1, 2}, 2},
        {{3, 1, 2}, 1, {3, 1, 2}, 1},
        {{3, 1, 2}, 9, {3, 1, 2}, 2},
        {{}, 4, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        LayerSelection s;
        s.active_layer = 77;
        s.anchor = 77;
        s.table_view_layer = 5;
        s.set(c.ids, c.preferred);
        EXPECT_EQ(s.layers, c.kept);
        EXPECT_EQ(s.active_layer, c.active);
        EXPECT_EQ(s.anchor, c.active);
        EXPECT_EQ(s.table_view_layer, std::optional<std::uint32_t>(5));
    }
}

TEST(UndoHistory, PushDropsTheOldestStepBeyondTheLimit) {
    orvella::engine::UndoHistory h;
    for (std::size_t i = 0; i <= orvella::engine::kUndoLimit; ++i)
        h.push(orvella::engine::UndoSnapshot{orvella::engine::Project::create("p"), std::nullopt,
                                             "Step " + std::to_string(i)});
    ASSERT_EQ(h.undo_stack.size(), orvella::engine::kUndoLimit);
    EXPECT_EQ(h.undo_stack.front().label, "Step 1");
    EXPECT_EQ(h.undo_stack.back().label, "Step " + std::to_string(orvella::engine::kUndoLimit));
}

}  // namespace

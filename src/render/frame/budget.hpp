#pragma once
// The vertex budget of one frame: how much vector drawing a frame may do, so
// that no file, however it repeats itself, can stall a render.
#include <cstdint>
#include <string_view>

namespace orvella::render {

// The most vertices one frame draws of its vector layers. Every feature
// drawn counts its vertices (a point one, a feature drawn as a dot one); the
// feature that would pass the budget and everything after it in the frame's
// vector layers are left out, and the frame says so in its notes. A frame of
// a million points, or of a hundred thousand polygons of ten vertices, uses a
// small part of it: only a file made to stall a render reaches it.
inline constexpr std::uint64_t kFrameVertexBudget = 40'000'000;

// The note of a frame whose vector features passed its budget.
inline constexpr std::string_view kBudgetNote =
    "the map has more to draw than one picture takes: the features past its budget of vertices "
    "were left out";

// What a frame has left of its vertex budget, shared by its layers.
struct FrameBudget {
    std::uint64_t left = kFrameVertexBudget;
    bool passed = false;
    // Takes `vertices` from what is left; false (and nothing taken) once
    // they do not fit, from then on for every request.
    bool take(std::uint64_t vertices) {
        if (passed || vertices > left) {
            passed = true;
            return false;
        }
        left -= vertices;
        return true;
    }
};

}  // namespace orvella::render

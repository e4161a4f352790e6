#pragma once
// Marsaglia's 64-bit xorshift generator (shifts 13, 7, 17): the few shifts
// behind every seeded, reproducible sequence of the analyses. A state of 0
// stays 0, so callers start from a state that is never zero.
#include <cstdint>

namespace orvella::base {

// Advances `state` one step and gives the new state.
inline std::uint64_t xorshift64_step(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

}  // namespace orvella::base

#pragma once
// Drawing again while web tiles arrive, within fixed limits: at most 6
// re-draws, no single wait above 30 s, no new wait once 60 s have passed
// since the first draw. The clock and the sleep are the caller's, so the
// limits can be checked without waiting.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace orvella::render {

struct SettleClock {
    using Duration = std::chrono::steady_clock::duration;
    Duration now() const { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleep(Duration d) { std::this_thread::sleep_for(d); }
};

// `draw()` gives an optional image with a `tiles_pending` flag; `pending()`
// the count of tile fetches still under way.
template <class Draw, class Pending, class Clock>
auto settle(Draw&& draw, Pending&& pending, Clock& clock) -> decltype(draw()) {
    using namespace std::chrono_literals;
    auto image = draw();
    if (!image) return image;
    const auto start = clock.now();
    int passes = 0;
    while (image->tiles_pending && passes < 6 && clock.now() - start < 60s) {
        const auto limit = std::max<typename Clock::Duration>(
            std::min<typename Clock::Duration>(60s - (clock.now() - start), 30s), {});
        const auto wait_start = clock.now();
        while (pending() != 0 && clock.now() - wait_start < limit) clock.sleep(15ms);
        auto next = draw();
        if (!next) return next;
        image = std::move(next);
        ++passes;
    }
    return image;
}

}  // namespace orvella::render

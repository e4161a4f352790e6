#pragma once
// Callbacks of the archive readers belong to other parts of the system:
// whatever one throws stays here, so that the fetcher thread that called it
// goes on and the other waiters of the same answer are still answered.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.hpp"

namespace orvella::tiles {

template <class F, class... Args>
void call_guarded(std::string_view log_target, F& f, Args&&... args) noexcept {
    try {
        f(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        base::log::debug(log_target, std::string("a callback failed: ") + e.what());
    } catch (...) {
        base::log::debug(log_target, "a callback failed");
    }
}

}  // namespace orvella::tiles

#pragma once
// The program's warnings collected while the object lives; the sink is reset
// however the test leaves its scope, so no later test writes into a list
// that is gone.
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"

namespace orvella::tests {

struct CapturedWarnings {
    std::vector<std::string> texts;
    CapturedWarnings() {
        base::log::set_warning_sink([this](std::string_view text) { texts.emplace_back(text); });
    }
    ~CapturedWarnings() { base::log::set_warning_sink({}); }
    CapturedWarnings(const CapturedWarnings&) = delete;
    CapturedWarnings& operator=(const CapturedWarnings&) = delete;
};

}  // namespace orvella::tests

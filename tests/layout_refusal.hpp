#pragma once
// A layout command that must be refused: the error it gives, and the first
// layout of the project left exactly as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/session.hpp"
#include "map/layout/layout.hpp"

namespace orvella::tests {

inline void expect_layout_refusal(engine::Session& s, const std::string& command,
                                  const nlohmann::json& params, std::string_view error,
                                  std::string_view what) {
    const map::Layout before = s.project.layouts.at(0);
    const auto r = s.run(command, params);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), error) << what;
    EXPECT_EQ(s.project.layouts.at(0), before) << what;
}

}  // namespace orvella::tests

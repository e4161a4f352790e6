#pragma once
// Running one command in a share test: its result when it worked, its error
// text when it failed, each expected (and the other outcome reported).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/session.hpp"

namespace orvella::engine::share_runs {

inline nlohmann::json run_ok(Session& s, std::string_view id, const nlohmann::json& params) {
    auto r = s.run(id, params);
    EXPECT_TRUE(r.has_value()) << id << ": " << (r ? "" : r.error());
    return r ? *r : nlohmann::json();
}

inline std::string run_err(Session& s, std::string_view id, const nlohmann::json& params) {
    auto r = s.run(id, params);
    EXPECT_FALSE(r.has_value()) << id << " succeeded: " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
}

}  // namespace orvella::engine::share_runs

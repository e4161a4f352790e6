// Hostile team-server answers: every object of a member list gives a member
// with a text id or nothing, never a crash; bucket names picked from the same
// texts are always valid names.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "data/s3_bucket.hpp"
#include "engine/project/team_steps.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Server answers are read as every outside JSON is: nesting bounded.
    const auto parsed = orvella::base::json::parse(text);
    if (!parsed) return 0;
    const nlohmann::json& answer = *parsed;
    std::vector<std::string> names;
    const auto visit = [&](const nlohmann::json& item) {
        const auto member = orvella::engine::timbrel::read_member(item);
        if (member && member->id != item.at("id").get<std::string>()) __builtin_trap();
        if (item.is_string()) names.push_back(item.get<std::string>());
    };
    if (answer.is_array()) {
        for (const auto& item : answer) visit(item);
    } else {
        visit(answer);
    }
    if (const auto bucket = orvella::data::s3::next_bucket_name(names)) {
        if (bucket->size() < 3 || bucket->size() > 63) __builtin_trap();
        for (const char c : *bucket) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
                __builtin_trap();
        }
        const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        if (!alnum(bucket->front()) || !alnum(bucket->back())) __builtin_trap();
    }
    return 0;
}

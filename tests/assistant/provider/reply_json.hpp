#pragma once
// Small builders for the reply readers' tests: JSON values from text, and
// server-sent-events bodies from their data payloads.
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace orvella::tests {

// The value of a JSON text the test itself wrote; a typo fails loudly.
inline nlohmann::json json_of(std::string_view text) {
    auto value = base::json::parse(text);
    if (!value) throw std::runtime_error("bad test JSON: " + value.error());
    return *value;
}

// A stream body: one "data: " event per payload, each ended by a blank line.
inline std::string sse_body(std::initializer_list<std::string_view> payloads) {
    std::string body;
    for (std::string_view p : payloads) {
        body += "data: ";
        body += p;
        body += "\n\n";
    }
    return body;
}

}  // namespace orvella::tests

// DXF drawings for tests, written from (code, value) pairs: one code line and
// one value line each.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::tests::dxf_text {

using Pairs = std::vector<std::pair<int, std::string>>;

inline std::string text_of(const Pairs& pairs) {
    std::string out;
    for (const auto& [code, value] : pairs) {
        out += std::to_string(code);
        out += '\n';
        out += value;
        out += '\n';
    }
    return out;
}

inline Pairs concat(std::initializer_list<Pairs> parts) {
    Pairs out;
    for (const Pairs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Pairs operator+(const Pairs& a, const Pairs& b) {
    return concat({a, b});
}

// One section of the given name holding `body`.
inline Pairs section(std::string_view name, const Pairs& body) {
    return concat({{{0, "SECTION"}, {2, std::string(name)}}, body, {{0, "ENDSEC"}}});
}

}  // namespace orvella::tests::dxf_text

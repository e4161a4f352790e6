#pragma once
// A transparent hash for string-keyed unordered maps: with std::equal_to<>,
// `find(std::string_view)` looks an entry up without building a std::string.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvella::base {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// An unordered map from strings that can be searched with any string view.
template <class Value>
using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

}  // namespace orvella::base

/*
 * Turns zero-based indices into position texts counted from 1: 0 and 4 become "1" and "5".
 */
#include "base/text_lists.hpp"

namespace orvella::base::text {

std::vector<std::string> one_based(std::span<const std::size_t> indices) {
    std::vector<std::string> out;
    out.reserve(indices.size());
    for (const std::size_t i : indices) out.push_back(std::to_string(i + 1));
    return out;
}

}  // namespace orvella::base::text

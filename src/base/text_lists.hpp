#pragma once
// Text helpers over lists of numbers, kept apart from base/text.hpp so that
// the widely included text header stays small.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace orvella::base::text {

// The decimal text of each index plus one, in order: positions counted from 1
// as people count them.
std::vector<std::string> one_based(std::span<const std::size_t> indices);

}  // namespace orvella::base::text

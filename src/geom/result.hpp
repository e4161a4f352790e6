#pragma once
// Errors are values: every fallible operation returns its value or an error text
// in the system's own wording. Nothing ends the process on bad input.
#include <expected>
#include <string>

namespace orvella::geom {

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace orvella::geom

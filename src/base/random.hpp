#pragma once
// The operating system's random source, for tokens, nonces and keys.
#include <cstdint>
#include <span>

#include "base/result.hpp"

namespace orvella::base {

// Fills `bytes` from the kernel's random source (waiting until it is
// seeded); fails with the system's error text.
Result<void> random_bytes(std::span<std::uint8_t> bytes);

}  // namespace orvella::base

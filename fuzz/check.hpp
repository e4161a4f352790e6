// A broken promise in a fuzz target: abort, so the fuzzer keeps the input.
#pragma once
#include <cstdlib>

namespace fuzz {

inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzz

// Precompiled once for every module library: the standard headers most files
// use and the JSON library. Only a build speed-up: each file still includes
// what it uses.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

// (the JSON library is left out: most files do not use it, and loading it costs more than it saves)

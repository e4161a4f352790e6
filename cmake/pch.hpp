// Precompiled once for every module library: the standard headers most files
// use. Only a build speed-up: each file still includes what it uses. The JSON
// library is left out: most files do not use it, and loading it with every
// file costs more than it saves.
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

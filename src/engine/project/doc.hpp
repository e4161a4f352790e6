#pragma once
// The project document's record tables are written on the record engine of
// base/record.hpp; `doc` is the engine's name for it. The tables are
// specialisations of its templates and so sit in its namespace.
#include "base/record.hpp"

namespace orvella::engine {
namespace doc = base::record;
}  // namespace orvella::engine

namespace orvella::base::record {
// The tables name the engine's own types as the rest of the engine does.
using namespace orvella::engine;
}  // namespace orvella::base::record

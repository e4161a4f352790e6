#pragma once
// A tiny text format made up for the registry's tests: one point a line,
// "x y name" (the name is the rest of the line and may hold spaces); blank
// lines and lines starting with "#" are skipped.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "data/csv/csv.hpp"

namespace orvella::tests::pts {

// The points as one layer named `name` with a Text field "name". Fails with
// "line {n}: give x, y and a name" on a line it cannot read.
base::Result<data::TableRead> read(std::string_view text, std::string name);

}  // namespace orvella::tests::pts

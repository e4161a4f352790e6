#pragma once
// The made-up ".pts" format as a registry row: its extension, its content
// test and its reader, and nothing else in the program knows it.
#include "data/read/format.hpp"

namespace orvella::tests::pts {

extern const data::FormatDescriptor kFormat;

}  // namespace orvella::tests::pts

#pragma once
// MapInfo Interchange Format as the format registry sees it.
#include <filesystem>
#include <optional>

#include "data/read/format.hpp"

namespace orvella::data::mif {

extern const FormatDescriptor kFormat;

// The first of "mid", "MID", "Mid" beside a .mif that is an existing file.
std::optional<std::filesystem::path> mid_file_of(const std::filesystem::path& mif);

}  // namespace orvella::data::mif

#pragma once
// A whole shapefile set read into memory as one dataset in longitude/latitude:
// the shapes of the .shp (walked in file order or in .shx order), the rows of
// the .dbf paired with them by position, the code page of the .cpg or the
// .dbf header, and the coordinate system of the .prj or of an override. What
// cannot be read degrades into warnings; only unusable files fail the read.
// Large sets are better served by the streamed source (`shp::open_source`).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/dataset.hpp"

namespace orvella::data::shp {

// The files of one set, already in memory.
struct ShpParts {
    std::vector<std::uint8_t> shp;
    std::vector<std::uint8_t> dbf;
    std::optional<std::vector<std::uint8_t>> shx;
    std::optional<std::string> prj;
    // At most 1,025 bytes, as `read_cpg` returns them.
    std::optional<std::vector<std::uint8_t>> cpg;
};

struct ShpReadResult {
    Dataset dataset;
    std::vector<std::string> warnings;  // in the order they arose
};

// Reads the set of the .shp at `path`: its .dbf (required), .shx, .prj and
// .cpg beside it. Each of the three main files may hold at most 256 MiB.
base::Outcome<ShpReadResult, DataError> read(const std::filesystem::path& path,
                                             std::string_view name,
                                             const std::optional<Crs>& crs_override);
// The same over a set in memory; nothing is read from disk.
base::Outcome<ShpReadResult, DataError> read_parts(const ShpParts& parts, std::string_view name,
                                                   const std::optional<Crs>& crs_override);

}  // namespace orvella::data::shp

#pragma once
// A raster's auxiliary XML side file (the ".aux.xml" that GDAL and other
// programs write beside a raster): per band its description, no-data value and
// known statistics. The bytes come from outside and are read with the shared
// guarded XML reader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvella::data {

// What a side file says about one band; an item the file does not give is none.
struct PamBand {
    std::uint32_t band = 0;  // 1 to kMaxPamBand
    std::optional<std::string> description;
    std::optional<double> nodata;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<double> mean;
    std::optional<double> stddev;

    bool operator==(const PamBand&) const = default;
};

struct PamDocument {
    // Ascending band number, one entry per band number met.
    std::vector<PamBand> bands;

    const PamBand* band(std::uint32_t number) const;
    bool operator==(const PamDocument&) const = default;
};

inline constexpr std::uint32_t kMaxPamBand = 65536;
// A larger side file is never read.
inline constexpr std::uint64_t kMaxSideFileBytes = 16777216;

// The side-file record of the bytes: from every PAMRasterBand element whose
// "band" is 1 to 65536, its Description, NoDataValue (the 16 hexadecimal
// digits of the value's little-endian bytes in its le_hex_equiv attribute,
// else its decimal text) and the
// STATISTICS_MINIMUM, _MAXIMUM, _MEAN and _STDDEV items of its default
// metadata domain. A band met twice takes the later element's items over the
// earlier ones. None when the bytes are not a well-formed XML document (one
// with a document type declaration included) or the root is not PAMDataset;
// an item that does not read is left out, and nothing else fails.
std::optional<PamDocument> parse_pam_document(std::string_view bytes);

// The record of the first candidate that is a regular file (not a folder, not
// a symbolic link, nor a device or pipe) of at most kMaxSideFileBytes bytes,
// can be read and parses; none when no candidate does. Nothing is reported:
// a candidate that cannot be used is passed over.
std::optional<PamDocument> read_first_side_file(std::span<const std::filesystem::path> candidates);

// The side files a raster may have, in the order they are tried: the raster's
// path with ".aux.xml" appended ("a.tif.aux.xml"), then with its extension
// replaced ("a.aux.xml").
std::vector<std::filesystem::path> side_file_candidates(const std::filesystem::path& raster_path);

}  // namespace orvella::data

#pragma once
// A raster's auxiliary XML side file (the ".aux.xml" that GDAL and other
// programs write beside a raster): per band its description, no-data value and
// the statistics another program computed over every cell of the source. The
// bytes come from outside and are read with the shared guarded XML reader.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/xml.hpp"
#include "data/raster.hpp"

namespace orvella::data::pam {

// What a side file says about one band; an item the file does not give is none.
struct PamBand {
    // 1-based band number, 1 to kMaxBand.
    std::uint64_t band = 0;
    // Not empty, at most kMaxDescriptionChars characters.
    std::optional<std::string> description;
    // Finite.
    std::optional<double> nodata;
    // Present only when the minimum and maximum both read and minimum <= maximum.
    std::optional<StatsOverride> stats;

    bool operator==(const PamBand&) const = default;
};

inline constexpr std::uint64_t kMaxBand = 65536;
inline constexpr std::size_t kMaxDescriptionChars = 256;
// A larger side file is never read.
inline constexpr std::uint64_t kMaxSidecarBytes = 16777216;
inline constexpr std::uint32_t kMaxSidecarNodes = 25'000'000;

// The places a raster's side file may be, in the order they are tried: the
// raster's path with ".aux.xml" appended ("a.tif.aux.xml"), then with its
// extension replaced ("a.aux.xml").
std::array<std::filesystem::path, 2> sidecar_paths(const std::filesystem::path& raster_path);

// The records of the first usable side file: a regular file (never a link,
// folder, device or pipe) of at most kMaxSidecarBytes bytes, valid UTF-8, that
// `parse` accepts. A usable file without bands gives an empty list and ends
// the search. None when no place holds a usable file; nothing is reported.
std::optional<std::vector<PamBand>> read_sidecar(const std::filesystem::path& raster_path);

// The records of a side file's text, one per PAMRasterBand element (anywhere
// in the document, in document order) whose "band" attribute is a decimal
// number 1 to kMaxBand (a leading "+" allowed). None when the text is not XML
// (a document type declaration included) or its root is not PAMDataset.
std::optional<std::vector<PamBand>> parse(std::string_view text);

// Applies side-file records to a grid just read:
// - a grid without a no-data value adopts the records' one when every record
//   that gives one gives the same;
// - a band's description becomes its name;
// - a band's statistics take the side file's when the grid holds a reduced
//   version of its source (`full_size`); otherwise they are recomputed only
//   when a no-data value was adopted.
// Records for bands the grid does not have are ignored.
void apply(RasterGrid& grid, std::span<const PamBand> records);

// The trimmed text of the first child element with this local name, when that
// element's first child node is text; none otherwise (no such child, no
// content, or content that begins with an element). The text may be empty.
std::optional<std::string> child_text(const base::xml::XmlElement& element, std::string_view name);

// The first MDI child, with a "key" attribute equal to `key` byte for byte, of
// a Metadata child of `element` that has no "domain" attribute or an empty one.
std::optional<base::xml::XmlElement> metadata_item(const base::xml::XmlElement& element,
                                                   std::string_view key);

// The number held by the metadata item of `key` (its text trimmed); none when
// there is no item, no text, or the text is not a finite decimal number. Only
// the first item of the key counts.
std::optional<double> metadata_number(const base::xml::XmlElement& band_element,
                                      std::string_view key);

}  // namespace orvella::data::pam

#pragma once
// MapInfo interchange files: a .mif (header and graphic objects) with its
// optional .mid (one delimited attribute row per object) read whole into one
// dataset, in longitude/latitude whenever the file's CoordSys clause is
// understood.
//
// Problems the reader can work around never fail the read; they become notes
// (the `warnings` of the result), in the order they arose. Only three
// problems fail it: "not a MIF file (no DATA section)", "a bad COLUMNS count"
// and "columns cut short".
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "data/read/table.hpp"

namespace orvella::data::mif {

// Most columns one COLUMNS block may declare.
inline constexpr std::uint64_t kMaxColumns = 1000;
// Most sections of one multiple PLINE.
inline constexpr std::uint64_t kMaxSections = 100000;
// Most points of one PLINE section, one REGION ring or one MULTIPOINT.
inline constexpr std::uint64_t kMaxPoints = 10000000;
// Most rings of one REGION.
inline constexpr std::uint64_t kMaxRings = 1000000;
// How much of the .mif is searched for the charset declaration.
inline constexpr std::size_t kCharsetWindow = 4096;

// Reads a .mif and, when one lies next to it, its .mid. Both are decoded with
// the .mif's charset declaration and handed to `parse`. The dataset is named
// `name`; `warnings` holds the notes and `skipped` the objects whose
// coordinates could not be converted to longitude/latitude.
base::Outcome<TableRead, DataError> read(std::span<const std::uint8_t> mif,
                                         std::optional<std::span<const std::uint8_t>> mid,
                                         std::string_view name);
// The same over texts already decoded.
base::Outcome<TableRead, DataError> parse(std::string_view mif_text,
                                          std::optional<std::string_view> mid_text,
                                          std::string_view name);

// The charset named in the first 4,096 bytes (lower-cased; empty when none is
// declared).
std::string sniff_charset_declaration(std::span<const std::uint8_t> mif);
// Valid UTF-8 as it is; otherwise windows-1252 for the Latin-1 charset names
// and an empty name, and UTF-8 with U+FFFD replacements for any other name.
std::string decode_mif_text(std::span<const std::uint8_t> bytes, std::string_view charset);
// The tokens of a .mif text: white space separates them, double quotes group
// (and never appear in a token), a closing quote ends a token at once. A
// token views the text, or, when it joins letters before an opening quote to
// the quoted ones, a copy kept in `joined`; the text must outlive the list.
struct TokenList {
    std::vector<std::string_view> tokens;
    std::deque<std::string> joined;
};
TokenList tokenize(std::string_view text);

}  // namespace orvella::data::mif

#pragma once
// Coordinate systems as well-known text (WKT).
//
// Reading: `wkt::parse_wkt_node` turns text into a tree, `wkt::read_wkt`
// rewrites the WKT2 constructs it understands into their WKT1 equivalents, and
// `crs::wkt_to_proj` turns the WKT1 tree into a `Crs` (a plain code when one
// fits, otherwise a registered custom PROJ definition).
// Writing: `crs::to_wkt` writes a `Crs` as the WKT1 of shapefile .prj files.
// Also here: the small PROJ-word and WKT-parameter steps shared with the
// GeoTIFF writer and the GeoPDF reader.
//
// WKT is outside input: the tree reader is bounded in depth (33 levels of
// nodes) and the whole text in size (`crs::kMaxWktBytes`); nothing recurses
// without a depth limit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"

namespace orvella::data {

namespace wkt {

struct WktValue;

// A keyword node. The keyword is kept as written; every comparison of
// keywords ignores ASCII letter case.
struct WktNode {
    std::string keyword;
    std::vector<WktValue> children;

    bool operator==(const WktNode& other) const;
};

// The content of a quoted string, doubled quotes already made single.
struct WktText {
    std::string value;
    bool operator==(const WktText&) const = default;
};
// A bare identifier not followed by a bracket (EAST, ellipsoidal, ...).
struct WktWord {
    std::string value;
    bool operator==(const WktWord&) const = default;
};

struct WktValue {
    std::variant<WktText, double, WktWord, WktNode> v;

    static WktValue text(std::string s) { return WktValue{WktText{std::move(s)}}; }
    static WktValue number(double d) { return WktValue{d}; }
    static WktValue word(std::string s) { return WktValue{WktWord{std::move(s)}}; }
    static WktValue node(WktNode n) { return WktValue{std::move(n)}; }

    const std::string* as_text() const;
    const double* as_number() const;
    const std::string* as_word() const;
    const WktNode* as_node() const;
    WktNode* as_node();

    bool operator==(const WktValue& other) const { return v == other.v; }
};

inline bool WktNode::operator==(const WktNode& other) const {
    return keyword == other.keyword && children == other.children;
}

// Deepest level of nodes the tree reader accepts (the outermost is level 0).
inline constexpr int kMaxNodeDepth = 33;
// Deepest nesting of compound and bound systems the rewrite accepts.
inline constexpr int kMaxRewriteDepth = 5;

// The text being read and the current byte position in it.
struct WktCursor {
    std::string_view text;
    std::size_t pos = 0;

    bool at_end() const { return pos >= text.size(); }
    char peek() const { return text[pos]; }
    void skip_white_space();
};

// ---- Tree reading ----

// Reads one node starting exactly at the cursor and leaves the cursor just
// after the node's closing bracket. `depth` is 0 for the outermost node.
base::Result<WktNode> parse_wkt_node(WktCursor& cursor, int depth);
// The longest run of ASCII letters, digits and underscores at the cursor
// (possibly empty); the cursor moves past it.
std::string_view read_wkt_keyword(WktCursor& cursor);

// ---- Rewriting WKT2 into WKT1 ----

// Returns the WKT1 form of a parsed tree; WKT1 trees pass unchanged.
base::Result<WktNode> read_wkt(WktNode node, int depth);
// A GEOGCS node from the children of a WKT2 geographic system.
base::Result<WktNode> geogcrs_to_geogcs(std::span<const WktValue> children, bool keep_authority);
// The source system of a BOUNDCRS, with the transformation to WGS 84 written
// into its datum as TOWGS84.
base::Result<WktNode> read_bound_crs(std::span<const WktValue> children, int depth);

// ---- Lookups shared by the readers ----

// ASCII letters upper-cased, letters and digits kept, every run of anything
// else one underscore, none at either end: "Lambert Conic Conformal (2SP)"
// gives LAMBERT_CONIC_CONFORMAL_2SP.
std::string normalize_wkt_name(std::string_view name);
// The name of a node: its first child when that is a text, else empty.
std::string_view node_name(const WktNode& node);
// The code of an ID or AUTHORITY node from its second child.
std::optional<std::uint32_t> id_code(std::span<const WktValue> children);
// The code of the first ID child when that ID's authority is EPSG.
std::optional<std::uint32_t> epsg_id(std::span<const WktValue> children);
// Some AXIS child without a MERIDIAN points WEST or SOUTH.
bool has_west_or_south_axis(std::span<const WktValue> children);
// The first child node whose keyword is in `keywords`, else the first such
// child of the AXIS children in order.
const WktNode* find_unit_node(std::span<const WktValue> children,
                              std::span<const std::string_view> keywords);
// AUTHORITY[first two children] of the first AUTHORITY or ID child.
std::optional<WktNode> authority_node(std::span<const WktValue> children);
// The first horizontal system among the children of a compound system.
const WktNode* horizontal_part(std::span<const WktValue> children);

enum class BoundConversion { Metres, ArcSeconds, PartsPerMillion };
// One parameter of a bound transformation, converted to its TOWGS84 unit.
std::optional<double> bound_parameter(std::span<const WktValue> children, std::uint32_t epsg_code,
                                      std::string_view normalized_name, BoundConversion conversion);

// ---- Parameter and node steps ----

// A PARAMETER read from a WKT node: its normalised name and its finite value.
struct ParameterEntry {
    std::string name;
    double value = 0.0;
    bool operator==(const ParameterEntry&) const = default;
};
// One entry per PARAMETER child that has a finite number, in order; the value
// is its first finite number.
std::vector<ParameterEntry> parameters(std::span<const WktValue> children);
// The value of the first entry named exactly like the first alternative that
// has one.
std::optional<double> parameter_value(std::span<const ParameterEntry> entries,
                                      std::span<const std::string_view> alternatives);
// The values of the number children, in order (non-finite ones included).
std::vector<double> numbers(std::span<const WktValue> values);
// Each value as a number child.
std::vector<WktValue> number_nodes(std::span<const double> values);
// KEYWORD["name", child...].
WktNode named_node(std::string_view keyword, std::string_view name, WktValue child);
WktNode named_node(std::string_view keyword, std::string_view name, std::vector<WktValue> children);

// The WKT text of a tree (no white space; quotes doubled; numbers in their
// shortest plain form). Used to show and compare trees.
std::string to_text(const WktNode& node);

}  // namespace wkt

namespace crs {

// ---- PROJ words ----

// (key, value) of every word holding '=', leading '+' removed; at most 64.
std::vector<std::pair<std::string, std::string>> geokey_pairs(std::string_view proj);

struct ProjParam {
    std::string key;
    std::optional<std::string> value;
    bool operator==(const ProjParam&) const = default;
};
// Words beginning with '+' (one removed), split at the first '='; a word
// without '=' is a key without value. Other words are skipped.
std::vector<ProjParam> proj_params(std::string_view proj);
// The words that name the datum (keys a, b, rf, ellps, datum, towgs84), as written.
std::vector<std::string> datum_words(std::string_view proj);
// Shortest round-trip decimal of each value, never an exponent.
std::vector<std::string> towgs84_texts(std::span<const double> values);

// The parameters of a PROJ text as the WKT writer reads them: every word, all
// leading '+' removed, split at its first '=' (no '=' means no value).
class ProjParams {
  public:
    explicit ProjParams(std::string_view proj);
    // The first entry with the key, or null.
    const ProjParam* get(std::string_view key) const;
    // The entry's value as a finite number; none when missing, valueless,
    // unreadable or not finite.
    std::optional<double> number(std::string_view key) const;
    bool has(std::string_view key) const { return get(key) != nullptr; }
    const std::vector<ProjParam>& entries() const { return entries_; }

  private:
    std::vector<ProjParam> entries_;
};

// ---- Writing ----

// "0" for either zero, else the shortest decimal that reads back, no exponent.
std::string wkt_number(double v);
// The WKT1 (.prj) text of a system, or none when it cannot be expressed.
std::optional<std::string> to_wkt(const Crs& crs);
// The same for a PROJ definition under a given name and authority suffix
// (empty, or ,AUTHORITY["EPSG","<code>"]).
std::optional<std::string> proj_to_wkt(std::string_view proj, std::string_view name,
                                       std::string_view authority_suffix);

// ---- Reading: WKT to a coordinate system ----

// Longest WKT text accepted, bytes (real .prj and WKT2 texts are a few KiB).
inline constexpr std::size_t kMaxWktBytes = 1 << 20;

struct WktConversion {
    Crs crs;
    // A datum without a conversion to WGS 84; never blocks the result.
    std::optional<std::string> warning;
};
// The one entry point from WKT text to a `Crs`.
base::Result<WktConversion> wkt_to_proj(std::string_view text);

// Steps of the conversion, exposed for their callers' tests.
std::vector<wkt::ParameterEntry> wkt_parameters(std::span<const wkt::WktValue> projcs_children);
std::string datum_to_proj(const wkt::WktNode* geogcs);
std::optional<std::string> datum_warning(const wkt::WktNode* geogcs);
std::optional<std::string> wgs84_datum_text(const wkt::WktNode* datum);
std::optional<std::string> known_datum_definition(const wkt::WktNode* datum);
bool ellipsoid_matches(std::span<const wkt::WktValue> datum_children, std::string_view proj);
std::optional<std::vector<double>> towgs84_values(const wkt::WktNode* datum);
bool is_swiss_datum(std::string_view proj);

// The text in double quotes, each double quote inside doubled.
std::string quote_identifier(std::string_view text);

struct WktParameter {
    std::string_view name;
    double value = 0.0;
};
// ",PARAMETER[" + quoted name + "," + value + "]" per parameter; a zero value
// (negative zero included) is written 0. Each element carries its own leading
// comma, so the list goes straight behind the element before it.
void wkt_parameters_text(std::span<const WktParameter> parameters, std::string& out);

}  // namespace crs

}  // namespace orvella::data

#pragma once
// Colour ramps from files: the system's own ".ovraramp" JSON (one ramp object
// or an array of them), QGIS style XML (gradient and preset colour ramps, or a
// raster colour ramp shader), GDAL colour-relief and QGIS colour-map text
// tables, and GMT colour palettes (.cpt). Every file is hostile input: counts,
// lines, nodes and sizes are bounded and nothing is fetched or expanded.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "map/style/color.hpp"
#include "map/style/ramp.hpp"

namespace orvella::map {

enum class RampFormat : std::uint8_t { RampFile = 0, QgisXml = 1, GdalText = 2, GmtPalette = 3 };

// Trimmed, ASCII lower-cased: "json"/"ovraramp", "qgis"/"xml"/"qml",
// "gdal"/"txt"/"clr", "cpt"/"gmt". Nothing for other names.
std::optional<RampFormat> parse_ramp_format(std::string_view name);
// "ovraramp", "qgis", "gdal", "cpt".
std::string_view ramp_format_name(RampFormat format);

// The saved form of a user ramp, the `CustomRampFile` record. The project
// document keeps its own ramps and a renderer's custom ramp choice in it, and a
// ".ovraramp" file is one record or an array of them: every one of those roads
// writes and reads through the functions below, so the form stays one.
//
// Written compactly, keys in the record's order: {"name":..,"kind":..,
// "stops":[..]}. The stops are plain colour texts when they are evenly spaced
// (`Ramp::to_file` decides), otherwise {"pos":..,"color":..} objects; never
// mixed.
void write_custom_ramp(const Ramp& ramp, std::string& out);
std::string custom_ramp_text(const Ramp& ramp);

// One record from a JSON value: an object (`name` and `stops` required, `kind`
// sequential when absent and also taken as {"<kind>": null}; other keys
// ignored), or, with `allow_array_form`, the three-element array [name, kind,
// stops] that a list of records may hold. A stop is a colour text or an object
// with a number `pos` and a text `color`; anything else is "data did not match
// any variant of untagged enum StopFile". Messages carry no position: a value
// has none, and every road gives the same text for the same fault.
base::Result<CustomRampFile> custom_ramp_file_from_json(const nlohmann::json& value,
                                                        bool allow_array_form = false);
// A whole text holding one record (object or array form). A key written twice
// in the record or in one of its stops is refused, as the value reader cannot
// see it. Only faults of the JSON text itself carry " at line L column C".
base::Result<CustomRampFile> parse_custom_ramp_record(std::string_view text);
// The same, turned into a ramp by `Ramp::from_file`.
base::Result<Ramp> parse_custom_ramp(std::string_view text);

namespace ramp_import {

inline constexpr std::size_t kMaxRamps = 1000;
inline constexpr std::size_t kMaxLines = 100'000;
inline constexpr std::uint32_t kMaxXmlNodes = 100'000;
// XML documents larger than this are refused before parsing.
inline constexpr std::size_t kMaxXmlBytes = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kDetectLines = 200;

// All ramps of a file, in file order (1 to 1000), or one error text. Without
// a format the format is detected. A given name (not blank) names a single
// ramp; a given kind rebuilds every ramp with that kind.
base::Result<std::vector<Ramp>> import(std::string_view text,
                                       std::optional<std::string_view> file_name,
                                       std::optional<RampFormat> format,
                                       std::optional<std::string_view> name,
                                       std::optional<RampKind> kind);

// The format of a file from its name's extension, else from its content.
RampFormat detect_format(std::optional<std::string_view> file_name, std::string_view text);

// Colour models of a GMT palette.
enum class GmtModel : std::uint8_t { Rgb, Hsv };

// One line of a GMT palette: (z0, colour0) and (z1, colour1), or nothing
// when the line is not a palette line.
struct GmtLine {
    double z0 = 0.0;
    Color c0;
    double z1 = 0.0;
    Color c1;
};
std::optional<GmtLine> gmt_line(std::string_view line, GmtModel model);
// A GMT colour written in one part ("255/0/0", "0-1-1", "#FF0000", "128",
// "red") or three parts ("255 0 0"). Always opaque.
std::optional<Color> gmt_color(std::span<const std::string_view> parts, GmtModel model);
// Named colours of the text formats (ASCII case ignored), including grayN and
// greyN for N from 0 to 100.
std::optional<Color> named_color(std::string_view name);
// Hue in degrees, saturation and value in 0..1.
Color hsv_to_rgb(double hue, double saturation, double value);

}  // namespace ramp_import

}  // namespace orvella::map

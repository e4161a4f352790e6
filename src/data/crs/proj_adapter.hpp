#pragma once
// The one thin layer over the PROJ library. Everything else in the program sees
// PROJ through these types only; <proj.h> is included by proj_adapter.cpp alone.
//
// PROJ texts follow the classic PROJ.4 conventions here: a definition such as
// "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs" names a coordinate system,
// longitude/latitude systems take and give radians and projected systems map
// units, and a datum shift happens only when the texts ask for one (+towgs84,
// +datum).
//
// Outside texts (typed by users, read from projects and data files) must never
// make PROJ open a file or reach the network. The adapter refuses every
// parameter that names a file, grid, model or pipeline before PROJ sees the
// text, turns PROJ's network access off, and keeps PROJ's search path to the
// directory of the installed proj.db.
//
// PROJ contexts are not thread-safe. Parsing runs in a context of the calling
// thread; a Transformer keeps a small pool of (context, operation) pairs and
// hands each concurrent caller its own, so one Transformer may be shared
// between threads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "geom/geometry.hpp"

namespace orvella::data::proj {

// Longest PROJ text handed to the library, bytes.
inline constexpr std::size_t kMaxDefinitionBytes = 64 * 1024;
// Most white-space-separated words in a PROJ text.
inline constexpr std::size_t kMaxDefinitionWords = 256;

// Why a text did not become a definition.
enum class ErrorKind : std::uint8_t {
    None,
    // The "+proj=" method is not one the library knows (or is missing).
    UnknownMethod,
    // A parameter names a file, grid, model or pipeline, or the text is too long.
    Refused,
    // Any other complaint of the library.
    Invalid,
};

// The method of a PROJ text: the value of its first "+proj=" word ("utm" for
// "+proj=utm +zone=33"); empty when there is none.
std::string_view method_of(std::string_view proj_text);

// Whether the library has a projection or conversion method of this name.
bool has_method(std::string_view method);

// The reason a parameter (key and value, leading '+' already removed) may not
// reach the library, or none when it may: keys naming files, grids, models,
// catalogues or pipelines, and values that are paths.
std::optional<std::string> refused_parameter(std::string_view key, std::string_view value);

// A PROJ text parsed and initialised by the library, with the properties the
// program asks for. A plain value: copyable, immutable, shareable between
// threads. It owns no library object.
class Definition {
  public:
    // Parses and initialises `proj_text` (PROJ.4 style, with or without
    // "+type=crs"). On failure the error is the library's own sentence (or the
    // refusal) and `*why`, when given, tells the kind.
    static base::Result<Definition> parse(std::string_view proj_text, ErrorKind* why = nullptr);

    // The text as given (trimmed, without any "+type=crs").
    const std::string& text() const { return text_; }
    std::string_view method() const { return method_of(text_); }

    // Ellipsoid axes, metres.
    double semi_major() const { return a_; }
    double semi_minor() const { return b_; }
    // Central meridian, origin latitude and prime-meridian offset, radians, as
    // PROJ.4 initialises them (a UTM zone gives its meridian). Angles written
    // in degree-minute-second form read as the library reads them.
    double lon_0() const { return lon_0_; }
    double lat_0() const { return lat_0_; }
    double prime_meridian() const { return pm_; }
    // Metres per map unit; 1 for longitude/latitude and for unitless systems.
    double to_meter() const { return to_meter_; }
    // Longitude/latitude (values are angles) and earth-centred systems.
    bool is_geographic() const { return geographic_; }
    bool is_geocentric() const { return geocentric_; }

  private:
    Definition() = default;
    std::string text_;
    double a_ = 0, b_ = 0, lon_0_ = 0, lat_0_ = 0, pm_ = 0, to_meter_ = 1;
    bool geographic_ = false, geocentric_ = false;
};

// The units in which a Transformer takes and gives the angles of a
// longitude/latitude side (the map units of a projected side are never changed).
enum class AngleUnit : std::uint8_t { Radians, Degrees };

// Forward converts from the `from` definition to the `to` definition; Inverse
// the other way.
enum class Direction : std::uint8_t { Forward, Inverse };

// Converts points from one definition to another. Built once; immutable and
// shareable between threads afterwards.
class Transformer {
  public:
    static base::Result<Transformer> create(const Definition& from, const Definition& to,
                                            AngleUnit angles = AngleUnit::Radians);

    // Converts one point in place (z is the height, 0 for plain 2-D use).
    // False, with the point left unspecified, when the library cannot convert
    // it or a result is not finite.
    bool transform(double& x, double& y, double& z, Direction dir = Direction::Forward) const;
    bool transform(double& x, double& y, Direction dir = Direction::Forward) const;

    // Converts many points in place with one call into the library. A point
    // that cannot be converted, or whose result is not finite, becomes
    // (NaN, NaN). Returns how many points converted.
    std::size_t transform_many(std::span<geom::Coord> points,
                               Direction dir = Direction::Forward) const;
    // The same over separate x and y arrays; only the common length is converted.
    std::size_t transform_many(std::span<double> xs, std::span<double> ys,
                               Direction dir = Direction::Forward) const;

    const Definition& from() const;
    const Definition& to() const;

    struct Pool;  // library objects, one (context, operation) pair per concurrent user

  private:
    explicit Transformer(std::shared_ptr<Pool> p) : pool_(std::move(p)) {}
    std::shared_ptr<Pool> pool_;
};

// The PROJ text of an EPSG geographic, projected or geocentric system, as the
// library's database gives it: with "+towgs84=" when the library knows a
// transformation to WGS 84 that can be written so, without "+type=crs". None
// for codes the database lacks and for other kinds of object. Reads the
// database each call; callers cache.
std::optional<std::string> epsg_proj_text(std::uint32_t code);

// The ESRI WKT1 text (one line) of an EPSG geographic or projected system, as
// the library writes it for ESRI's own files: ESRI's names for the system, its
// datum and its parameters. None for codes the database lacks.
std::optional<std::string> epsg_esri_wkt(std::uint32_t code);

// Longest WKT text `read_wkt_system` hands to the library, bytes.
inline constexpr std::size_t kMaxWktTextBytes = 1 << 20;

// What the library reads in a WKT text of any dialect (WKT1 as GDAL or ESRI
// write it, WKT2).
struct WktSystem {
    // The EPSG system it names or matches in every respect.
    std::optional<std::uint32_t> epsg;
    // Its PROJ text, when that names a datum or a shift to WGS 84 (+datum,
    // +towgs84): the shift the library knows for the datum, written in.
    std::optional<std::string> proj_text;
};
// None when the text is not a geographic or projected system the library
// reads, or when it reads but gives neither an EPSG code nor a datum.
std::optional<WktSystem> read_wkt_system(std::string_view wkt);

// The PROJ text (as `epsg_proj_text` gives it, in metres) and the name
// ("{base} / {conversion}") of the projected system made of an EPSG
// geographic system and an EPSG conversion (a UTM zone's 16018, say); none
// when the database lacks either or they are of other kinds.
std::optional<std::pair<std::string, std::string>> epsg_projected_proj_text(
    std::uint32_t geographic_code, std::uint32_t conversion_code);

// The PROJ text, as `epsg_proj_text` writes one, of a system described as
// WKT or PROJJSON (the library's own reading of either); none for any other
// text, one over kMaxDefinitionBytes, one the library does not read as a
// geographic, projected or geocentric system, and one whose text would name
// a file.
std::optional<std::string> described_proj_text(std::string_view description);

// An angle in PROJ's notation ("10d30'15\"E", "-12.5", "45n") in radians, as
// the library reads it; none when it does not read.
std::optional<double> parse_angle(std::string_view text);

// The directory searched for proj.db (and for the few grids the installed
// data package ships); empty when none was found.
const std::string& data_directory();

}  // namespace orvella::data::proj

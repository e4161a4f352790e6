#pragma once
// Map projections: the built-in presets and the projection specs (short texts)
// that name them, the projections built from a spec (PROJ-backed, the analytic
// world projections computed here, and the ellipsoidal sinusoidal), their valid
// regions and wrap seams, the per-thread cache of built projections, and the
// projection a map stores (Web Mercator, the globe, or a custom spec).
//
// Everything here works in WGS 84 longitude/latitude degrees on the ground side.
// An absent projection (a null pointer) means spherical Web Mercator, radius
// 6378137 m, throughout.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "geom/geometry.hpp"
#include "geom/sinusoidal.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// Presets and spec texts
// ---------------------------------------------------------------------------

struct ProjectionPreset {
    std::string_view id;
    std::string_view title;
    std::string_view proj;
};

// A parameter a preset accepts, with its inclusive range in degrees.
struct PresetParam {
    std::string_view name;
    double min = 0;
    double max = 0;
};

// A parameter override: the name as written in the preset's parameter list.
using Override = std::pair<std::string, double>;

namespace projection {

inline constexpr std::size_t kPresetCount = 18;
extern const std::array<ProjectionPreset, kPresetCount> PRESETS;

// A preset spec: the preset and its overrides in canonical form (names as in
// the parameter list, in list order, no duplicates, none equal to the preset's
// own value).
struct ParsedSpec {
    const ProjectionPreset* preset = nullptr;
    std::vector<Override> overrides;
    bool operator==(const ParsedSpec&) const = default;
};

// What a spec stands for: the PROJ text to build and the title to show.
struct SpecDescription {
    std::string proj;
    std::string title;
    bool operator==(const SpecDescription&) const = default;
};

// A preset spec, nothing when the text names no preset (a code, a local view or
// unrecognised text), or the error of a malformed preset spec.
base::Result<std::optional<ParsedSpec>> parse_spec(std::string_view spec);
// The single entry that turns any spec into its PROJ text and title.
base::Result<SpecDescription> describe(std::string_view spec);
// "base +name=value ..." with each value in shortest plain form.
std::string with_overrides(std::string_view base, std::span<const Override> overrides);
// The parameter list of a preset id; empty for presets without parameters and
// for unknown ids.
std::span<const PresetParam> preset_params(std::string_view id);
// The preset's own value of a parameter, read from its PROJ text.
std::optional<double> preset_value(std::string_view id, std::string_view name);

// VN-2000 provinces and their TM-3 central meridians.
struct Vn2000Province {
    std::string_view name;                    // Vietnamese name, for reading only
    std::string_view key;                     // folded name
    std::array<std::string_view, 4> aliases;  // folded; unused slots empty
    double meridian = 0;
};
inline constexpr std::size_t kProvinceCount = 63;
extern const std::array<Vn2000Province, kProvinceCount> VN2000_PROVINCES;

// The meridian named by "vn2000:<province>" style heads ("/" also separates).
std::optional<double> province_meridian(std::string_view head);
// Lower-cases, strips Vietnamese diacritics and drops everything that is not an
// ASCII letter or digit.
std::string fold_province_name(std::string_view text);
std::optional<double> lookup_province(std::string_view text);

}  // namespace projection

// ---------------------------------------------------------------------------
// Projections
// ---------------------------------------------------------------------------

enum class AnalyticKind : std::uint8_t {
    Robinson = 0,
    EqualEarth = 1,
    NaturalEarth = 2,
    WinkelTripel = 3,
    EckertIV = 4,
};

// Where on the globe a projection may be used (all values in degrees).
struct ValidRegion {
    struct Whole {
        bool operator==(const Whole&) const = default;
    };
    struct Box {
        double min_lon = 0, min_lat = 0, max_lon = 0, max_lat = 0;
        bool operator==(const Box&) const = default;
    };
    struct Cap {
        double radius = 0;  // degrees of arc
        double lon = 0, lat = 0;
        bool operator==(const Cap&) const = default;
    };
    // Longitudes within half_width of centre, latitudes within +-84.
    struct Band {
        double centre = 0, half_width = 0;
        bool operator==(const Band&) const = default;
    };
    std::variant<Whole, Box, Cap, Band> value = Whole{};

    bool is_whole() const { return std::holds_alternative<Whole>(value); }
    bool contains(double lon, double lat) const;
    bool operator==(const ValidRegion&) const = default;
};

// Where a world projection wraps: the seam's longitude at the equator and, for
// the 37 sample latitudes -89.9, -85, ..., 85, 89.9, how far the real seam
// strays from it (degrees of longitude).
struct SeamProfile {
    static constexpr std::size_t kSamples = 37;
    double seam_lon = 180;
    std::array<double, kSamples> widths{};

    // The larger width of the two samples around `lat`.
    double width_at(double lat) const;
    // The latitude of sample i (the ends pulled in to +-89.9).
    static double sample_lat(std::size_t i);
};

// The analytic projections' own parameters.
struct AnalyticParams {
    AnalyticKind kind = AnalyticKind::Robinson;
    double radius = 6378137.0;
    double central_meridian = 0;
};

namespace analytic {
// (x, y) on the unit sphere for lambda, phi in radians.
geom::Coord forward(AnalyticKind kind, double lam, double phi);
// Longitude/latitude in degrees by Newton iteration; nothing when it does not
// converge onto the point.
std::optional<geom::Coord> inverse(const AnalyticParams& p, double x, double y);
}  // namespace analytic

class Projection;
using SharedProjection = std::shared_ptr<const Projection>;

// A map projection built from a spec. Immutable once built, apart from the
// seam profile that is filled once on first need; safe to share between
// threads.
class Projection {
  public:
    enum class Kind : std::uint8_t { Proj, Analytic, Sinusoidal };

    static base::Result<SharedProjection> from_spec(std::string_view spec);

    ~Projection();
    Projection(const Projection&) = delete;
    Projection& operator=(const Projection&) = delete;

    Kind kind() const { return kind_; }
    const ValidRegion& region() const { return region_; }
    double unit() const { return unit_; }
    double central_meridian() const { return central_meridian_; }
    // For the Analytic kind.
    const AnalyticParams& analytic_params() const { return analytic_; }

    // Map units from degrees; nothing for non-finite input or results the
    // projection cannot give.
    std::optional<geom::Coord> forward(double lon, double lat) const;
    std::optional<geom::Coord> inverse(double x, double y) const;
    // `forward` limited to the valid region and, for limited regions, to points
    // whose inverse leads back to them.
    std::optional<geom::Coord> forward_checked(double lon, double lat) const;
    // Ground metres per map unit at a map point; `unit` when no probe works.
    double metres_per_unit(double x, double y) const;

    // The seam's longitude at a latitude, searched from a guess; nothing when
    // it cannot be bracketed.
    std::optional<double> find_seam(double lat, double lon_guess) const;
    const SeamProfile& seam_profile() const;

    // The map-unit extent covering a lon/lat extent (17 x 17 samples); may be
    // empty.
    static geom::Extent project_extent(const Projection* p, const geom::Extent& lonlat);
    // The geometry in map units, cut at the wrap seam first for world projections.
    static geom::Geometry split_at_seam(const Projection* p, const geom::Geometry& lonlat);

    struct ProjState;  // the projection library's objects, for the Proj kind

  private:
    Projection();
    SeamProfile compute_seam_profile() const;

    Kind kind_ = Kind::Analytic;
    ValidRegion region_;
    double unit_ = 1.0;
    double central_meridian_ = 0;
    AnalyticParams analytic_;
    std::optional<geom::Sinusoidal> sinusoidal_;
    std::unique_ptr<ProjState> proj_;
    mutable std::once_flag seam_once_;
    mutable SeamProfile seam_;
};

namespace projection {

// Degrees of a PROJ parameter as the projection library reads angles.
std::optional<double> proj_param_degrees(std::string_view proj_text, std::string_view name);
// A PROJ parameter parsed as a plain number.
std::optional<double> proj_param_number(std::string_view proj_text, std::string_view name);
ValidRegion valid_region(std::optional<std::string_view> preset_id, std::string_view proj_text,
                         double cm, double lat0, double pm);

// Keeps the shape; every coordinate projected, a refused one becoming (NaN, NaN).
geom::Geometry project_geometry(const geom::Geometry& lonlat, const Projection* p);

struct GroundView {
    double lon = 0;
    double lat = 0;
    double resolution = 0;  // ground metres per pixel
};
// A view's centre and resolution in map units turned into ground terms.
GroundView view_to_ground(const Projection* p, double x, double y, double resolution);

// True once per process when local (azimuthal) views can be built.
bool local_views_available();

}  // namespace projection

namespace select {
// Refuses selection outlines (a closed ring of lon/lat points) the active
// projection cannot show.
base::Result<void> project_outline(const Projection* p, std::span<const geom::Coord> outline);
}  // namespace select

// ---------------------------------------------------------------------------
// The projection a map stores
// ---------------------------------------------------------------------------

struct MapProjection {
    struct WebMercator {
        bool operator==(const WebMercator&) const = default;
    };
    struct Globe {
        bool operator==(const Globe&) const = default;
    };
    struct Custom {
        std::string spec;
        bool operator==(const Custom&) const = default;
    };
    std::variant<WebMercator, Globe, Custom> value = WebMercator{};

    static MapProjection web_mercator() { return MapProjection{WebMercator{}}; }
    static MapProjection globe() { return MapProjection{Globe{}}; }
    static MapProjection custom(std::string spec) { return MapProjection{Custom{std::move(spec)}}; }

    bool is_web_mercator() const { return std::holds_alternative<WebMercator>(value); }
    bool is_globe() const { return std::holds_alternative<Globe>(value); }
    // The projection text of a Custom projection, else null.
    const std::string* custom_spec() const;

    // "mercator", "globe", or the projection text.
    std::string id() const;
    // "Web Mercator", "Globe", or the projection's title (its text when it
    // cannot be described).
    std::string title() const;
    bool operator==(const MapProjection&) const = default;
};

namespace projection {
// The shared built projection of a map's projection from this thread's cache;
// nothing for Web Mercator, the globe and specs that cannot be built (a failed
// spec is remembered, so it is not built again). The cache holds at most
// kCacheCapacity specs; a miss while it is full empties it first.
inline constexpr std::size_t kCacheCapacity = 32;
SharedProjection cached(const MapProjection& mp);
// This thread's cache: entries held and builds made so far.
struct CacheStats {
    std::size_t entries = 0;
    std::uint64_t builds = 0;
};
CacheStats cache_stats();
// Turns a typed projection choice into the canonical projection to store.
base::Result<MapProjection> apply_choice(std::string_view choice);
}  // namespace projection

// ---------------------------------------------------------------------------
// View-mode names
// ---------------------------------------------------------------------------

enum class ColorVisionMode : std::uint8_t {
    Normal = 0,
    Protanopia = 1,
    Deuteranopia = 2,
    Tritanopia = 3,
    Achromatopsia = 4,
};
std::optional<ColorVisionMode> parse_color_vision_mode(std::string_view text);
std::string_view color_vision_mode_name(ColorVisionMode m);

enum class TerrainEncoding : std::uint8_t {
    Terrarium = 0,
    Mapbox = 1,  // Terrain-RGB
};
std::optional<TerrainEncoding> parse_terrain_encoding(std::string_view text);

}  // namespace orvella::map

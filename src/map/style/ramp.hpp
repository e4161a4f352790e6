#pragma once
// Colour ramps: the 24 built-in presets, user ramps (`Ramp`, always valid once
// built) and `RampName`, the ramp a renderer or raster style refers to.
// Sampling and class colours never fail; only building a user ramp does.
#include <array>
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
#include "map/style/color.hpp"

namespace orvella::map {

// How a user ramp is meant to be read. Only Qualitative changes behaviour: it
// allows a single stop, samples the nearest stop and gives classes the stops'
// colours in turn.
enum class RampKind : std::uint8_t { Sequential = 0, Diverging = 1, Qualitative = 2 };

// "sequential", "diverging", "qualitative".
std::string_view ramp_kind_name(RampKind kind);
// Exactly one of the three names; nothing otherwise.
std::optional<RampKind> ramp_kind_from_name(std::string_view name);

struct RampStop {
    double position = 0.0;  // 0 to 1
    Color color;
    bool operator==(const RampStop&) const = default;
};

// A stop as given to `Ramp::create`: the position may be left out.
struct InputStop {
    std::optional<double> position;
    Color color;
};

// One stop of the saved form: a colour text, with or without a position.
struct StopFile {
    std::optional<double> pos;  // missing for the plain-string form
    std::string color;
    bool operator==(const StopFile&) const = default;
};

// The saved form of one user ramp (the ramp file and the project document).
struct CustomRampFile {
    std::string name;
    RampKind kind = RampKind::Sequential;
    std::vector<StopFile> stops;
    bool operator==(const CustomRampFile&) const = default;
};

inline constexpr std::size_t kMaxRampStops = 256;
inline constexpr std::size_t kMaxRampNameChars = 200;

// A user colour ramp: name trimmed, 1 to 200 characters; 2 to 256 stops (1 to
// 256 for Qualitative) with positions in 0..1 that never go down.
class Ramp {
  public:
    // The validating constructor. Messages: "a colour ramp needs a name",
    // "{name}: a colour ramp has {least} to 256 stops, not {count}",
    // "{name}: stop position {position} is outside 0 to 1",
    // "{name}: stop positions must go up from 0 to 1".
    // Missing positions: first 0, last 1, runs between spread evenly.
    static base::Result<Ramp> create(std::string_view name, RampKind kind,
                                     std::vector<InputStop> stops);
    // The saved form: each colour text through Color::parse_hex ("'{text}' is
    // not a colour (#RRGGBB or #RRGGBBAA)"), at most the first 257 stops read,
    // then `create`.
    static base::Result<Ramp> from_file(const CustomRampFile& file);
    // (value, colour) pairs in any order and range, as read from value-based
    // files: non-finite values dropped, sorted (stable), repeats dropped,
    // positions scaled to 0..1, more than 256 stops resampled to 256. Message
    // "{name}: the file has no colours" when nothing is left.
    static base::Result<Ramp> from_values(std::string_view name, RampKind kind,
                                          std::vector<std::pair<double, Color>> pairs);

    const std::string& name() const { return name_; }
    RampKind kind() const { return kind_; }
    const std::vector<RampStop>& stops() const { return stops_; }

    // The colour at t (non-finite gives 0, clamped to 0..1): the nearest stop
    // for Qualitative, otherwise blended (all four channels) between the stops
    // around t; at two stops sharing a position the later one's colour.
    Color color_at(double t) const;

    // The saved form: plain colour texts when the stops are evenly spaced
    // (each within 1e-9 of i/(n-1), or of 0 for one stop), otherwise each stop
    // with its position.
    CustomRampFile to_file() const;

    bool operator==(const Ramp&) const = default;

  private:
    Ramp() = default;
    std::string name_;
    RampKind kind_ = RampKind::Sequential;
    std::vector<RampStop> stops_;
};

// The built-in presets in table order.
enum class Preset : std::uint8_t {
    Ember,
    Lagoon,
    Forest,
    Dusk,
    Thermal,
    Diverging,
    Greys,
    Harbour,
    Terrain,
    Aurora,
    Viridis,
    Plasma,
    Inferno,
    Magma,
    Cividis,
    Batlow,
    Turbo,
    Haline,
    Vik,
    Roma,
    Balance,
    Oleron,
    Topo,
    Deep
};
inline constexpr std::size_t kPresetCount = 24;

// How a preset is sampled.
enum class PresetTreatment : std::uint8_t { Blended, NearestStop, TwoHalves };

std::string_view preset_name(Preset preset);
// Equal to the name except "Red–Blue", "Harbour (qualitative)",
// "Turbo (rainbow)", "Topo (land and sea)" and "Deep (bathymetry)".
std::string_view preset_title(Preset preset);
PresetTreatment preset_treatment(Preset preset);
// All colours of a preset, stop 0 first (both halves, lower first, for the
// two-half presets). Static tables; opaque.
std::span<const Color> preset_colors(Preset preset);

// The ramp a renderer, raster style or command refers to: a preset or a user
// ramp it owns (copied with it). Default: the first preset, Ember.
class RampName {
  public:
    RampName() = default;
    RampName(Preset preset) : v_(preset) {}
    explicit RampName(Ramp ramp) : v_(std::move(ramp)) {}

    // A preset by name or title: text trimmed, ASCII case ignored, first
    // match in table order. User ramps are not looked at.
    static std::optional<RampName> preset(std::string_view text);

    bool is_custom() const { return std::holds_alternative<Ramp>(v_); }
    // The preset, or nothing for a user ramp.
    std::optional<Preset> preset_id() const;
    // The user ramp, or null for a preset.
    const Ramp* custom() const { return std::get_if<Ramp>(&v_); }

    // The preset's name or the user ramp's name.
    std::string_view name() const;

    // The colour at t: non-finite t gives 0, otherwise clamped to 0..1.
    Color color_at(double t) const;
    // The colour of class i of n classes.
    Color class_color(std::size_t i, std::size_t n) const;

    bool operator==(const RampName&) const = default;

  private:
    std::variant<Preset, Ramp> v_ = Preset::Ember;
};

}  // namespace orvella::map

// The saved forms of a map's view: camera, view settings and effects,
// terrain, animation keyframes, time slider and a layer's time binding.
#include "engine/project/doc_view.hpp"

#include "engine/project/doc_data.hpp"

namespace orvella::base::record {

namespace {

// The saved spellings, passed to UnitEnum for reading and writing alike: changing one alters both
// what is written and what is accepted. These are lower case, while the weather and terrain names
// below are capitalised.
constexpr std::string_view kTimeUnitNames[] = {"hour", "day", "month", "year"};
constexpr EnumInfo kTimeUnit{kTimeUnitNames, {}};

constexpr std::string_view kWeatherNames[] = {"None", "Haze", "Fog", "Rain", "Snow"};
constexpr EnumInfo kWeather{kWeatherNames, {}};

constexpr std::string_view kTerrainEncodingNames[] = {"Terrarium", "Mapbox"};
constexpr EnumInfo kTerrainEncoding{kTerrainEncodingNames, {}};

constexpr std::string_view kTerrainSourceNames[] = {"Layer", "Tiles"};
// Runs parallel to the names above: "Layer" holds a single value, its name text, and "Tiles" holds
// a record. TerrainSourceCodec picks its branch by position in these tables, so reordering them
// means changing its index test and its write calls too.
constexpr Shape kTerrainSourceShapes[] = {Shape::Newtype, Shape::Struct};
constexpr EnumInfo kTerrainSource{kTerrainSourceNames, kTerrainSourceShapes};

// The slider's display pattern: absent means the default form, but a null
// is refused like any other text key.
struct FormatText {
    // The optional is set even for an empty string, which keeps a saved "" distinct from an absent
    // key.
    static void read(In& in, std::optional<std::string>& v) { v.emplace(in.string()); }
    static void write(Out& out, const std::optional<std::string>& v) {
        // The null branch would not read back, as the reading wants text; the slider's
        // Omit::IfNone leaves the key out before an unset value gets here.
        if (v)
            out.string(*v);
        else
            out.null();
    }
};

}  // namespace

// The member is a plain pair of numbers, so the field names CenterCodec to give it the coordinate
// form. A camera without "center" or "res" is refused, while "bearing" and "pitch" may be absent.
template <>
struct Schema<map::Camera> {
    static constexpr std::string_view name = "Camera";
    static constexpr auto fields = std::tuple{
        req<CenterCodec>("center", &map::Camera::center),
        req("res", &map::Camera::res),
        def("bearing", &map::Camera::bearing),
        def("pitch", &map::Camera::pitch),
    };
};

// Unlike the camera, the centre names no codec of its own and uses that of its member type. Only
// "seconds" may be left out.
template <>
struct Schema<map::Keyframe> {
    static constexpr std::string_view name = "Keyframe";
    static constexpr auto fields = std::tuple{
        req("center", &map::Keyframe::center),
        req("scale", &map::Keyframe::scale),
        def("seconds", &map::Keyframe::seconds),
    };
};

// No key is required, so an empty object reads as a slider with all its defaults.
template <>
struct Schema<map::TimeSlider> {
    static constexpr std::string_view name = "TimeSlider";
    static constexpr auto fields = std::tuple{
        def("start", &map::TimeSlider::start),
        def("end", &map::TimeSlider::end),
        def("current", &map::TimeSlider::current),
        def("unit", &map::TimeSlider::unit),
        def("interval", &map::TimeSlider::interval),
        def("dates", &map::TimeSlider::dates, Omit::IfEmpty),
        def("before", &map::TimeSlider::before),
        def("after", &map::TimeSlider::after),
        def("cumulative", &map::TimeSlider::cumulative),
        def("speed_ms", &map::TimeSlider::speed_ms),
        def("loop", &map::TimeSlider::loop),
        // Written whenever set, an empty pattern included, so it reads back
        // as it was.
        def<FormatText>("format", &map::TimeSlider::format, Omit::IfNone),
    };
};

template <>
struct Schema<map::TimeBinding> {
    static constexpr std::string_view name = "TimeBinding";
    static constexpr auto fields = std::tuple{
        req("field", &map::TimeBinding::field),
    };
};

template <>
struct Schema<map::ViewEffects> {
    static constexpr std::string_view name = "ViewEffects";
    static constexpr auto fields = std::tuple{
        def("stars", &map::ViewEffects::stars),
        opt("sun_time", &map::ViewEffects::sun_time),
        def("weather", &map::ViewEffects::weather),
        def("vignette", &map::ViewEffects::vignette),
        def("edges", &map::ViewEffects::edges),
        def("tilt_shift", &map::ViewEffects::tilt_shift),
        def("grain", &map::ViewEffects::grain),
        def("brightness", &map::ViewEffects::brightness),
        def("contrast", &map::ViewEffects::contrast),
        def("saturation", &map::ViewEffects::saturation),
        def("sepia", &map::ViewEffects::sepia),
    };
};

// "effects" and "terrain" are nested records, each read through its own codec, so keys missing
// inside them take the defaults of that inner record.
template <>
struct Schema<map::ViewSettings> {
    static constexpr std::string_view name = "ViewSettings";
    static constexpr auto fields = std::tuple{
        def("effects", &map::ViewSettings::effects),
        def("wireframe", &map::ViewSettings::wireframe),
        opt("clip_distance", &map::ViewSettings::clip_distance),
        opt("terrain", &map::ViewSettings::terrain),
    };
};

// The source is a std::variant, so its codec is named here. It has no default: a terrain object
// must say where its heights come from, though it may omit "exaggeration".
template <>
struct Schema<map::Terrain> {
    static constexpr std::string_view name = "Terrain";
    static constexpr auto fields = std::tuple{
        req<TerrainSourceCodec>("source", &map::Terrain::source),
        def("exaggeration", &map::Terrain::exaggeration),
    };
};

// The content of the "Tiles" choice of a terrain source. Both keys are required, so {"Tiles":
// {"url": "a"}} is refused for want of an encoding.
template <>
struct Schema<map::Terrain::Tiles> {
    static constexpr std::string_view name = "TerrainSource::Tiles";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("url", &map::Terrain::Tiles::url),
        req("encoding", &map::Terrain::Tiles::encoding),
    };
};

// ---- enumerations ----

void Codec<map::TimeUnit>::read(In& in, map::TimeUnit& v) {
    UnitEnum<map::TimeUnit, kTimeUnit>::read(in, v);
}
void Codec<map::TimeUnit>::write(Out& out, const map::TimeUnit& v) {
    UnitEnum<map::TimeUnit, kTimeUnit>::write(out, v);
}
void Codec<map::Weather>::read(In& in, map::Weather& v) {
    UnitEnum<map::Weather, kWeather>::read(in, v);
}
void Codec<map::Weather>::write(Out& out, const map::Weather& v) {
    UnitEnum<map::Weather, kWeather>::write(out, v);
}
void Codec<map::TerrainEncoding>::read(In& in, map::TerrainEncoding& v) {
    UnitEnum<map::TerrainEncoding, kTerrainEncoding>::read(in, v);
}
void Codec<map::TerrainEncoding>::write(Out& out, const map::TerrainEncoding& v) {
    UnitEnum<map::TerrainEncoding, kTerrainEncoding>::write(out, v);
}

void TerrainSourceCodec::read(In& in, std::variant<map::Terrain::Layer, map::Terrain::Tiles>& v) {
    // The callback gets the position of the name found and reads only the content: {"Layer":
    // "dem"} arrives as 0 with "dem" still to read, {"Tiles": {...}} as 1. Every position but 0 is
    // taken as Tiles, so a third kind needs its own branch.
    read_enum(in, kTerrainSource, [&](std::size_t i) {
        if (i == 0) {
            map::Terrain::Layer layer;
            layer.name.assign(in.string());
            v = std::move(layer);
        } else {
            // Filled as a local first, so the variant changes kind only after the content has been
            // read.
            map::Terrain::Tiles tiles;
            Codec<map::Terrain::Tiles>::read(in, tiles);
            v = std::move(tiles);
        }
    });
}

void TerrainSourceCodec::write(Out& out,
                               const std::variant<map::Terrain::Layer, map::Terrain::Tiles>& v) {
    // With two alternatives, whatever is not a Layer must be Tiles, which the std::get below
    // relies on.
    if (const auto* layer = std::get_if<map::Terrain::Layer>(&v)) {
        write_variant(out, kTerrainSourceNames[0], [&] { out.string(layer->name); });
    } else {
        write_variant(out, kTerrainSourceNames[1], [&] {
            Codec<map::Terrain::Tiles>::write(out, std::get<map::Terrain::Tiles>(v));
        });
    }
}

void CenterCodec::read(In& in, std::array<double, 2>& v) {
    // Going through Coord accepts both of its forms: {"x": 10, "y": 50} and [10, 50] both give
    // {10, 50}, with x first.
    geom::Coord c;
    Codec<geom::Coord>::read(in, c);
    v = {c.x, c.y};
}
void CenterCodec::write(Out& out, const std::array<double, 2>& v) {
    // Written in the one saved coordinate form, so a centre read as [10, 50] is saved as {"x": 10,
    // "y": 50}.
    Codec<geom::Coord>::write(out, geom::Coord{v[0], v[1]});
}

// ---- records ----

void Codec<map::Camera>::read(In& in, map::Camera& v) {
    // Reading starts from a blank record, so nothing held in v before survives: a camera without
    // "bearing" gets the default, not the earlier angle. The Schema specialisations stand above
    // these bodies because each must be declared before the template that uses it is instantiated.
    read_fresh(in, v);
}
void Codec<map::Camera>::write(Out& out, const map::Camera& v) {
    write_record(out, v);
}
void Codec<map::Keyframe>::read(In& in, map::Keyframe& v) {
    read_fresh(in, v);
}
void Codec<map::Keyframe>::write(Out& out, const map::Keyframe& v) {
    write_record(out, v);
}
void Codec<map::TimeSlider>::read(In& in, map::TimeSlider& v) {
    read_fresh(in, v);
}
void Codec<map::TimeSlider>::write(Out& out, const map::TimeSlider& v) {
    write_record(out, v);
}
void Codec<map::TimeBinding>::read(In& in, map::TimeBinding& v) {
    read_fresh(in, v);
}
void Codec<map::TimeBinding>::write(Out& out, const map::TimeBinding& v) {
    write_record(out, v);
}
void Codec<map::ViewEffects>::read(In& in, map::ViewEffects& v) {
    read_fresh(in, v);
}
void Codec<map::ViewEffects>::write(Out& out, const map::ViewEffects& v) {
    write_record(out, v);
}
void Codec<map::ViewSettings>::read(In& in, map::ViewSettings& v) {
    read_fresh(in, v);
}
void Codec<map::ViewSettings>::write(Out& out, const map::ViewSettings& v) {
    write_record(out, v);
}
void Codec<map::Terrain>::read(In& in, map::Terrain& v) {
    read_fresh(in, v);
}
void Codec<map::Terrain>::write(Out& out, const map::Terrain& v) {
    write_record(out, v);
}
void Codec<map::Terrain::Tiles>::read(In& in, map::Terrain::Tiles& v) {
    // Reached from TerrainSourceCodec once the name "Tiles" has been matched, so only the inner
    // object is read here.
    read_fresh(in, v);
}
void Codec<map::Terrain::Tiles>::write(Out& out, const map::Terrain::Tiles& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record

/*
 * Turns the drawing settings of layers into their saved form and back: colours, symbols, line
 * strokes, display filters, aggregation, extrusion and colour ramps. Records are described by a
 * Schema and pass through read_fresh and write_record, while plain enumerations go through
 * UnitEnum with a table of names. A line stroke is read by its own codec, then by StrokeList,
 * which limits the list, and then by the two maps of strokes, which drop empty lists. User ramps
 * share one path through read_ramp_record, whether they stand alone, in a list or inside a ramp
 * name.
 */
#include "engine/project/doc_symbology.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace orvella::base::record {

namespace {

// The name tables from here to the blend modes hold capitalised texts that are part of the file
// format; a changed spelling would no longer match saved documents.
constexpr std::string_view kMarkerNames[] = {"Circle", "Square", "Triangle", "Diamond", "Star"};
constexpr EnumInfo kMarker{kMarkerNames, {}};
constexpr std::string_view kLineCapNames[] = {"Round", "Butt", "Square"};
constexpr EnumInfo kLineCap{kLineCapNames, {}};
constexpr std::string_view kLineJoinNames[] = {"Round", "Miter", "Bevel"};
constexpr EnumInfo kLineJoin{kLineJoinNames, {}};
constexpr std::string_view kBlendNames[] = {"Normal", "Multiply", "Screen",    "Overlay",
                                            "Darken", "Lighten",  "Difference"};
constexpr EnumInfo kBlend{kBlendNames, {}};
// Used by the codec and by ramp_kind::deserialize_value, which casts a position in this table
// straight to map::RampKind, so the order must be that of the enumerators.
constexpr std::string_view kRampKindNames[] = {"sequential", "diverging", "qualitative"};
constexpr EnumInfo kRampKind{kRampKindNames, {}};

// The 24 presets in their declaration order, then the user ramp.
constexpr std::string_view kRampNames[] = {"Ember",     "Lagoon", "Forest",  "Dusk",    "Thermal",
                                           "Diverging", "Greys",  "Harbour", "Terrain", "Aurora",
                                           "Viridis",   "Plasma", "Inferno", "Magma",   "Cividis",
                                           "Batlow",    "Turbo",  "Haline",  "Vik",     "Roma",
                                           "Balance",   "Oleron", "Topo",    "Deep",    "Custom"};
// The index of "Custom": the presets take 0 to 23, so the user ramp is number 24.
constexpr std::size_t kCustomRamp = map::kPresetCount;
// One shape per name: the presets are bare names and the last entry, the user ramp, carries a
// record.
constexpr Shape kRampShapes[] = {
    Shape::Unit, Shape::Unit, Shape::Unit, Shape::Unit,   Shape::Unit, Shape::Unit, Shape::Unit,
    Shape::Unit, Shape::Unit, Shape::Unit, Shape::Unit,   Shape::Unit, Shape::Unit, Shape::Unit,
    Shape::Unit, Shape::Unit, Shape::Unit, Shape::Unit,   Shape::Unit, Shape::Unit, Shape::Unit,
    Shape::Unit, Shape::Unit, Shape::Unit, Shape::Newtype};
// Stops the build when a preset is added without its name and shape. It compares counts only: two
// names in the wrong order pass, and saved ramps would then come back as each other.
static_assert(std::size(kRampNames) == map::kPresetCount + 1 &&
              std::size(kRampShapes) == std::size(kRampNames));
constexpr EnumInfo kRampName{kRampNames, kRampShapes};

// The most strokes kept when a list is read; writing applies no limit.
constexpr std::size_t kMaxStrokes = 16;
// The size of the buffer in DashCodec and the most lengths handed on from it.
constexpr std::size_t kMaxDashLengths = 8;

// `dash`: null is no dash; otherwise an array of numbers of which the first
// eight count. A pattern that breaks the rules (none, negative, over 500,
// not finite, summing to 0) quietly draws solid.
struct DashCodec {
    // Clearing first means that null, and a pattern that is refused, both leave no dash, whatever
    // `v` held before.
    static void read(In& in, std::optional<map::DashPattern>& v) {
        v.reset();
        if (in.take_null()) return;
        std::array<float, kMaxDashLengths> lengths{};
        std::size_t n = 0;
        read_list_with(in, [&] {
            const float x = in.f32();
            // Further numbers are still read, to bring the reader to the end of the array, but not
            // stored, which keeps the index inside the buffer. They must be numbers all the same.
            if (n < kMaxDashLengths) lengths[n] = x;
            ++n;
        });
        // `n` counts every element, so it is cut to the buffer size: ten lengths give a span of
        // eight, three give a span of three, and an empty array gives an empty span, which draws
        // solid.
        v = map::LineStroke::dash_pattern({lengths.data(), std::min(n, kMaxDashLengths)});
    }
    static void write(Out& out, const std::optional<map::DashPattern>& v) {
        if (!v) {
            out.null();
            return;
        }
        out.begin_array();
        // Writes the pattern as it is held, so lengths past the eighth in the document that was
        // read do not come back.
        for (float x : v->values()) out.f32(x);
        out.end_array();
    }
};

// A stop in the positioned form; `pos` must be a number (no null).
struct StopAt {
    double pos = 0.0;
    std::string color;
};
// Looks at the first character before reading the number, so that the form of the value is settled
// here and not by f64().
struct StrictNumber {
    static void read(In& in, double& v) {
        const unsigned char c = in.value_start();
        // A JSON number starts with a minus sign or a digit. The value null starts with "n" and
        // text with a quote, so both are refused as not being an f64.
        if (c != '-' && (c < '0' || c > '9')) in.invalid_type("f64");
        v = in.f64();
    }
    static void write(Out& out, double v) { out.f64(v); }
};

// The one message for a stop that fits neither form, shared by both places in the StopFile codec
// that give up.
constexpr std::string_view kStopMismatch =
    "data did not match any variant of untagged enum StopFile";

}  // namespace

// ---------------------------------------------------------------------------
// Schemas
// ---------------------------------------------------------------------------

template <>
struct Schema<map::Symbol> {
    static constexpr std::string_view name = "Symbol";
    // All five keys are required, so a symbol is saved whole, even where a kind of geometry makes
    // no use of one of them.
    static constexpr auto fields = std::tuple{
        req("fill", &map::Symbol::fill),
        req("stroke", &map::Symbol::stroke),
        req("stroke_width", &map::Symbol::stroke_width),
        req("size", &map::Symbol::size),
        req("marker", &map::Symbol::marker),
    };
};

template <>
struct Schema<map::LineStroke> {
    static constexpr std::string_view name = "LineStroke";
    // No key is required: an empty object is a stroke with no colour or width of its own and
    // defaults for the rest. `level` and `dash` are also left out of the saved form when they are
    // not set.
    static constexpr auto fields = std::tuple{
        opt("color", &map::LineStroke::color),
        opt("width", &map::LineStroke::width),
        def("offset", &map::LineStroke::offset),
        def("cap", &map::LineStroke::cap),
        def("join", &map::LineStroke::join),
        opt("level", &map::LineStroke::level, Omit::IfNone),
        opt<DashCodec>("dash", &map::LineStroke::dash, Omit::IfNone),
    };
};

template <>
struct Schema<map::DisplayFilter> {
    static constexpr std::string_view name = "DisplayFilter";
    // Either scale limit may be missing, which leaves that side unset; the name and the condition
    // must be there.
    static constexpr auto fields = std::tuple{
        req("name", &map::DisplayFilter::name),
        opt("min_scale", &map::DisplayFilter::min_scale),
        opt("max_scale", &map::DisplayFilter::max_scale),
        req("where", &map::DisplayFilter::where),
    };
};

template <>
struct Schema<map::Aggregation> {
    static constexpr std::string_view name = "Aggregation";
    static constexpr auto fields = std::tuple{
        req("hexagons", &map::Aggregation::hexagons),
        req("size", &map::Aggregation::size),
    };
};

template <>
struct Schema<map::Extrusion> {
    static constexpr std::string_view name = "Extrusion";
    // All keys may be missing, so an empty object reads as the default extrusion.
    static constexpr auto fields = std::tuple{
        opt("field", &map::Extrusion::field),
        def("height", &map::Extrusion::height),
        def("factor", &map::Extrusion::factor),
        def("face_culling", &map::Extrusion::face_culling),
        def("lighting", &map::Extrusion::lighting),
        def("shadows", &map::Extrusion::shadows),
    };
};

template <>
struct Schema<map::CustomRampFile> {
    static constexpr std::string_view name = "CustomRampFile";
    // Only `kind` may be missing, in which case the default kind stands; a ramp without a name or
    // stops is refused.
    static constexpr auto fields = std::tuple{
        req("name", &map::CustomRampFile::name),
        def("kind", &map::CustomRampFile::kind),
        req("stops", &map::CustomRampFile::stops),
    };
};

template <>
struct Schema<StopAt> {
    static constexpr std::string_view name = "StopFile::At";
    // `pos` goes through StrictNumber, so a null position is an error rather than a stop without
    // one.
    static constexpr auto fields = std::tuple{
        req<StrictNumber>("pos", &StopAt::pos),
        req("color", &StopAt::color),
    };
};

// ---------------------------------------------------------------------------
// Colours, symbols, enumerations
// ---------------------------------------------------------------------------

void Codec<map::Color>::read(In& in, map::Color& v) {
    // Exactly four whole numbers from 0 to 255, with the opacity last: [255, 0, 0, 128] is a half
    // transparent red. They are gathered first, so a failed reading leaves `v` as it was.
    std::array<std::uint8_t, 4> c{};
    Fixed<std::uint8_t, 4>::read(in, c);
    v = map::Color::rgba(c[0], c[1], c[2], c[3]);
}
// Red, green, blue, opacity, the order the reader counts on, as the array has no keys.
void Codec<map::Color>::write(Out& out, const map::Color& v) {
    out.begin_array();
    out.u64(v.r);
    out.u64(v.g);
    out.u64(v.b);
    out.u64(v.a);
    out.end_array();
}

void Codec<map::Symbol>::read(In& in, map::Symbol& v) {
    read_fresh(in, v);
}
void Codec<map::Symbol>::write(Out& out, const map::Symbol& v) {
    write_record(out, v);
}

void Codec<map::MarkerShape>::read(In& in, map::MarkerShape& v) {
    UnitEnum<map::MarkerShape, kMarker>::read(in, v);
}
void Codec<map::MarkerShape>::write(Out& out, const map::MarkerShape& v) {
    UnitEnum<map::MarkerShape, kMarker>::write(out, v);
}
void Codec<map::LineCap>::read(In& in, map::LineCap& v) {
    UnitEnum<map::LineCap, kLineCap>::read(in, v);
}
void Codec<map::LineCap>::write(Out& out, const map::LineCap& v) {
    UnitEnum<map::LineCap, kLineCap>::write(out, v);
}
void Codec<map::LineJoin>::read(In& in, map::LineJoin& v) {
    UnitEnum<map::LineJoin, kLineJoin>::read(in, v);
}
void Codec<map::LineJoin>::write(Out& out, const map::LineJoin& v) {
    UnitEnum<map::LineJoin, kLineJoin>::write(out, v);
}
void Codec<map::BlendMode>::read(In& in, map::BlendMode& v) {
    UnitEnum<map::BlendMode, kBlend>::read(in, v);
}
void Codec<map::BlendMode>::write(Out& out, const map::BlendMode& v) {
    UnitEnum<map::BlendMode, kBlend>::write(out, v);
}
void Codec<map::RampKind>::read(In& in, map::RampKind& v) {
    UnitEnum<map::RampKind, kRampKind>::read(in, v);
}
void Codec<map::RampKind>::write(Out& out, const map::RampKind& v) {
    UnitEnum<map::RampKind, kRampKind>::write(out, v);
}

// ---------------------------------------------------------------------------
// Line strokes and display records
// ---------------------------------------------------------------------------

void Codec<map::LineStroke>::read(In& in, map::LineStroke& v) {
    read_fresh(in, v);
}
void Codec<map::LineStroke>::write(Out& out, const map::LineStroke& v) {
    write_record(out, v);
}

// Limits the list after it has been read whole, so a malformed stroke beyond the limit still fails
// the reading.
void StrokeList::read(In& in, std::vector<map::LineStroke>& v) {
    List<map::LineStroke>::read(in, v);
    // Of twenty strokes the first sixteen stay and the last four are dropped. This comes before
    // clamp_list, which therefore never gets more than sixteen.
    if (v.size() > kMaxStrokes) v.resize(kMaxStrokes);
    v = map::LineStroke::clamp_list(std::move(v));
}
void StrokeList::write(Out& out, const std::vector<map::LineStroke>& v) {
    List<map::LineStroke>::write(out, v);
}

// Each list goes through StrokeList, so its limits hold for every value separately.
void StrokesByValue::read(In& in, std::map<std::string, std::vector<map::LineStroke>>& v) {
    TextMap<std::vector<map::LineStroke>, StrokeList>::read(in, v);
    // An entry with no strokes says nothing, so it is removed: after a reading, a key that is
    // present has at least one stroke. With "a" holding an empty array and "b" one stroke, only
    // "b" stays.
    std::erase_if(v, [](const auto& entry) { return entry.second.empty(); });
}
void StrokesByValue::write(Out& out, const std::map<std::string, std::vector<map::LineStroke>>& v) {
    TextMap<std::vector<map::LineStroke>, StrokeList>::write(out, v);
}

void StrokesByClass::read(In& in, std::map<std::size_t, std::vector<map::LineStroke>>& v) {
    NumberMap<std::vector<map::LineStroke>, StrokeList>::read(in, v);
    // The same rule as for strokes by value: a class number that is present has at least one
    // stroke.
    std::erase_if(v, [](const auto& entry) { return entry.second.empty(); });
}
void StrokesByClass::write(Out& out, const std::map<std::size_t, std::vector<map::LineStroke>>& v) {
    NumberMap<std::vector<map::LineStroke>, StrokeList>::write(out, v);
}

void Codec<map::DisplayFilter>::read(In& in, map::DisplayFilter& v) {
    read_fresh(in, v);
}
void Codec<map::DisplayFilter>::write(Out& out, const map::DisplayFilter& v) {
    write_record(out, v);
}

void Codec<map::Aggregation>::read(In& in, map::Aggregation& v) {
    read_fresh(in, v);
}
void Codec<map::Aggregation>::write(Out& out, const map::Aggregation& v) {
    write_record(out, v);
}

void Codec<map::Extrusion>::read(In& in, map::Extrusion& v) {
    read_fresh(in, v);
}
void Codec<map::Extrusion>::write(Out& out, const map::Extrusion& v) {
    write_record(out, v);
}

// ---------------------------------------------------------------------------
// Colour ramps
// ---------------------------------------------------------------------------

void Codec<map::StopFile>::read(In& in, map::StopFile& v) {
    // No tag tells the two forms apart: the value is taken whole, then tried
    // as a bare colour text and as a positioned stop; the reasons of the
    // failed trials are not reported.
    const std::string_view piece = in.capture_value();
    // A second reader over the captured text alone. The outer reader has already passed the value,
    // so a failed trial cannot leave it halfway through.
    In sub(piece, Mode::Value);
    // Clears the position as well, which the bare colour form below does not set.
    v = map::StopFile{};
    // The first character decides the form, which relies on the captured text starting at the
    // value itself, with no blanks in front. A quote means a bare colour, and the position stays
    // unset.
    if (piece.front() == '"') {
        v.color.assign(sub.string());
        return;
    }
    if (piece.front() == '{') {
        StopAt at;
        // Any failure inside the object, such as a missing colour or a position that is text, is
        // replaced by the general message. `v` is filled only after the whole stop has been read.
        try {
            read_record(sub, at);
        } catch (ReadError&) {
            In::fail_record(std::string(kStopMismatch));
        }
        v.pos = at.pos;
        v.color = std::move(at.color);
        return;
    }
    // Reached by values that are neither text nor an object: numbers, arrays, true, false and
    // null.
    In::fail_record(std::string(kStopMismatch));
}
void Codec<map::StopFile>::write(Out& out, const map::StopFile& v) {
    // Tests whether a position is present, not its value: a stop at 0.0 is still written as an
    // object, and just a stop without a position becomes bare text.
    if (!v.pos) {
        out.string(v.color);
        return;
    }
    out.begin_object();
    out.key("pos");
    out.f64(*v.pos);
    out.key("color");
    out.string(v.color);
    out.end_object();
}

void Codec<map::CustomRampFile>::read(In& in, map::CustomRampFile& v) {
    read_fresh(in, v);
}
void Codec<map::CustomRampFile>::write(Out& out, const map::CustomRampFile& v) {
    write_record(out, v);
}

namespace {

// A `CustomRampFile` record turned into its ramp; the conversion's message
// fails the reading, for the enclosing record or list to place.
map::Ramp read_ramp_record(In& in) {
    // Reads in two stages: first the keys and their types, then the conversion, which judges the
    // stops as a ramp. A record can pass the first and still fail the second.
    map::CustomRampFile file;
    Codec<map::CustomRampFile>::read(in, file);
    auto ramp = map::Ramp::from_file(file);
    // fail_record does not return, which the dereference below relies on: past this line `ramp`
    // holds a value.
    if (!ramp) In::fail_record(std::move(ramp.error()));
    return std::move(*ramp);
}

}  // namespace

void RampFromFile::read(In& in, map::Ramp& v) {
    v = read_ramp_record(in);
}
// Converts back to the file record first, so a ramp is written with the same keys that
// read_ramp_record expects.
void RampFromFile::write(Out& out, const map::Ramp& v) {
    Codec<map::CustomRampFile>::write(out, v.to_file());
}

void RampFileList::read(In& in, std::vector<map::Ramp>& v) {
    // Needed because the ramps are appended one by one; without it they would follow those already
    // in `v`. One bad ramp fails the whole list, as its error is not caught here.
    v.clear();
    read_list_with(in, [&] { v.push_back(read_ramp_record(in)); });
}
void RampFileList::write(Out& out, const std::vector<map::Ramp>& v) {
    // Each element is written by RampFromFile, so a ramp in a list looks the same as one on its
    // own.
    List<map::Ramp, RampFromFile>::write(out, v);
}

void Codec<map::RampName>::read(In& in, map::RampName& v) {
    // Only the user ramp carries something.
    const std::size_t idx =
        read_enum(in, kRampName, [&](std::size_t) { v = map::RampName(read_ramp_record(in)); });
    // For a preset the position of its name is the enumerator value: "Viridis" stands at index 10
    // and becomes the preset numbered 10. For "Custom" the callback has already set `v`, and the
    // test keeps it from being overwritten by a number that is no preset.
    if (idx != kCustomRamp) v = map::RampName(static_cast<map::Preset>(idx));
}
void Codec<map::RampName>::write(Out& out, const map::RampName& v) {
    // A null pointer from custom() means a preset. The last line depends on that, as it
    // dereferences preset_id() without a test.
    if (const map::Ramp* ramp = v.custom()) {
        write_variant(out, kRampNames[kCustomRamp], [&] { RampFromFile::write(out, *ramp); });
        return;
    }
    out.string(kRampNames[static_cast<std::size_t>(*v.preset_id())]);
}

namespace ramp_kind {

// The counterpart of the RampKind codec for callers that hold a name and an optional parsed JSON
// value. It returns errors as a result instead of throwing. The name is checked first, so an
// unknown name is reported even when the value is wrong too.
base::Result<map::RampKind> deserialize_value(std::string_view name, const nlohmann::json* value) {
    // One past the last index means not found; a match replaces it with 0, 1 or 2.
    std::size_t idx = std::size(kRampKindNames);
    for (std::size_t i = 0; i < std::size(kRampKindNames); ++i) {
        if (kRampKindNames[i] == name) idx = i;
    }
    if (idx == std::size(kRampKindNames)) {
        return base::fail("unknown variant `" + std::string(name) + "`, expected " +
                          expected_names(kRampKindNames));
    }
    // The kinds carry no content, so a missing value and JSON null are both accepted, and anything
    // else is refused with a description of what was found.
    if (value && !value->is_null()) {
        return base::fail("invalid type: " + base::json::describe(*value) + ", expected unit");
    }
    // "diverging" is at index 1 and so becomes the kind with the value 1.
    return static_cast<map::RampKind>(idx);
}

}  // namespace ramp_kind

}  // namespace orvella::base::record

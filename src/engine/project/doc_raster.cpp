// The saved form of a raster layer: where its cells come from (path, file
// name, bytes held in the document, subdataset, Zarr binding, placement) and
// how they are drawn (renderer, stretch, mask and the display adjustments).
#include "engine/project/doc_raster.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "engine/project/doc_data.hpp"
#include "engine/project/doc_symbology.hpp"

namespace orvella::base::record {

namespace {

constexpr std::string_view kResamplingNames[] = {"Nearest", "Bilinear"};
constexpr EnumInfo kResampling{kResamplingNames, {}};

// Three parallel lists describe a stretch: these names, the shapes below and the alternatives of
// the variant in `map::Stretch`. They are matched by index alone, so an insertion must be made at
// the same place in all of them.
constexpr std::string_view kStretchNames[] = {
    "None", "MinMax", "Custom", "PercentClip", "StandardDeviation", "HistogramEqualize"};
// Index 2 is "Custom" with shape Struct, which has a Schema further down; index 1 is "MinMax" with
// shape Unit, which has none. A shape that disagrees with the presence of a Schema would break
// `read_variant_enum`.
constexpr Shape kStretchShapes[] = {Shape::Unit,   Shape::Unit,   Shape::Struct,
                                    Shape::Struct, Shape::Struct, Shape::Unit};
constexpr EnumInfo kStretch{kStretchNames, kStretchShapes};

constexpr std::string_view kRendererNames[] = {"Stretch",      "Rgb",      "Classify",
                                               "UniqueValues", "Colormap", "ShadedRelief"};
// Colormap, at index 4, is the only renderer without a record, so it is saved as its bare name.
constexpr Shape kRendererShapes[] = {Shape::Struct, Shape::Struct, Shape::Struct,
                                     Shape::Struct, Shape::Unit,   Shape::Struct};
constexpr EnumInfo kRenderer{kRendererNames, kRendererShapes};

bool mask_is_empty(const map::RasterStyle& s) {
    return s.mask.empty();
}
// Used to drop the `embedded` key altogether. An optional field with no omission rule would be
// written as null instead.
bool no_embedded_bytes(const map::RasterLayer& r) {
    return !r.embedded;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record tables
// ---------------------------------------------------------------------------

template <>
struct Schema<map::Stretch::Custom> {
    using T = map::Stretch::Custom;
    static constexpr std::string_view name = "Stretch::Custom";
    static constexpr bool variant = true;
    // Without `bands` the record holds just `min` and `max`; the key is not written as null.
    static constexpr auto fields = std::tuple{
        req("min", &T::min),
        req("max", &T::max),
        opt("bands", &T::bands, Omit::IfNone),
    };
};

template <>
struct Schema<map::Stretch::PercentClip> {
    using T = map::Stretch::PercentClip;
    static constexpr std::string_view name = "Stretch::PercentClip";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{req("low", &T::low), req("high", &T::high)};
};

template <>
struct Schema<map::Stretch::StandardDeviation> {
    using T = map::Stretch::StandardDeviation;
    static constexpr std::string_view name = "Stretch::StandardDeviation";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{req("n", &T::n)};
};

template <>
struct Schema<map::RasterRenderer::Stretch> {
    using T = map::RasterRenderer::Stretch;
    static constexpr std::string_view name = "RasterRenderer::Stretch";
    static constexpr bool variant = true;
    static constexpr auto fields =
        std::tuple{req("band", &T::band), req("ramp", &T::ramp), req("invert", &T::invert)};
};

template <>
struct Schema<map::RasterRenderer::Rgb> {
    using T = map::RasterRenderer::Rgb;
    static constexpr std::string_view name = "RasterRenderer::Rgb";
    static constexpr bool variant = true;
    static constexpr auto fields =
        std::tuple{req("red", &T::red), req("green", &T::green), req("blue", &T::blue)};
};

template <>
struct Schema<map::RasterRenderer::Classify> {
    using T = map::RasterRenderer::Classify;
    static constexpr std::string_view name = "RasterRenderer::Classify";
    static constexpr bool variant = true;
    // A record that lacks `classes` is still read and keeps the member's default; the other four
    // keys must be there.
    static constexpr auto fields = std::tuple{
        req("band", &T::band),     req("method", &T::method),   req("ramp", &T::ramp),
        req("breaks", &T::breaks), def("classes", &T::classes),
    };
};

template <>
struct Schema<map::RasterRenderer::UniqueValues> {
    using T = map::RasterRenderer::UniqueValues;
    static constexpr std::string_view name = "RasterRenderer::UniqueValues";
    static constexpr bool variant = true;
    // Each entry of `values` is a two-element array of value and colour, handled by the codec of
    // `map::UniqueValue` below.
    static constexpr auto fields =
        std::tuple{req("band", &T::band), req("ramp", &T::ramp), req("values", &T::values)};
};

template <>
struct Schema<map::RasterRenderer::ShadedRelief> {
    using T = map::RasterRenderer::ShadedRelief;
    static constexpr std::string_view name = "RasterRenderer::ShadedRelief";
    static constexpr bool variant = true;
    // Without a ramp the relief is grey; the key is still written (as null),
    // and the array form must give it.
    static constexpr auto fields = std::tuple{
        req("band", &T::band),         array_required(opt("ramp", &T::ramp)),
        req("azimuth", &T::azimuth),   req("altitude", &T::altitude),
        req("z_factor", &T::z_factor),
    };
};

template <>
struct Schema<map::RasterMask> {
    using T = map::RasterMask;
    static constexpr std::string_view name = "RasterMask";
    // An empty `values` list and absent limits leave no key, but `inside` has no omission rule and
    // is written every time.
    static constexpr auto fields = std::tuple{
        def("values", &T::values, Omit::IfEmpty),
        opt("min", &T::min, Omit::IfNone),
        opt("max", &T::max, Omit::IfNone),
        def("inside", &T::inside),
    };
    // Lookups bisect the values: keep them finite, ascending and distinct
    // (0 and -0 count as one value).
    static void after_read(T& m) {
        auto& v = m.values;
        // This has to come before the sort: NaN compares false with everything, which breaks the
        // ordering `std::sort` relies on.
        v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }),
                v.end());
        std::sort(v.begin(), v.end());
        // `std::unique` removes only neighbouring equals, so it depends on the sort just before
        // it. For example, {3, 1, 0, 3, -0} sorts to the two zeros, then 1, 3, 3, and ends as
        // three values: a zero, 1 and 3.
        v.erase(std::unique(v.begin(), v.end()), v.end());
    }
};

template <>
struct Schema<map::RasterStyle> {
    using T = map::RasterStyle;
    static constexpr std::string_view name = "RasterStyle";
    // Only the renderer is required, so a style that gives nothing else can be read. An empty mask
    // is left out when writing, and a missing one keeps the default on reading, so the two agree.
    static constexpr auto fields = std::tuple{
        req("renderer", &T::renderer),
        def("stretch", &T::stretch),
        def("dra", &T::dra),
        def("resampling", &T::resampling),
        def("brightness", &T::brightness),
        def("contrast", &T::contrast),
        def("gamma", &T::gamma),
        def("rotation", &T::rotation),
        omit_if(def("mask", &T::mask), &mask_is_empty),
    };
};

template <>
struct Schema<map::ZarrTime> {
    using T = map::ZarrTime;
    static constexpr std::string_view name = "ZarrTime";
    // Every key may be missing on reading. On writing, `index`, `offset` and `crs` disappear when
    // they hold nothing, while `store`, `variable`, `dim` and `dates` are always written.
    static constexpr auto fields = std::tuple{
        def("store", &T::store),
        def("variable", &T::variable),
        def("index", &T::index, Omit::IfEmpty),
        def("dim", &T::dim),
        def("offset", &T::offset, Omit::IfBlank),
        def("dates", &T::dates),
        opt("crs", &T::crs, Omit::IfNone),
    };
};

template <>
struct Schema<map::RasterLayer> {
    using T = map::RasterLayer;
    static constexpr std::string_view name = "RasterLayer";
    // Two kinds of absence appear here: a missing `path` or `file_name` is written as null,
    // whereas `embedded`, `subdataset`, `crs`, `time_zarr` and `placement` leave no key. `style`
    // is the only key a document must give.
    static constexpr auto fields = std::tuple{
        opt("path", &T::path),
        opt("file_name", &T::file_name),
        omit_if(opt<Embedded>("embedded", &T::embedded), &no_embedded_bytes),
        opt("subdataset", &T::subdataset, Omit::IfNone),
        opt("crs", &T::crs, Omit::IfNone),
        opt("time_zarr", &T::time_zarr, Omit::IfNone),
        opt("placement", &T::placement, Omit::IfNone),
        req("style", &T::style),
    };
};

// ---------------------------------------------------------------------------
// Enumerations whose variants are records or nothing
// ---------------------------------------------------------------------------

namespace {

// True when a Schema with `fields` exists for the alternative. The test gives false instead of a
// compile error for a type without one. The schemas must be declared above the first use, or an
// alternative would be taken for a bare name.
template <class A>
constexpr bool carries_record() {
    return requires {
        Schema<A>::fields;
    };
}

// Sets the alternative numbered `idx`, reading its record at the reader when
// it has one.
template <class Variant, std::size_t... I>
void set_alternative(In& in, Variant& v, std::size_t idx, std::index_sequence<I...>) {
    // Turns the runtime index into a compile-time one. The fold below compares `idx` with each
    // position and runs this lambda for the one that matches: with idx = 2 on a stretch, only the
    // body for the alternative at position 2, Custom, is executed. An index outside the variant
    // matches nothing and leaves `v` unchanged.
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        using A = std::variant_alternative_t<N, Variant>;
        // A newly built alternative, so keys missing from the document fall back to the type's own
        // defaults and not to values of an earlier alternative.
        A a{};
        if constexpr (carries_record<A>()) read_record(in, a);
        // Assigned after the record has been read, so a fault inside the record does not leave a
        // half-filled alternative in `v`.
        v = std::move(a);
    };
    ((idx == I ? (one(std::integral_constant<std::size_t, I>{}), 0) : 0), ...);
}

template <class Variant>
void read_variant_enum(In& in, const EnumInfo& info, Variant& v) {
    constexpr auto seq = std::make_index_sequence<std::variant_size_v<Variant>>{};
    // The callback runs while the reader stands at the variant's record, so the record must be
    // read inside it. The returned index is the position of the name in `info.names`.
    const std::size_t idx =
        read_enum(in, info, [&](std::size_t i) { set_alternative(in, v, i, seq); });
    // A bare name brings no record to read, so its alternative is set here: "MinMax" gives index
    // 1, shape Unit, and a default-built value. `set_alternative` then touches no input, because
    // `carries_record` is false for that type.
    if (info.shape(idx) == Shape::Unit) set_alternative(in, v, idx, seq);
}

template <class Variant>
void write_variant_enum(Out& out, const EnumInfo& info, const Variant& v) {
    // The active alternative's index picks the name, so a variant holding its fourth stretch
    // alternative is written as "PercentClip". This is why the names must follow the variant's
    // order.
    const std::string_view name = info.names[v.index()];
    std::visit(
        [&](const auto& alt) {
            using A = std::remove_cvref_t<decltype(alt)>;
            // The choice must be made at compile time: alternatives without a Schema have no
            // fields for `write_record`, so a plain `if` would not compile for them.
            if constexpr (carries_record<A>())
                write_variant(out, name, [&] { write_record(out, alt); });
            else
                out.string(name);
        },
        v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Codecs
// ---------------------------------------------------------------------------

void Codec<map::Resampling>::read(In& in, map::Resampling& v) {
    UnitEnum<map::Resampling, kResampling>::read(in, v);
}
void Codec<map::Resampling>::write(Out& out, const map::Resampling& v) {
    UnitEnum<map::Resampling, kResampling>::write(out, v);
}

void Codec<map::Stretch>::read(In& in, map::Stretch& v) {
    read_variant_enum(in, kStretch, v.v);
}
void Codec<map::Stretch>::write(Out& out, const map::Stretch& v) {
    write_variant_enum(out, kStretch, v.v);
}

// Shares the reading and writing path of the stretch; only the tables differ, so a new renderer
// needs a name, a shape, a variant alternative and, if it carries data, a Schema.
void Codec<map::RasterRenderer>::read(In& in, map::RasterRenderer& v) {
    read_variant_enum(in, kRenderer, v.v);
}
void Codec<map::RasterRenderer>::write(Out& out, const map::RasterRenderer& v) {
    write_variant_enum(out, kRenderer, v.v);
}

void Codec<map::UniqueValue>::read(In& in, map::UniqueValue& v) {
    // The pair has no keys, so position alone gives the meaning: element 0 is the cell value and
    // element 1 its colour. An array of another length does not fit the fixed count of 2.
    read_fixed_with(in, 2, "a tuple of size 2", [&](std::size_t i) {
        if (i == 0)
            v.value = in.f64();
        else
            Codec<map::Color>::read(in, v.color);
    });
}
void Codec<map::UniqueValue>::write(Out& out, const map::UniqueValue& v) {
    // The order has to match the reader above, value first and then colour, or saved pairs could
    // not be read back.
    out.begin_array();
    out.f64(v.value);
    Codec<map::Color>::write(out, v.color);
    out.end_array();
}

// Nothing resets `v` before the record is read, here or in the three record readers below. Members
// whose keys are missing can keep what the object already held, so pass a newly built one.
void Codec<map::RasterMask>::read(In& in, map::RasterMask& v) {
    read_record(in, v);
}
void Codec<map::RasterMask>::write(Out& out, const map::RasterMask& v) {
    write_record(out, v);
}

void Codec<map::RasterStyle>::read(In& in, map::RasterStyle& v) {
    read_record(in, v);
}
void Codec<map::RasterStyle>::write(Out& out, const map::RasterStyle& v) {
    write_record(out, v);
}

void Codec<map::ZarrTime>::read(In& in, map::ZarrTime& v) {
    read_record(in, v);
}
void Codec<map::ZarrTime>::write(Out& out, const map::ZarrTime& v) {
    write_record(out, v);
}

// The style and the optional time binding are read through their own codecs by field type, so a
// change to their schemas reaches raster layers with no edit here.
void Codec<map::RasterLayer>::read(In& in, map::RasterLayer& v) {
    read_record(in, v);
}
void Codec<map::RasterLayer>::write(Out& out, const map::RasterLayer& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record

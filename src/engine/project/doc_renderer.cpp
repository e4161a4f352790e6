// Vector renderers and classification methods.
#include "engine/project/doc_symbology.hpp"

namespace orvella::base::record {

namespace {

// Saved documents hold these texts, not numbers, so changing a spelling changes the file format.
constexpr std::string_view kMethodNames[] = {"NaturalBreaks",     "EqualInterval",     "Quantile",
                                             "GeometricInterval", "StandardDeviation", "Manual"};
constexpr EnumInfo kMethod{kMethodNames, {}};

// The order must be that of the alternatives of Renderer::kind: writing picks the name by the
// index of the variant, and reading switches on the index of the name. A Graduated renderer has
// index 2, is saved under "Graduated" and comes back through case 2.
constexpr std::string_view kRendererNames[] = {"Single", "Unique", "Graduated", "Proportional"};
// Runs parallel to the names above. Single is a Newtype because its content is the bare symbol,
// with no keys of its own; the other three hold a record.
constexpr Shape kRendererShapes[] = {Shape::Newtype, Shape::Struct, Shape::Struct, Shape::Struct};
constexpr EnumInfo kRenderer{kRendererNames, kRendererShapes};

// One Unique class: [value text, symbol].
struct UniqueClassCodec {
    // The callback runs once per position: element 0 is the value text and element 1 the symbol.
    // The value is held as text even when the field it is compared with is numeric.
    static void read(In& in, map::Renderer::UniqueClass& v) {
        read_fixed_with(in, 2, "a tuple of size 2", [&](std::size_t i) {
            if (i == 0)
                Codec<std::string>::read(in, v.value);
            else
                Codec<map::Symbol>::read(in, v.symbol);
        });
    }
    // Reading tells the two elements apart by position alone, so this order cannot change without
    // making saved classes unreadable.
    static void write(Out& out, const map::Renderer::UniqueClass& v) {
        out.begin_array();
        out.string(v.value);
        Codec<map::Symbol>::write(out, v.symbol);
        out.end_array();
    }
};

}  // namespace

template <>
struct Schema<map::Renderer::Unique> {
    using R = map::Renderer::Unique;
    static constexpr std::string_view name = "Renderer::Unique";
    static constexpr bool variant = true;
    // The four keys read with `def` or `opt` may be missing and are left out again when they hold
    // nothing, so a renderer without labels or extra strokes keeps its short form. The strokes of
    // a class are found by its value text, not by its place in `classes`.
    static constexpr auto fields = std::tuple{
        req("field", &R::field),
        req<List<map::Renderer::UniqueClass, UniqueClassCodec>>("classes", &R::classes),
        req("other", &R::other),
        req("ramp", &R::ramp),
        def("class_labels", &R::class_labels, Omit::IfEmpty),
        opt("other_label", &R::other_label, Omit::IfNone),
        def<StrokesByValue>("class_strokes", &R::class_strokes, Omit::IfEmpty),
        def<StrokeList>("other_strokes", &R::other_strokes, Omit::IfEmpty),
    };
};

template <>
struct Schema<map::Renderer::Graduated> {
    using R = map::Renderer::Graduated;
    static constexpr std::string_view name = "Renderer::Graduated";
    static constexpr bool variant = true;
    // Here `class_strokes` is keyed by a class number, unlike the Unique renderer, which uses the
    // value text. Reordering or removing classes therefore means renumbering these keys too.
    static constexpr auto fields = std::tuple{
        req("field", &R::field),
        req("breaks", &R::breaks),
        req("symbols", &R::symbols),
        req("ramp", &R::ramp),
        req("method", &R::method),
        req("min", &R::min),
        def("class_labels", &R::class_labels, Omit::IfEmpty),
        def<StrokesByClass>("class_strokes", &R::class_strokes, Omit::IfEmpty),
    };
};

template <>
struct Schema<map::Renderer::Proportional> {
    using R = map::Renderer::Proportional;
    static constexpr std::string_view name = "Renderer::Proportional";
    static constexpr bool variant = true;
    // All six keys are required: a record that lacks one of them fails to read instead of falling
    // back on a default.
    static constexpr auto fields = std::tuple{
        req("field", &R::field),       req("base", &R::base), req("min_size", &R::min_size),
        req("max_size", &R::max_size), req("min", &R::min),   req("max", &R::max),
    };
};

void Codec<map::Classification>::read(In& in, map::Classification& v) {
    UnitEnum<map::Classification, kMethod>::read(in, v);
}
void Codec<map::Classification>::write(Out& out, const map::Classification& v) {
    UnitEnum<map::Classification, kMethod>::write(out, v);
}

// Each case fills a local object and moves it into `v.kind` as its last step. A failure inside a
// record leaves by exception, so `v` then still holds the renderer it had before.
void Codec<map::Renderer>::read(In& in, map::Renderer& v) {
    read_enum(in, kRenderer, [&](std::size_t idx) {
        switch (idx) {
            case 0: {
                map::Renderer::Single single;
                Codec<map::Symbol>::read(in, single.symbol);
                v.kind = std::move(single);
                break;
            }
            case 1: {
                map::Renderer::Unique unique;
                read_record(in, unique);
                v.kind = std::move(unique);
                break;
            }
            case 2: {
                map::Renderer::Graduated graduated;
                read_record(in, graduated);
                v.kind = std::move(graduated);
                break;
            }
            // Stands for index 3, "Proportional". A fifth name added to the table without its own
            // case would land here and be read as a proportional renderer.
            default: {
                map::Renderer::Proportional proportional;
                read_record(in, proportional);
                v.kind = std::move(proportional);
                break;
            }
        }
    });
}

void Codec<map::Renderer>::write(Out& out, const map::Renderer& v) {
    const std::string_view name = kRendererNames[v.kind.index()];
    write_variant(out, name, [&] {
        std::visit(
            [&](const auto& k) {
                using K = std::remove_cvref_t<decltype(k)>;
                // Single has no Schema, so its symbol is written directly, which is the Newtype
                // form the reader expects. The other alternatives are written from the Schemas
                // above.
                if constexpr (std::is_same_v<K, map::Renderer::Single>)
                    Codec<map::Symbol>::write(out, k.symbol);
                else
                    write_record(out, k);
            },
            v.kind);
    });
}

}  // namespace orvella::base::record

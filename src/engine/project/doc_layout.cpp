// The saved form of a print layout: the page, its elements, the map series
// and the guides. Reading takes values as they stand; the layout's own
// repair (`Layout::sanitize`) brings them into range afterwards.
#include "engine/project/doc_layout.hpp"

#include <string_view>
#include <tuple>

namespace orvella::base::record {

template <>
struct Schema<map::Guides> {
    static constexpr std::string_view name = "Guides";
    static constexpr auto fields = std::tuple{
        def("x", &map::Guides::x),
        def("y", &map::Guides::y),
    };
};

// A series has to name its frame and its layer. The name field, margin and page may be missing
// from a document, in which case they stay at their defaults.
template <>
struct Schema<map::MapSeries> {
    static constexpr std::string_view name = "MapSeries";
    static constexpr auto fields = std::tuple{
        req("frame", &map::MapSeries::frame),
        req("layer", &map::MapSeries::layer),
        def("name_field", &map::MapSeries::name_field),
        def("margin", &map::MapSeries::margin),
        def("page", &map::MapSeries::page),
    };
};

// Holds what elements share whatever their kind. The settings of the kind nest under the last key
// instead of mixing with these, so an element looks like {"id": 3, ..., "kind": {"Text": {...}}},
// and that inner object is left to Codec<map::ElementKind>.
template <>
struct Schema<map::Element> {
    static constexpr std::string_view name = "Element";
    static constexpr auto fields = std::tuple{
        req("id", &map::Element::id),
        req("name", &map::Element::name),
        req("x", &map::Element::x),
        req("y", &map::Element::y),
        req("w", &map::Element::w),
        req("h", &map::Element::h),
        def("visible", &map::Element::visible),
        def("locked", &map::Element::locked, Omit::IfFalse),
        req("kind", &map::Element::kind),
    };
};

// Guides are written only when one of their lists holds something.
template <>
struct Schema<map::Layout> {
    static constexpr std::string_view name = "Layout";
    // The quoted keys are the file format, so changing one cuts off the layouts already saved with
    // it, while a C++ member can be renamed freely as long as its pointer here follows. Nested
    // records go through the codecs declared in doc_layout.hpp.
    static constexpr auto fields = std::tuple{
        req("name", &map::Layout::name),
        req("width", &map::Layout::width),
        req("height", &map::Layout::height),
        req("elements", &map::Layout::elements),
        opt("series", &map::Layout::series),
        def("guides", &map::Layout::guides, Omit::IfBlank),
        def("decimal_comma", &map::Layout::decimal_comma, Omit::IfFalse),
        def("next_id", &map::Layout::next_id),
    };
};

// The codec bodies stand below the schemas because an explicit specialisation of Schema must be
// declared before the first use that would instantiate it.
void Codec<map::Guides>::read(In& in, map::Guides& v) {
    read_fresh(in, v);
}
void Codec<map::Guides>::write(Out& out, const map::Guides& v) {
    write_record(out, v);
}
void Codec<map::MapSeries>::read(In& in, map::MapSeries& v) {
    read_fresh(in, v);
}
void Codec<map::MapSeries>::write(Out& out, const map::MapSeries& v) {
    write_record(out, v);
}
void Codec<map::Element>::read(In& in, map::Element& v) {
    read_fresh(in, v);
}
void Codec<map::Element>::write(Out& out, const map::Element& v) {
    write_record(out, v);
}
void Codec<map::Layout>::read(In& in, map::Layout& v) {
    read_fresh(in, v);
}
void Codec<map::Layout>::write(Out& out, const map::Layout& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record

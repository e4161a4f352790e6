#pragma once
// The codecs of print layouts: the layout, its elements, map series and
// guides (doc_layout.cpp), and the element kinds with a map frame's grid and
// the small enumerations (doc_layout_elements.cpp). The project document
// writes layouts compact; a layout file of its own is written indented with
// the same keys. See doc.hpp for the engine.
#include "engine/project/doc.hpp"
#include "map/layout/layout.hpp"

namespace orvella::base::record {

template <>
struct Codec<map::Layout> {
    static void read(In& in, map::Layout& v);
    static void write(Out& out, const map::Layout& v);
};
template <>
struct Codec<map::Element> {
    static void read(In& in, map::Element& v);
    static void write(Out& out, const map::Element& v);
};
template <>
struct Codec<map::MapSeries> {
    static void read(In& in, map::MapSeries& v);
    static void write(Out& out, const map::MapSeries& v);
};
template <>
struct Codec<map::Guides> {
    static void read(In& in, map::Guides& v);
    static void write(Out& out, const map::Guides& v);
};
template <>
struct Codec<map::ElementKind> {
    static void read(In& in, map::ElementKind& v);
    static void write(Out& out, const map::ElementKind& v);
};
template <>
struct Codec<map::Grid> {
    static void read(In& in, map::Grid& v);
    static void write(Out& out, const map::Grid& v);
};
template <>
struct Codec<map::GridEdges> {
    static void read(In& in, map::GridEdges& v);
    static void write(Out& out, const map::GridEdges& v);
};
template <>
struct Codec<map::FrameShape> {
    static void read(In& in, map::FrameShape& v);
    static void write(Out& out, const map::FrameShape& v);
};

// The unit enumerations: a bare name, or {"Name": null}.
#define ORVELLA_LAYOUT_ENUM_CODEC(E)             \
    template <>                                  \
    struct Codec<E> {                            \
        static void read(In& in, E& v);          \
        static void write(Out& out, const E& v); \
    };
ORVELLA_LAYOUT_ENUM_CODEC(map::GridStyle)
ORVELLA_LAYOUT_ENUM_CODEC(map::GridFormat)
ORVELLA_LAYOUT_ENUM_CODEC(map::Orientation)
ORVELLA_LAYOUT_ENUM_CODEC(map::TickSide)
ORVELLA_LAYOUT_ENUM_CODEC(map::TextAlign)
ORVELLA_LAYOUT_ENUM_CODEC(map::FontFamily)
ORVELLA_LAYOUT_ENUM_CODEC(map::LineDirection)
ORVELLA_LAYOUT_ENUM_CODEC(map::ArrowHead)
ORVELLA_LAYOUT_ENUM_CODEC(map::NorthArrowStyle)
ORVELLA_LAYOUT_ENUM_CODEC(map::ScaleUnits)
ORVELLA_LAYOUT_ENUM_CODEC(map::ScaleBarStyle)
#undef ORVELLA_LAYOUT_ENUM_CODEC

}  // namespace orvella::base::record

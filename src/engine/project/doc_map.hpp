/*
 * Specialises the codec template for each record of a map and for the project root, pairing a
 * `read` that fills an existing object from an `In` with a `write` that sends a const object to an
 * `Out`. The codec is chosen by the record's type, so the project's codec in doc_project.cpp
 * reaches its maps and tables through these declarations. A source that reads or writes one of
 * these types has to include this header first, because C++ requires an explicit specialisation to
 * be declared before the first use that would instantiate the template.
 */
#pragma once
// The codecs of maps, layers, their groups and the project root.
// Declared here, defined in doc_map.cpp, doc_layer.cpp, doc_project.cpp; see doc.hpp for the
// engine.
#include "engine/project.hpp"
#include "engine/project/doc.hpp"
#include "map/map.hpp"

namespace orvella::base::record {

template <>
struct Codec<map::Map> {
    static void read(In& in, map::Map& v);
    static void write(Out& out, const map::Map& v);
};
template <>
struct Codec<map::Layer> {
    static void read(In& in, map::Layer& v);
    static void write(Out& out, const map::Layer& v);
};
template <>
struct Codec<map::Bookmark> {
    static void read(In& in, map::Bookmark& v);
    static void write(Out& out, const map::Bookmark& v);
};
template <>
struct Codec<map::LabelDisplay> {
    static void read(In& in, map::LabelDisplay& v);
    static void write(Out& out, const map::LabelDisplay& v);
};
template <>
struct Codec<map::LayerGroup> {
    static void read(In& in, map::LayerGroup& v);
    static void write(Out& out, const map::LayerGroup& v);
};
template <>
struct Codec<map::ServiceGroup> {
    static void read(In& in, map::ServiceGroup& v);
    static void write(Out& out, const map::ServiceGroup& v);
};
template <>
struct Codec<map::ServiceChild> {
    static void read(In& in, map::ServiceChild& v);
    static void write(Out& out, const map::ServiceChild& v);
};
template <>
struct Codec<map::Basemap> {
    static void read(In& in, map::Basemap& v);
    static void write(Out& out, const map::Basemap& v);
};
template <>
struct Codec<map::PopupMode> {
    static void read(In& in, map::PopupMode& v);
    static void write(Out& out, const map::PopupMode& v);
};
template <>
struct Codec<map::MapProjection> {
    static void read(In& in, map::MapProjection& v);
    static void write(Out& out, const map::MapProjection& v);
};
template <>
struct Codec<map::Swipe> {
    static void read(In& in, map::Swipe& v);
    static void write(Out& out, const map::Swipe& v);
};
// Reading starts from a blank project whose `next_table_id` is 0, not from whatever the caller's
// object held.
template <>
struct Codec<engine::Project> {
    static void read(In& in, engine::Project& v);
    static void write(Out& out, const engine::Project& v);
};
template <>
struct Codec<engine::GpEnvironment> {
    static void read(In& in, engine::GpEnvironment& v);
    static void write(Out& out, const engine::GpEnvironment& v);
};
// Reads an object or an array of six elements, but writes only the object, with the rows always
// included.
template <>
struct Codec<engine::StandaloneTable> {
    static void read(In& in, engine::StandaloneTable& v);
    static void write(Out& out, const engine::StandaloneTable& v);
};

}  // namespace orvella::base::record

/*
 * Gives each design and editing type a matching pair of functions, one that fills a value from an
 * `In` and one that sends a value to an `Out`, as full specializations of `Codec`. `Design` and
 * `MapEditing` are the two roots, and the other types are reached from them as fields or list
 * elements, so reading a root runs the codecs below it. A specialization must be declared before
 * the first use that would instantiate it, so code that reads or writes these types includes this
 * header first.
 */
#pragma once
// The codecs of the data design of layers and the editing settings of maps.
// Declared here, defined in doc_design.cpp (the design) and doc_editing.cpp
// (the editing settings); see doc.hpp for the engine.
#include "engine/project/doc.hpp"
#include "map/editing.hpp"
#include "map/layer.hpp"

namespace orvella::base::record {

template <>
struct Codec<map::Design> {
    static void read(In& in, map::Design& v);
    static void write(Out& out, const map::Design& v);
};
template <>
struct Codec<map::Domain> {
    static void read(In& in, map::Domain& v);
    static void write(Out& out, const map::Domain& v);
};
// The kind is an enumeration with content: `Coded` carries a list of value and description pairs,
// `Range` a record with `min` and `max`.
template <>
struct Codec<map::DomainKind> {
    static void read(In& in, map::DomainKind& v);
    static void write(Out& out, const map::DomainKind& v);
};
template <>
struct Codec<map::Subtypes> {
    static void read(In& in, map::Subtypes& v);
    static void write(Out& out, const map::Subtypes& v);
};
template <>
struct Codec<map::Subtype> {
    static void read(In& in, map::Subtype& v);
    static void write(Out& out, const map::Subtype& v);
};
template <>
struct Codec<map::AttributeRule> {
    static void read(In& in, map::AttributeRule& v);
    static void write(Out& out, const map::AttributeRule& v);
};
template <>
struct Codec<map::AttributeRuleKind> {
    static void read(In& in, map::AttributeRuleKind& v);
    static void write(Out& out, const map::AttributeRuleKind& v);
};
template <>
struct Codec<map::ContingentSet> {
    static void read(In& in, map::ContingentSet& v);
    static void write(Out& out, const map::ContingentSet& v);
};
template <>
struct Codec<map::ArchiveEntry> {
    static void read(In& in, map::ArchiveEntry& v);
    static void write(Out& out, const map::ArchiveEntry& v);
};
template <>
struct Codec<map::FeatureTemplate> {
    static void read(In& in, map::FeatureTemplate& v);
    static void write(Out& out, const map::FeatureTemplate& v);
};
template <>
struct Codec<map::MapEditing> {
    static void read(In& in, map::MapEditing& v);
    static void write(Out& out, const map::MapEditing& v);
};
template <>
struct Codec<map::Relationship> {
    static void read(In& in, map::Relationship& v);
    static void write(Out& out, const map::Relationship& v);
};
template <>
struct Codec<map::Snapping> {
    static void read(In& in, map::Snapping& v);
    static void write(Out& out, const map::Snapping& v);
};
// The kind and its layers share one saved value: the variant name gives the kind, the object
// inside it the layers.
template <>
struct Codec<map::TopologyRule> {
    static void read(In& in, map::TopologyRule& v);
    static void write(Out& out, const map::TopologyRule& v);
};
template <>
struct Codec<map::EditSettings> {
    static void read(In& in, map::EditSettings& v);
    static void write(Out& out, const map::EditSettings& v);
};
// `None` is saved as a bare text, while the other two modes wrap a number or a text.
template <>
struct Codec<map::ElevationMode> {
    static void read(In& in, map::ElevationMode& v);
    static void write(Out& out, const map::ElevationMode& v);
};

}  // namespace orvella::base::record

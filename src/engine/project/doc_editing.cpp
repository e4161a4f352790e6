// A map's editing settings as saved under the map's `editing` key: the
// relationships between its layers, snapping, topology rules and the general
// edit settings.
//
// Every key is always written. A map or an `editing` record without one of
// its records takes that record's defaults, but a record that is given must
// be whole: a `snapping` object with only `enabled` is refused, not merged.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/project/doc_design.hpp"

namespace orvella::base::record {

namespace {

// The position of a name is its numeric `TopologyRule::Kind`: the codec casts the index to the
// kind when reading and back when writing. Keep this list, the enumeration and `kTopologyRecords`
// in the same order, or saved rules change their meaning.
constexpr std::string_view kTopologyNames[] = {"MustNotOverlap", "MustNotHaveGaps",
                                               "MustNotSelfIntersect", "MustNotHaveDangles",
                                               "MustBeCoveredBy"};
// One shape for each name, in the same order. Each rule carries an object, even where it holds
// nothing but `layer`.
constexpr Shape kTopologyShapes[] = {Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct,
                                     Shape::Struct};
constexpr EnumInfo kTopology{kTopologyNames, kTopologyShapes};
// The names messages give the content of each rule.
constexpr std::string_view kTopologyRecords[] = {
    "TopologyRule::MustNotOverlap", "TopologyRule::MustNotHaveGaps",
    "TopologyRule::MustNotSelfIntersect", "TopologyRule::MustNotHaveDangles",
    "TopologyRule::MustBeCoveredBy"};
// The index of `MustBeCoveredBy` in the lists above. It selects the table with the `by` key and
// tells the writer to put that key out, so it has to move with the name.
constexpr std::size_t kCoveredBy = 4;

// The codec below uses these positions as plain numbers (0 for none, 1 for a height, 2 for a
// source), so a new name belongs at the end.
constexpr std::string_view kElevationNames[] = {"None", "Constant", "Surface"};
constexpr Shape kElevationShapes[] = {Shape::Unit, Shape::Newtype, Shape::Newtype};
constexpr EnumInfo kElevation{kElevationNames, kElevationShapes};

// The content of the topology rule numbered K: the layer it governs, and for
// `MustBeCoveredBy` the layer that must cover it.
template <std::size_t K>
struct TopologyContent {
    std::string layer;
    std::string by;
};

}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

template <std::size_t K>
struct Schema<TopologyContent<K>> {
    // The record name depends on K, so a fault in the content of rule 1 is reported under
    // `TopologyRule::MustNotHaveGaps`.
    static constexpr std::string_view name = kTopologyRecords[K];
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{req("layer", &TopologyContent<K>::layer)};
};

// This full specialization is chosen over the partial one when K is 4, and makes `by` as necessary
// as `layer`. It has to stand before the code that reads `TopologyContent<kCoveredBy>`.
template <>
struct Schema<TopologyContent<kCoveredBy>> {
    static constexpr std::string_view name = kTopologyRecords[kCoveredBy];
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("layer", &TopologyContent<kCoveredBy>::layer),
        req("by", &TopologyContent<kCoveredBy>::by),
    };
};

template <>
struct Schema<map::Relationship> {
    static constexpr std::string_view name = "Relationship";
    static constexpr auto fields = std::tuple{
        req("name", &map::Relationship::name),
        req("origin", &map::Relationship::origin),
        req("origin_key", &map::Relationship::origin_key),
        req("destination", &map::Relationship::destination),
        req("destination_key", &map::Relationship::destination_key),
    };
};

// The order of the entries is also the order of the elements in the array form, so moving one
// changes what an existing array means.
template <>
struct Schema<map::Snapping> {
    static constexpr std::string_view name = "Snapping";
    static constexpr auto fields = std::tuple{
        req("enabled", &map::Snapping::enabled), req("tolerance_px", &map::Snapping::tolerance_px),
        req("vertex", &map::Snapping::vertex),   req("edge", &map::Snapping::edge),
        req("end", &map::Snapping::end),
    };
};

// The correction may be null in the array form, but must be there.
template <>
struct Schema<map::EditSettings> {
    static constexpr std::string_view name = "EditSettings";
    static constexpr auto fields = std::tuple{
        req("enabled", &map::EditSettings::enabled),
        req("show_vertices", &map::EditSettings::show_vertices),
        req("elevation", &map::EditSettings::elevation),
        array_required(opt("ground_to_grid", &map::EditSettings::ground_to_grid)),
    };
};

// Each record left out takes its defaults: no relationships or rules,
// snapping off, editing on.
template <>
struct Schema<map::MapEditing> {
    static constexpr std::string_view name = "MapEditing";
    static constexpr auto fields = std::tuple{
        def("relationships", &map::MapEditing::relationships),
        def("snapping", &map::MapEditing::snapping),
        def("topology", &map::MapEditing::topology),
        def("settings", &map::MapEditing::settings),
    };
};

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

namespace {

// K is a template argument because the table is found by type, and each rule needs its own type to
// have its own name in messages. The content is read into a local first, so a record that fails
// leaves the layers of `v` as they were.
template <std::size_t K>
void read_topology_content(In& in, map::TopologyRule& v) {
    TopologyContent<K> content;
    read_record(in, content);
    v.layer = std::move(content.layer);
    // For rules 0 to 3 the table has no `by`, so the local one is still empty and this clears
    // whatever `v.by` held before.
    v.by = std::move(content.by);
}

}  // namespace

void Codec<map::TopologyRule>::read(In& in, map::TopologyRule& v) {
    // The index is known only at run time, so the switch turns it into the template argument.
    const std::size_t i = read_enum(in, kTopology, [&](std::size_t k) {
        switch (k) {
            case 0:
                read_topology_content<0>(in, v);
                break;
            case 1:
                read_topology_content<1>(in, v);
                break;
            case 2:
                read_topology_content<2>(in, v);
                break;
            case 3:
                read_topology_content<3>(in, v);
                break;
            // Stands for index 4, the one name left. A sixth name would land here too and be asked
            // for a `by`, so it needs a case of its own.
            default:
                read_topology_content<kCoveredBy>(in, v);
                break;
        }
    });
    // Set last, once the content has been read. Index 2, for example, becomes the kind whose
    // number is 2.
    v.kind = static_cast<map::TopologyRule::Kind>(i);
}

void Codec<map::TopologyRule>::write(Out& out, const map::TopologyRule& v) {
    // The number indexes `kTopologyNames` without a check, so `kind` must be one of the five
    // listed, 0 to 4.
    const auto k = static_cast<std::size_t>(v.kind);
    write_variant(out, kTopologyNames[k], [&] {
        // The object is written by hand, not from the `TopologyContent` tables, so a key added or
        // renamed there must be changed here as well.
        out.begin_object();
        out.key("layer");
        out.string(v.layer);
        // A `by` left over in a rule of another kind is not saved, which agrees with the reader,
        // whose tables for those kinds have no such key.
        if (k == kCoveredBy) {
            out.key("by");
            out.string(v.by);
        }
        out.end_object();
    });
}

void Codec<map::ElevationMode>::read(In& in, map::ElevationMode& v) {
    // The callback deals only with the two modes that have content: index 1 reads a number, and
    // the other branch takes a text as the source.
    const std::size_t i = read_enum(in, kElevation, [&](std::size_t k) {
        if (k == 1)
            v.value = map::ElevationMode::Constant{in.f64()};
        else
            v.value = map::ElevationMode::Surface{std::string(in.string())};
    });
    // `None` has no content to read, so it is set from the returned index. Without this line `v`
    // would keep the mode it had before the reading.
    if (i == 0) v.value = map::ElevationMode::None{};
}

// The order of the tests does not matter, as a variant holds one alternative at a time; whatever
// is neither a height nor a source is written as none.
void Codec<map::ElevationMode>::write(Out& out, const map::ElevationMode& v) {
    if (const auto* constant = std::get_if<map::ElevationMode::Constant>(&v.value)) {
        write_variant(out, kElevationNames[1], [&] { out.f64(constant->height); });
    } else if (const auto* surface = std::get_if<map::ElevationMode::Surface>(&v.value)) {
        write_variant(out, kElevationNames[2], [&] { out.string(surface->source); });
    } else {
        // A bare text with no object around it, in keeping with `Shape::Unit` for this name.
        out.string(kElevationNames[0]);
    }
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

void Codec<map::MapEditing>::read(In& in, map::MapEditing& v) {
    // The table sends each member on to its own codec, so the lists and records inside are checked
    // by the functions in this part of the engine, and a fault in one of them fails the whole
    // record.
    read_record(in, v);
}
void Codec<map::MapEditing>::write(Out& out, const map::MapEditing& v) {
    write_record(out, v);
}
void Codec<map::Relationship>::read(In& in, map::Relationship& v) {
    read_record(in, v);
}
void Codec<map::Relationship>::write(Out& out, const map::Relationship& v) {
    write_record(out, v);
}
void Codec<map::Snapping>::read(In& in, map::Snapping& v) {
    read_record(in, v);
}
void Codec<map::Snapping>::write(Out& out, const map::Snapping& v) {
    write_record(out, v);
}
void Codec<map::EditSettings>::read(In& in, map::EditSettings& v) {
    read_record(in, v);
}
void Codec<map::EditSettings>::write(Out& out, const map::EditSettings& v) {
    // `elevation` goes out through the `ElevationMode` codec, and an absent `ground_to_grid` is
    // written as null.
    write_record(out, v);
}

}  // namespace orvella::base::record

// The map record and its small member records: bookmarks, label switches,
// layer groups and service groups, and the enumerations only maps use.
#include "engine/project/doc_map.hpp"

#include "engine/project/doc_design.hpp"
#include "engine/project/doc_view.hpp"

namespace orvella::base::record {

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

namespace {

// These names are the saved form of the basemap, so rewording one would stop existing documents
// from matching it.
constexpr std::string_view kBasemapNames[] = {"Paper", "Midnight", "Ocean", "Atlas", "Blank"};
constexpr EnumInfo kBasemap{kBasemapNames, {}};

constexpr std::string_view kPopupModeNames[] = {"Topmost", "Visible", "Selectable",
                                                "SelectedInContents", "None"};
constexpr EnumInfo kPopupMode{kPopupModeNames, {}};

// The positions are used as plain numbers in the projection codec below: its switch takes 0 and 1
// for the first two names, and its writer picks 0, 1 or 2. A change of order here has to be made
// there too.
constexpr std::string_view kProjectionNames[] = {"WebMercator", "Globe", "Custom"};
// Custom is the only name that carries a value, a single string, as in {"Custom": "..."}; the
// other two stand alone.
constexpr Shape kProjectionShapes[] = {Shape::Unit, Shape::Unit, Shape::Newtype};
constexpr EnumInfo kProjection{kProjectionNames, kProjectionShapes};

}  // namespace

void Codec<map::Basemap>::read(In& in, map::Basemap& v) {
    UnitEnum<map::Basemap, kBasemap>::read(in, v);
}
void Codec<map::Basemap>::write(Out& out, const map::Basemap& v) {
    UnitEnum<map::Basemap, kBasemap>::write(out, v);
}

void Codec<map::PopupMode>::read(In& in, map::PopupMode& v) {
    UnitEnum<map::PopupMode, kPopupMode>::read(in, v);
}
void Codec<map::PopupMode>::write(Out& out, const map::PopupMode& v) {
    UnitEnum<map::PopupMode, kPopupMode>::write(out, v);
}

void Codec<map::MapProjection>::read(In& in, map::MapProjection& v) {
    // Filled by the callback only when the name carries a value, which by the shapes above means
    // Custom. The text is copied into this string so that it is still there after read_enum
    // returns.
    std::string custom;
    const std::size_t which =
        read_enum(in, kProjection, [&](std::size_t) { custom.assign(in.string()); });
    switch (which) {
        case 0:
            v = map::MapProjection::web_mercator();
            break;
        case 1:
            v = map::MapProjection::globe();
            break;
        // With three names in the table, this branch is reached for position 2 only. A fourth
        // projection would need its own case, or it would be read as a custom one.
        default:
            v = map::MapProjection::custom(std::move(custom));
            break;
    }
}
void Codec<map::MapProjection>::write(Out& out, const map::MapProjection& v) {
    // The specification pointer doubles as the test for a custom projection, so it is checked
    // first. What is neither custom nor a globe is written as WebMercator.
    if (const std::string* spec = v.custom_spec()) {
        write_variant(out, kProjectionNames[2], [&] { out.string(*spec); });
    } else {
        out.string(v.is_globe() ? kProjectionNames[1] : kProjectionNames[0]);
    }
}

// The swipe is a pair: the swiped layer's id and the divider's place.
void Codec<map::Swipe>::read(In& in, map::Swipe& v) {
    // The order is fixed, as the array has no keys: [7, 0.5] means layer 7 with the divider at
    // 0.5. The layer goes through the 32-bit integer codec, while the position is read as a
    // floating-point number.
    read_fixed_with(in, 2, "a tuple of size 2", [&](std::size_t i) {
        if (i == 0)
            Codec<std::uint32_t>::read(in, v.layer);
        else
            v.position = in.f64();
    });
}
void Codec<map::Swipe>::write(Out& out, const map::Swipe& v) {
    // Writes the layer before the position, matching the places that read assigns to them.
    out.begin_array();
    out.u64(v.layer);
    out.f64(v.position);
    out.end_array();
}

// ---------------------------------------------------------------------------
// Member records
// ---------------------------------------------------------------------------

template <>
struct Schema<map::Bookmark> {
    static constexpr std::string_view name = "Bookmark";
    // An empty description is not written, so a bookmark without one consists of its name and
    // camera alone.
    static constexpr auto fields = std::tuple{
        req("name", &map::Bookmark::name),
        req("camera", &map::Bookmark::camera),
        def("description", &map::Bookmark::description, Omit::IfEmpty),
    };
};
void Codec<map::Bookmark>::read(In& in, map::Bookmark& v) {
    read_fresh(in, v);
}
void Codec<map::Bookmark>::write(Out& out, const map::Bookmark& v) {
    write_record(out, v);
}

template <>
struct Schema<map::LabelDisplay> {
    static constexpr std::string_view name = "LabelDisplay";
    // No switch is required, so a label display record may be empty or hold just some of them; the
    // missing ones take their defaults.
    static constexpr auto fields = std::tuple{
        def("paused", &map::LabelDisplay::paused),
        def("locked", &map::LabelDisplay::locked),
        def("show_unplaced", &map::LabelDisplay::show_unplaced),
    };
};
void Codec<map::LabelDisplay>::read(In& in, map::LabelDisplay& v) {
    read_fresh(in, v);
}
void Codec<map::LabelDisplay>::write(Out& out, const map::LabelDisplay& v) {
    write_record(out, v);
}

template <>
struct Schema<map::LayerGroup> {
    static constexpr std::string_view name = "LayerGroup";
    // Only the id and name must be present. Each scale limit is optional on its own, so a group
    // may have a minimum without a maximum or the other way round.
    static constexpr auto fields = std::tuple{
        req("id", &map::LayerGroup::id),
        req("name", &map::LayerGroup::name),
        def("visible", &map::LayerGroup::visible),
        def("expanded", &map::LayerGroup::expanded),
        def("transparency", &map::LayerGroup::transparency),
        opt("min_scale", &map::LayerGroup::min_scale),
        opt("max_scale", &map::LayerGroup::max_scale),
        def("children", &map::LayerGroup::children),
    };
};
void Codec<map::LayerGroup>::read(In& in, map::LayerGroup& v) {
    read_fresh(in, v);
}
void Codec<map::LayerGroup>::write(Out& out, const map::LayerGroup& v) {
    write_record(out, v);
}

template <>
struct Schema<map::ServiceChild> {
    static constexpr std::string_view name = "ServiceChild";
    // A child is of use only as a complete link between a layer, a collection and its source
    // address, so none of the three keys has a default.
    static constexpr auto fields = std::tuple{
        req("layer", &map::ServiceChild::layer),
        req("collection", &map::ServiceChild::collection),
        req("source_url", &map::ServiceChild::source_url),
    };
};
void Codec<map::ServiceChild>::read(In& in, map::ServiceChild& v) {
    read_fresh(in, v);
}
void Codec<map::ServiceChild>::write(Out& out, const map::ServiceChild& v) {
    write_record(out, v);
}

template <>
struct Schema<map::ServiceGroup> {
    static constexpr std::string_view name = "ServiceGroup";
    // Unlike in LayerGroup, the children are required here, and each of them is read through the
    // ServiceChild codec above. Only the expanded state may be missing.
    static constexpr auto fields = std::tuple{
        req("id", &map::ServiceGroup::id),
        req("name", &map::ServiceGroup::name),
        req("url", &map::ServiceGroup::url),
        req("kind", &map::ServiceGroup::kind),
        def("expanded", &map::ServiceGroup::expanded),
        req("children", &map::ServiceGroup::children),
    };
};
void Codec<map::ServiceGroup>::read(In& in, map::ServiceGroup& v) {
    read_fresh(in, v);
}
void Codec<map::ServiceGroup>::write(Out& out, const map::ServiceGroup& v) {
    write_record(out, v);
}

// ---------------------------------------------------------------------------
// Map
// ---------------------------------------------------------------------------

template <>
struct Schema<map::Map> {
    static constexpr std::string_view name = "Map";
    // A map read without the counter starts it at 0; new maps made in memory
    // start at 1.
    static map::Map blank() {
        // Starts from an ordinary map and changes the counter alone, so the other missing keys
        // still get the same defaults as a map made in memory.
        map::Map m;
        m.next_layer_id = 0;
        return m;
    }
    // Layers, basemap and camera are required along with the name, so a map without layers still
    // needs its layers key. The nested records go through their own codecs, which for layers
    // includes the after_read step in doc_layer.cpp.
    static constexpr auto fields = std::tuple{
        req("name", &map::Map::name),
        req("layers", &map::Map::layers),
        def("service_groups", &map::Map::service_groups, Omit::IfEmpty),
        def("groups", &map::Map::groups, Omit::IfEmpty),
        req("basemap", &map::Map::basemap),
        def("tiles", &map::Map::tiles, Omit::IfEmpty),
        req("camera", &map::Map::camera),
        def("bookmarks", &map::Map::bookmarks),
        def("graticule", &map::Map::graticule),
        def("projection", &map::Map::projection),
        def("popup_mode", &map::Map::popup_mode),
        def("label_display", &map::Map::label_display),
        def("editing", &map::Map::editing),
        opt("swipe", &map::Map::swipe),
        def("view", &map::Map::view),
        opt("thumbnail", &map::Map::thumbnail, Omit::IfNone),
        def("animation", &map::Map::animation),
        opt("time", &map::Map::time, Omit::IfNone),
        // Left out exactly when it is "earth", byte for byte.
        def("body", &map::Map::body, Omit::IfBlank),
        def("next_layer_id", &map::Map::next_layer_id),
    };
};
void Codec<map::Map>::read(In& in, map::Map& v) {
    // The blank must be assigned before read_record, which then fills in the keys that are
    // present. For a document without next_layer_id this leaves 0, where a plain map::Map would
    // leave 1 and an unreset v would keep the counter of the map it held before.
    v = Schema<map::Map>::blank();
    read_record(in, v);
}
void Codec<map::Map>::write(Out& out, const map::Map& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record

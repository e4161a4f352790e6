// The DXF reader: binary drawings refused, the records parsed into a drawing,
// its entities placed into points, lines and polygons, coordinates converted
// when the caller names the drawing's system, and what was left out told.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "data/crs/reproject.hpp"
#include "data/dxf/drawing.hpp"
#include "data/dxf/dxf.hpp"
#include "data/read/names.hpp"
#include "data/read/path_tests.hpp"
#include "data/read/reasons.hpp"

namespace orvella::data::dxf {

namespace {

constexpr std::string_view kBinaryMagic = "AutoCAD Binary DXF";
// The transform of top-level entities, which leaves their coordinates unchanged.
constexpr Affine3x4 kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Looks only at the leading bytes. An empty result means the read may go on, so callers return
// early when it holds an error.
std::optional<DataError> refuse_binary(std::string_view source,
                                       std::span<const std::uint8_t> bytes) {
    if (!base::text::as_chars(bytes).starts_with(kBinaryMagic)) return std::nullopt;
    return DataError::unsupported_file_type(
        std::string(source) + ": a binary DXF (save it as an ASCII DXF to read it here)");
}

std::string not_a_drawing(std::string_view source, const std::optional<std::string>& warning) {
    std::string out = std::string(source) + ": not a DXF drawing";
    if (warning) out += " (" + *warning + ")";
    return out;
}

// The stem starts the names of the three datasets; a source without one gets "dxf".
std::string stem_of(std::string_view source) {
    return file_stem(source).value_or("dxf");
}

// Gathers the notes from the counters and flags that parsing and placing left behind and changes
// nothing, so read() can call it a second time with other arguments. `left_out` is passed in
// because it joins the counts of both stages.
std::vector<std::string> read_notes(const std::optional<std::string>& warning, bool has_crs,
                                    const DxfDrawing& drawing, const DxfReadState& state,
                                    std::uint64_t left_out) {
    std::vector<std::string> notes;
    if (warning) notes.push_back(*warning);
    if (!has_crs)
        notes.emplace_back(
            "a DXF drawing doesn't say its coordinate system (give \"crs\", such as EPSG:2263): "
            "coordinates are kept "
            "as they are");
    if (state.too_many_features)
        notes.push_back("the drawing makes more than " + std::to_string(kMaxFeatures) +
                        " features: the rest are left out");
    // The coordinate limit can be hit while parsing or while placing; either way the user gets one
    // note.
    if (state.too_many_coordinates || drawing.coordinates_cut)
        notes.push_back("the drawing's features hold more than " + std::to_string(kMaxCoordinates) +
                        " coordinates: the rest are left out");
    if (state.paper_space_skipped > 0)
        notes.push_back(
            std::to_string(state.paper_space_skipped) +
            " entities of the drawing's layouts (paper space) were left out; add the drawing with "
            "\"paperSpace\" to draw them");
    if (state.arrays_cut_short)
        notes.push_back("block arrays were cut short: at most " + std::to_string(kMaxArrayCopies) +
                        " copies each, " + std::to_string(kMaxArrayProduct) +
                        " along a nesting path");
    if (state.too_many_placed)
        notes.push_back("the drawing's blocks place more than " +
                        std::to_string(kMaxVisitedEntities) +
                        " entities (arrays of nested blocks): the rest are left out");
    if (!drawing.skipped_kinds.empty()) {
        std::string note = "entities Orvella doesn't draw were left out: ";
        const auto pieces = skipped_entity_counts(drawing.skipped_kinds);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i) note += ", ";
            note += pieces[i];
        }
        notes.push_back(std::move(note));
    }
    if (left_out > 0)
        notes.push_back(std::to_string(left_out) +
                        " entities couldn't be read or placed (missing blocks, blocks nested too "
                        "deep or in a cycle) "
                        "and were left out");
    return notes;
}

// Converts the dataset's features to longitude/latitude; those that don't
// convert to finite coordinates are removed. The count removed.
std::uint64_t convert_features(Dataset& dataset, const CrsTransform& transform) {
    // Compacts in place: `keep` marks the slot for the next surviving feature. If the second of
    // three features fails to convert, the third is moved into its slot and one leftover element
    // is erased at the end. The order of the survivors is kept.
    std::vector<Feature>& features = dataset.features_mut();
    std::uint64_t removed = 0;
    auto keep = features.begin();
    for (auto it = features.begin(); it != features.end(); ++it) {
        // Features without a geometry have nothing to convert and are kept as they are.
        if (it->geometry) {
            it->geometry = geometry_to_lonlat(std::move(*it->geometry), transform);
            bool finite = true;
            it->geometry->all_finite(finite);
            if (!finite) {
                ++removed;
                continue;
            }
        }
        // Until something is removed both iterators are equal, and the test avoids moving a
        // feature onto itself.
        if (keep != it) *keep = std::move(*it);
        ++keep;
    }
    features.erase(keep, features.end());
    return removed;
}

}  // namespace

// Compares byte by byte with ASCII letters folded to lower case. Names that differ only in such
// case are equal, so neither comes before the other, which the sort in layer_names needs for a
// consistent order.
bool layer_name_before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // As unsigned values, bytes above 127 sort after ASCII on platforms where plain char is
        // signed too.
        const auto x = static_cast<unsigned char>(base::text::ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(base::text::ascii_lower(b[i]));
        if (x != y) return x < y;
    }
    // When one name begins the other the shorter goes first, so "Wall" comes before "WALL-2".
    return a.size() < b.size();
}

bool is_dxf_path(std::string_view path) {
    return name_extension(path) == "dxf";
}

// One set of columns for points, lines and polygons alike. place_entities pushes its values by
// position, so a column added, removed or moved here needs the same change there.
std::vector<Field> fields() {
    return {Field{"layer", FieldType::Text, std::nullopt},
            Field{"entity", FieldType::Text, std::nullopt},
            Field{"color", FieldType::Integer, std::nullopt},
            Field{"linetype", FieldType::Text, std::nullopt},
            Field{"text", FieldType::Text, std::nullopt},
            Field{"height", FieldType::Double, std::nullopt},
            Field{"rotation", FieldType::Double, std::nullopt},
            Field{"block", FieldType::Text, std::nullopt},
            Field{"elevation", FieldType::Double, std::nullopt},
            Field{"paperspace", FieldType::Boolean, std::nullopt}};
}

// Parses the bytes into a drawing, places its entities into three datasets, then converts and
// wraps those that hold features. Passing a limit is not an error: what was made so far is
// returned with a note. An error comes back for a binary file, for text without a section, for a
// coordinate system that can't be used and when nothing was drawn.
DataResult<std::vector<OpenedLayer>> DxfReader::read(std::string_view source,
                                                     std::span<const std::uint8_t> bytes,
                                                     const DxfOptions& options) {
    const std::string stem = stem_of(source);
    if (auto refused = refuse_binary(source, bytes)) return *refused;

    const DecodedText decoded(bytes);
    RecordReader records(decoded.text());
    DxfDrawing drawing = parse_drawing(records);
    // A reference into `records`, which therefore has to live until the last notes are written.
    const std::optional<std::string>& warning = records.warning();
    if (!drawing.has_section) return DataError::message(not_a_drawing(source, warning));

    DxfReadState state{Dataset(stem + " points", geom::GeometryType::Point, fields()),
                       Dataset(stem + " lines", geom::GeometryType::Polyline, fields()),
                       Dataset(stem + " polygons", geom::GeometryType::Polygon, fields())};
    // Starts empty and is empty again after each slice, since place_entities removes the keys it
    // adds.
    std::vector<std::string> path;
    const PlaceOptions place{options.layer, options.paper_space};
    // The top-level entities are placed a slice at a time, and each slice's
    // shapes and texts are let go once placed: the features being made then
    // replace the drawing in memory instead of adding to it.
    std::vector<DxfEntity> top = std::move(drawing.entities);
    constexpr std::size_t kSlice = 16384;
    // With 40000 entities the slices hold 16384, 16384 and 7232. A limit reached in one slice ends
    // the loop, since the counters in `state` run on from slice to slice.
    for (std::size_t at = 0; at < top.size() && !state.stopped(); at += kSlice) {
        const std::span<DxfEntity> slice =
            std::span<DxfEntity>(top).subspan(at, std::min(kSlice, top.size() - at));
        place_entities(drawing, slice, kIdentity, nullptr, 0, path, place, state);
        for (DxfEntity& e : slice) e = DxfEntity{};
    }
    top = {};

    // Adds the entities the parser couldn't read to those that couldn't be placed, so the user
    // sees one number.
    const std::uint64_t left_out = state.left_out + drawing.unreadable;
    std::vector<std::string> notes =
        read_notes(warning, options.crs.has_value(), drawing, state, left_out);

    std::optional<CrsTransform> transform;
    // No transform is made when the coordinates are already longitude and latitude, or when no
    // system was named; the latter is told in the notes.
    if (options.crs && options.crs->kind() != CrsKind::LonLat) {
        auto made = CrsTransform::make(*options.crs);
        if (!made) return DataError::message(made.error());
        transform = std::move(*made);
    }

    std::vector<OpenedLayer> layers;
    for (Dataset* dataset : {&state.points, &state.lines, &state.polygons}) {
        // Kinds without features give no layer, so the caller gets between zero and three, in the
        // order points, lines, polygons.
        if (dataset->feature_count() == 0) continue;
        TableRead read{std::move(*dataset), {}, 0};
        // The notes concern the whole drawing, so they go to the first layer returned, whichever
        // kind that is. Repeating them would make the left-out count look larger than it is.
        if (layers.empty()) {
            read.warnings = std::move(notes);
            read.skipped = left_out;
        }
        if (transform) {
            // Features lost in conversion are counted for their own dataset, so this warning goes
            // to the layer concerned and not to the first one.
            if (const std::uint64_t removed = convert_features(read.dataset, *transform);
                removed > 0)
                read.warnings.push_back(std::to_string(removed) +
                                        " features couldn't be converted from " +
                                        options.crs->code_text());
        }
        layers.push_back(OpenedLayer{std::move(read), {}, {}});
    }
    if (layers.empty()) {
        // With a layer filter the likely reason is the filter itself, so the message names the
        // layer instead of listing counts.
        if (options.layer)
            return DataError::message(std::string(source) + ": nothing drawn on layer '" +
                                      *options.layer + "'");
        // The reasons are what was counted; the coordinate-system note
        // tells of coordinates, and there are none.
        const std::vector<std::string> reasons =
            read_notes(warning, true, drawing, state, left_out);
        return DataError::message(
            io::with_reasons(std::string(source) + ": nothing Orvella draws", reasons));
    }
    return layers;
}

// Collects the names from the layer table, the top-level entities and the block contents, in that
// order, and sorts them at the end. Nothing is placed, so blocks count even when no reference uses
// them.
DataResult<std::vector<std::string>> layer_names(std::string_view source,
                                                 std::span<const std::uint8_t> bytes) {
    if (auto refused = refuse_binary(source, bytes)) return *refused;
    const DecodedText decoded(bytes);
    RecordReader records(decoded.text());
    // Only the names of the top-level entities are needed: each entity is let
    // go as soon as it is read, so listing costs no more than the blocks.
    std::unordered_set<std::string> entity_seen;
    std::vector<std::string> entity_names;
    // The callback takes each top-level entity as it is parsed and notes its layer under the key,
    // so memory grows with the number of different layers and not with the number of entities.
    const DxfDrawing drawing = parse_drawing(records, [&](DxfEntity&& e) {
        collect_unique(entity_seen, entity_names, e.layer, e.layer_key);
    });
    if (!drawing.has_section) return DataError::message(not_a_drawing(source, std::nullopt));

    // The layer table first, so that its form of a name is the one listed.
    std::unordered_set<std::string> seen;
    std::vector<std::string> names;
    for (const auto& [key, layer] : drawing.layers) collect_unique(seen, names, layer.name, key);
    for (const std::string& name : entity_names)
        collect_unique(seen, names, name, base::text::ascii_lowercase(name));
    // Blocks in name order, so that the form listed does not hang on the
    // order of a hash map.
    std::vector<const DxfBlock*> blocks;
    blocks.reserve(drawing.blocks.size());
    for (const auto& [key, block] : drawing.blocks) blocks.push_back(&block);
    std::sort(blocks.begin(), blocks.end(),
              [](const DxfBlock* a, const DxfBlock* b) { return a->name < b->name; });
    for (const DxfBlock* block : blocks) {
        for (const DxfEntity& e : block->entities) {
            // Inside a block, layer "0" stands for the layer of the copy, as in place_entities, so
            // it is no layer of its own here. It is still listed if the layer table or a top-level
            // entity has it.
            if (e.layer != "0") collect_unique(seen, names, e.layer, e.layer_key);
        }
    }
    // Sorted only now, because the order of collecting decided which spelling of a name was kept.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return layer_name_before(a, b);
    });
    return names;
}

}  // namespace orvella::data::dxf

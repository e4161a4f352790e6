#include "data/fgb/write.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "data/crs/wkt.hpp"
#include "data/fgb/packed_rtree.hpp"
#include "data/fgb/steps.hpp"
#include "fgb/feature_generated.h"
#include "fgb/header_generated.h"

namespace orvella::data::fgb {

namespace {

namespace fb = ::FlatGeobuf;

// Signature of the files written: format version 3, patch 1.
constexpr std::array<std::uint8_t, 8> kMagic{'f', 'g', 'b', 3, 'f', 'g', 'b', 1};

// The header's geometry type per layer kind: lines and polygons are promoted
// to their multi kind. A point layer says Point or MultiPoint when all its
// features share that type, and Unknown (each feature saying its own) when
// they are mixed. Table has none.
struct LayerType {
    geom::GeometryType kind;
    fb::GeometryType header;
    const char* name;
};
constexpr LayerType kLayerTypes[] = {
    {geom::GeometryType::Point, fb::GeometryType_Unknown, "point"},
    {geom::GeometryType::Polyline, fb::GeometryType_MultiLineString, "line"},
    {geom::GeometryType::Polygon, fb::GeometryType_MultiPolygon, "polygon"},
};

// The column type of each field type.
struct ColumnOf {
    FieldType field;
    ColumnType column;
};
constexpr ColumnOf kColumnOf[] = {
    {FieldType::Integer, ColumnType::Long},
    {FieldType::Double, ColumnType::Double},
    {FieldType::Text, ColumnType::String},
    {FieldType::Boolean, ColumnType::Bool},
};

ColumnType column_of(FieldType t) {
    for (const ColumnOf& c : kColumnOf)
        if (c.field == t) return c.column;
    return ColumnType::String;
}

constexpr const char* kTagName[] = {"point", "multipoint", "line", "polygon"};

template <class T>
void put_le(std::vector<std::uint8_t>& out, T v) {
    std::array<std::uint8_t, sizeof(T)> b;
    std::memcpy(b.data(), &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b.begin(), b.end());
    out.insert(out.end(), b.begin(), b.end());
}

// Largest header readers accept, and the largest feature table written
// (2 GiB less 1 MiB of room for the builder's own offsets).
constexpr std::size_t kMaxHeaderBytes = 10485760;
constexpr std::size_t kMaxFeatureBytes = std::size_t{2147483647} - 1048576;

DataError encoder_error(const std::string& text) {
    return DataError::message("FlatGeobuf: " + text);
}

// Flat x, y list and part ends of a list of coordinate runs.
struct Flat {
    std::vector<double> xy;
    std::vector<std::uint32_t> ends;
};

bool flatten(std::span<const std::vector<geom::Coord>> runs, Flat& out, bool single_end = false) {
    out.xy.clear();
    out.ends.clear();
    for (const auto& run : runs) {
        for (geom::Coord c : run) {
            out.xy.push_back(c.x);
            out.xy.push_back(c.y);
        }
        // Ends count points, which the format holds in 32 bits.
        if (out.xy.size() / 2 > std::numeric_limits<std::uint32_t>::max()) return false;
        out.ends.push_back(static_cast<std::uint32_t>(out.xy.size() / 2));
    }
    // A single ring or point list needs no ends; readers of a multi-line
    // (GDAL's among them) want them even for one line.
    if (out.ends.size() <= 1 && !single_end) out.ends.clear();
    return true;
}

flatbuffers::Offset<fb::Geometry> flat_geometry(flatbuffers::FlatBufferBuilder& fbb,
                                                const Flat& flat, fb::GeometryType type) {
    const auto ends = flat.ends.empty() ? 0 : fbb.CreateVector(flat.ends);
    const auto xy = flat.xy.empty() ? 0 : fbb.CreateVector(flat.xy);
    return fb::CreateGeometry(fbb, ends, xy, 0, 0, 0, 0, type);
}

// The geometry table of `g` in a layer of header type `header`; an error text
// when the geometry cannot be written there.
std::variant<flatbuffers::Offset<fb::Geometry>, std::string> encode_geometry(
    flatbuffers::FlatBufferBuilder& fbb, const geom::Geometry& g, const LayerType& layer) {
    const std::size_t tag = g.tag();
    if (g.layer_kind() != layer.kind)
        return std::string("a ") + kTagName[tag] + " geometry can't be written in a " + layer.name +
               " layer";
    const std::string too_many = "a geometry with more than 4,294,967,295 points";
    Flat flat;
    if (const auto* p = std::get_if<geom::Point>(&g.value)) {
        flat.xy = {p->c.x, p->c.y};
        return flat_geometry(fbb, flat, fb::GeometryType_Point);
    }
    if (const auto* mp = std::get_if<geom::MultiPoint>(&g.value)) {
        const std::vector<geom::Coord>* run = &mp->points;
        if (!flatten(std::span(run, 1), flat)) return too_many;
        return flat_geometry(fbb, flat, fb::GeometryType_MultiPoint);
    }
    if (const auto* ml = std::get_if<geom::MultiLineString>(&g.value)) {
        if (!flatten(ml->lines, flat, true)) return too_many;
        return flat_geometry(fbb, flat, fb::GeometryType_Unknown);
    }
    const auto& polygons = std::get<geom::MultiPolygon>(g.value).polygons;
    // Parts are built before the table that lists them.
    std::vector<flatbuffers::Offset<fb::Geometry>> parts;
    parts.reserve(polygons.size());
    for (const geom::Polygon& rings : polygons) {
        if (!flatten(rings, flat)) return too_many;
        parts.push_back(flat_geometry(fbb, flat, fb::GeometryType_Unknown));
    }
    const auto list = fbb.CreateVector(parts);
    return fb::CreateGeometry(fbb, 0, 0, 0, 0, 0, 0, fb::GeometryType_Unknown, list);
}

// The property bytes of a feature: for each value present, its column index
// and the value in the column's type. Nulls, and values of another kind than
// their field's (which the data model does not produce), are left out.
void encode_properties(const Feature& f, std::span<const Field> fields,
                       std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t n = std::min(fields.size(), f.attrs.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Value& v = f.attrs[i];
        const auto column = static_cast<std::uint16_t>(i);
        switch (fields[i].ty) {
            case FieldType::Integer:
                if (auto x = v.as_int(); x && v.kind() == Value::Kind::Int) {
                    put_le(out, column);
                    put_le(out, *x);
                }
                break;
            case FieldType::Double:
                if (v.kind() == Value::Kind::Float || v.kind() == Value::Kind::Int) {
                    put_le(out, column);
                    put_le(out, *v.as_float());
                }
                break;
            case FieldType::Boolean:
                if (auto b = v.as_bool(); b && v.kind() == Value::Kind::Bool) {
                    put_le(out, column);
                    out.push_back(*b ? 1 : 0);
                }
                break;
            case FieldType::Text:
                if (const std::string* s = v.as_text();
                    s && v.kind() == Value::Kind::Text &&
                    s->size() <= std::numeric_limits<std::uint32_t>::max()) {
                    put_le(out, column);
                    put_le(out, static_cast<std::uint32_t>(s->size()));
                    out.insert(out.end(), s->begin(), s->end());
                }
                break;
        }
    }
}

// Organisation, code and WKT of the coordinate-system table.
struct CrsFields {
    bool epsg = true;
    std::int32_t code = 0;
    std::optional<std::string> wkt;
};

CrsFields crs_fields(const Crs& crs) {
    CrsFields out;
    switch (crs.kind()) {
        case CrsKind::LonLat:
            out.code = 4326;
            break;
        case CrsKind::WebMercator:
            out.code = 3857;
            break;
        case CrsKind::Epsg:
            out.code = crs.epsg_code();
            break;
        case CrsKind::Custom:
            break;
    }
    // A custom system, or an EPSG entry without a code, names no authority.
    out.epsg = out.code != 0;
    out.wkt = crs::to_wkt(crs);
    return out;
}

}  // namespace

std::variant<std::vector<std::uint8_t>, DataError> write_dataset(const Dataset& dataset,
                                                                 const Crs& crs) {
    const LayerType* layer = nullptr;
    for (const LayerType& l : kLayerTypes)
        if (l.kind == dataset.geometry_type) layer = &l;
    if (!layer) return DataError::unsupported_file_type("a table without geometry as FlatGeobuf");
    // Property column indexes are 16-bit.
    if (dataset.fields.size() > std::numeric_limits<std::uint16_t>::max() + std::size_t{1})
        return encoder_error("more than 65,536 columns");

    // Each feature is encoded once, into one run of bytes, then written out
    // in the index's order.
    std::vector<std::uint8_t> blob;
    std::vector<std::uint64_t> starts;
    std::vector<geom::Extent> boxes;
    geom::Extent extent = geom::Extent::empty();
    flatbuffers::FlatBufferBuilder fbb(1024);
    std::vector<std::uint8_t> props;
    // Tags of the written geometries (bit per tag), for the header's type.
    unsigned tags_seen = 0;
    for (const Feature& f : dataset.features()) {
        // A row without geometry is left out (and counted by the caller):
        // GDAL leaves it out too, and the npm reader fails on one.
        if (!f.geometry) continue;
        encode_properties(f, dataset.fields, props);
        // Builder offsets are 32-bit: a feature near 2 GiB would overflow
        // them, so it is refused before anything is built.
        const std::uint64_t points = f.geometry->vertex_count();
        if (points > kMaxFeatureBytes / 16 || points * 16 + props.size() > kMaxFeatureBytes)
            return encoder_error("a feature larger than 2 GiB");
        fbb.Clear();
        auto geometry = encode_geometry(fbb, *f.geometry, *layer);
        if (auto* e = std::get_if<std::string>(&geometry)) return encoder_error(*e);
        tags_seen |= 1u << f.geometry->tag();
        const auto properties = props.empty() ? 0 : fbb.CreateVector(props);
        fbb.FinishSizePrefixed(fb::CreateFeature(fbb, std::get<0>(geometry), properties));
        starts.push_back(blob.size());
        blob.insert(blob.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
        boxes.push_back(f.geometry->extent());
        extent.include(boxes.back());
    }
    starts.push_back(blob.size());
    const std::uint64_t count = boxes.size();

    std::vector<std::uint64_t> order;
    std::vector<IndexNode> nodes;
    // Without features there is nothing to index (and readers refuse a
    // tree of no items): the node size 0 says there is no index.
    const std::uint16_t node_size = count > 0 ? kSearchNodeSize : 0;
    if (count > 0) {
        order = hilbert_order(boxes, extent);
        std::vector<IndexNode> leaves(order.size());
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::uint64_t item = order[i];
            leaves[i] = IndexNode{boxes[item], offset};
            offset += starts[item + 1] - starts[item];
        }
        auto packed = pack_rtree(leaves, kSearchNodeSize);
        if (!packed) return encoder_error("too many features for an index");
        nodes = std::move(*packed);
    }

    // The header.
    flatbuffers::FlatBufferBuilder hb(4096);
    std::vector<flatbuffers::Offset<fb::Column>> columns;
    columns.reserve(dataset.fields.size());
    for (const Field& field : dataset.fields)
        columns.push_back(fb::CreateColumn(hb, hb.CreateString(field.name),
                                           static_cast<fb::ColumnType>(column_of(field.ty))));
    const CrsFields cf = crs_fields(crs);
    const auto crs_table = fb::CreateCrs(hb, cf.epsg ? hb.CreateString("EPSG") : 0, cf.code, 0, 0,
                                         cf.wkt ? hb.CreateString(*cf.wkt) : 0);
    const auto envelope = extent.is_empty()
                              ? 0
                              : hb.CreateVector(std::vector<double>{extent.min_x, extent.min_y,
                                                                    extent.max_x, extent.max_y});
    const auto name = hb.CreateString(dataset.name);
    const auto column_list = hb.CreateVector(columns);
    fb::GeometryType header_type = layer->header;
    if (layer->kind == geom::GeometryType::Point) {
        if (tags_seen == 1u << geom::Geometry(geom::Point{}).tag())
            header_type = fb::GeometryType_Point;
        else if (tags_seen == 1u << geom::Geometry(geom::MultiPoint{}).tag())
            header_type = fb::GeometryType_MultiPoint;
    }
    hb.FinishSizePrefixed(fb::CreateHeader(hb, name, envelope, header_type, false, false, false,
                                           false, column_list, count, node_size, crs_table));
    // Readers, ours among them, refuse a header above 10 MiB.
    if (hb.GetSize() - 4 > kMaxHeaderBytes) return encoder_error("a header larger than 10 MiB");

    std::vector<std::uint8_t> out;
    out.reserve(kMagic.size() + hb.GetSize() + nodes.size() * kNodeBytes + blob.size());
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    out.insert(out.end(), hb.GetBufferPointer(), hb.GetBufferPointer() + hb.GetSize());
    for (const IndexNode& n : nodes) {
        put_le(out, n.box.min_x);
        put_le(out, n.box.min_y);
        put_le(out, n.box.max_x);
        put_le(out, n.box.max_y);
        put_le(out, n.offset);
    }
    for (std::uint64_t item : order)
        out.insert(out.end(), blob.begin() + static_cast<std::ptrdiff_t>(starts[item]),
                   blob.begin() + static_cast<std::ptrdiff_t>(starts[item + 1]));
    return out;
}

}  // namespace orvella::data::fgb

/*
 * Turns a dataset held in memory into the bytes of a Parquet file. write_dataset first builds a
 * flat schema (the geometry and its covering group when there is geometry, then the attribute
 * fields in order) and hands it to FileWriter together with the geo metadata. It then walks the
 * features one row group at a time, fills a shared set of buffers for one column, and writes that
 * column before refilling them. FileWriter assigns columns by position, so the order of the writes
 * has to repeat the order of the schema leaves. The write_cells converters decide which attribute
 * values become null cells, and the first error ends the whole write.
 */
#include "data/parquet/write.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/parquet/geometry_types.hpp"
#include "data/parquet/write_internal.hpp"
#include "data/parquet/write_steps.hpp"
#include "data/parquet/writer.hpp"
#include "geom/wkb.hpp"

namespace orvella::data::parquet {

namespace {

// Reasons from the file writer and from the WKB encoder pass through here too, so they reach the
// caller with the same prefix as this file's own.
DataError fail(std::string_view why) {
    return DataError::message("GeoParquet: " + std::string(why));
}

// The base name, or base_n with the smallest n that no field bears, when a
// field already bears the base name (bytes compared).
std::string free_column_name(std::string_view base, const std::vector<Field>& fields) {
    auto taken = [&fields](std::string_view name) {
        return std::any_of(fields.begin(), fields.end(),
                           [name](const Field& f) { return f.name == name; });
    };
    if (!taken(base)) return std::string(base);
    // Ends because the field list is finite: with fields "geometry" and "geometry_1" the base is
    // taken, n = 1 is taken, and n = 2 gives "geometry_2".
    for (std::uint64_t n = 1;; ++n) {
        std::string name = std::string(base) + "_" + std::to_string(n);
        if (!taken(name)) return name;
    }
}

// A nullable column. Setting the type is what makes it a leaf: FileWriter::create treats an
// element without a type as a group.
SchemaElement optional_leaf(std::string name, PhysicalType type) {
    SchemaElement e;
    e.name = std::move(name);
    e.type = type;
    e.repetition = Repetition::Optional;
    return e;
}

// JSON has no notation for infinity or NaN, so such a bound is written as null.
nlohmann::json json_number(double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr);
}

// Column buffers of one row group, reused from group to group.
struct Buffers {
    // One flag per row. The value vectors below hold entries for present rows only, so they can be
    // shorter than this one.
    std::vector<std::uint8_t> defined;
    std::vector<std::int64_t> int64s;
    std::vector<double> doubles;
    std::vector<std::uint8_t> bools;
    std::vector<std::uint8_t> bytes;
    // Running end offsets into bytes, one per present value; a value starts where the one before
    // it ends.
    std::vector<std::uint64_t> ends;
    // One vector per covering member, in the order of kBboxMembers: xmin, ymin, xmax, ymax.
    std::array<std::vector<double>, 4> box;

    // Has to run before each column is filled, since leftover entries would break the flag and
    // value counts that write_column checks. Clearing a vector keeps its capacity, which is what
    // makes the reuse worthwhile.
    void clear() {
        defined.clear();
        int64s.clear();
        doubles.clear();
        bools.clear();
        bytes.clear();
        ends.clear();
        for (auto& b : box) b.clear();
    }
};

// Converts attribute j of each row to the column type and points the batch at the result. A value
// is pushed exactly when its flag is 1. Text cells "ab", null and "" give flags 1, 0, 1, bytes
// "ab" and ends 2, 2, so an empty text stays distinct from a null. The batch holds views into b
// and must be written before b is cleared or filled again.
void field_batch(std::span<const Feature> rows, std::size_t j, FieldType ty, Buffers& b,
                 ColumnBatch& batch) {
    b.clear();
    std::string text;
    for (const Feature& f : rows) {
        // A feature may carry fewer attributes than the dataset has fields; the cells it lacks
        // become null.
        const Value* v = j < f.attrs.size() ? &f.attrs[j] : nullptr;
        bool has = false;
        // A value that is there but does not convert to the column type leaves has false as well,
        // so it is stored as null and is not an error.
        if (v != nullptr && !v->is_null()) {
            switch (ty) {
                case FieldType::Integer:
                    if (auto i = write_cells::int64_cell(*v)) {
                        b.int64s.push_back(*i);
                        has = true;
                    }
                    break;
                case FieldType::Double:
                    if (auto d = write_cells::double_cell(*v)) {
                        b.doubles.push_back(*d);
                        has = true;
                    }
                    break;
                case FieldType::Boolean:
                    if (auto x = write_cells::bool_cell(*v)) {
                        b.bools.push_back(*x ? 1 : 0);
                        has = true;
                    }
                    break;
                case FieldType::Text:
                    if (write_cells::text_cell(*v, text)) {
                        b.bytes.insert(b.bytes.end(), text.begin(), text.end());
                        b.ends.push_back(b.bytes.size());
                        has = true;
                    }
                    // text_cell appends, so without this the next cell would begin with this one's
                    // text.
                    text.clear();
                    break;
            }
        }
        b.defined.push_back(has ? 1 : 0);
    }
    // The views are taken only after the loop, because a push_back may move a vector's storage.
    // Starting from a fresh batch drops views left from another column type.
    batch = ColumnBatch{};
    batch.defined = b.defined;
    batch.int64s = b.int64s;
    batch.doubles = b.doubles;
    batch.bools = b.bools;
    batch.bytes = b.bytes;
    batch.ends = b.ends;
}

// Builds the "geo" value from the geometry type names and the boxes of all features. The boxes
// come from feature_boxes, as do those of the covering column, so both leave out the same
// features. The two names must be the ones used in the schema.
std::string geo_metadata(const Dataset& dataset, const std::string& geometry,
                         const std::string& covering) {
    const std::vector<Feature>& features = dataset.features();
    // Gathered a row group's worth at a time so that no list grows with the
    // dataset.
    std::vector<std::string_view> types;
    geom::Extent all = geom::Extent::empty();
    for (std::size_t start = 0; start < features.size(); start += kWriteRowGroupRows) {
        const std::span<const Feature> rows(features.data() + start,
                                            std::min(kWriteRowGroupRows, features.size() - start));
        for (std::string_view t : geometry_type_names(rows)) {
            if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
        }
        for (const FeatureBox& b : feature_boxes(rows)) {
            if (b.present) all.include(geom::Extent{b.min_x, b.min_y, b.max_x, b.max_y});
        }
    }
    // Sorting makes the list independent of the order in which the features bring up their types.
    std::sort(types.begin(), types.end());

    nlohmann::json column = nlohmann::json::object();
    // When no feature has a box, the key is left out, as there are no bounds to give.
    if (!all.is_empty()) {
        column["bbox"] = nlohmann::json::array({json_number(all.min_x), json_number(all.min_y),
                                                json_number(all.max_x), json_number(all.max_y)});
    }
    nlohmann::json paths = nlohmann::json::object();
    // Each member maps to its path: with a covering column named "bbox_1", "xmin" becomes
    // ["bbox_1", "xmin"].
    const auto cover = geoparquet::covering_paths(covering, geoparquet::kBboxMembers);
    for (std::size_t k = 0; k < cover.size(); ++k) {
        paths[std::string(geoparquet::kBboxMembers[k])] =
            nlohmann::json::array({cover[k][0], cover[k][1]});
    }
    column["covering"] = nlohmann::json::object({{"bbox", std::move(paths)}});
    column["encoding"] = "WKB";
    nlohmann::json type_list = nlohmann::json::array();
    for (std::string_view t : types) type_list.push_back(std::string(t));
    column["geometry_types"] = std::move(type_list);

    nlohmann::json geo = nlohmann::json::object();
    geo["columns"] = nlohmann::json::object({{geometry, std::move(column)}});
    geo["primary_column"] = geometry;
    geo["version"] = "1.1.0";
    // Keys come out in byte order: the default object is an ordered map.
    return geo.dump();
}

}  // namespace

namespace write_cells {

// The std::get indices here and in the other converters follow the alternatives of Value's variant
// (1 integer, 2 float, 3 text, 4 boolean) and have to change along with it.
std::optional<std::int64_t> int64_cell(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int:
            return std::get<1>(v.v);
        case Value::Kind::Float: {
            const double d = std::get<2>(v.v);
            // Only whole numbers pass: 3.0 becomes 3, while 3.5 becomes a null cell and is not
            // rounded. The limit of 9e18 lies below 2^63 (about 9.22e18), because casting a double
            // outside the int64 range is undefined.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18)
                return std::int64_t(d);
            return std::nullopt;
        }
        case Value::Kind::Text:
            return base::parse_i64(base::text::trim(std::get<3>(v.v)), true);
        case Value::Kind::Bool:
            return std::get<4>(v.v) ? 1 : 0;
        default:
            return std::nullopt;
    }
}

// Yields finite numbers only; NaN and infinity become null cells, whether they come from a float
// or from text.
std::optional<double> double_cell(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int:
            // Integers beyond 2^53 may be rounded: 9007199254740993 is stored as 9007199254740992.
            return double(std::get<1>(v.v));
        case Value::Kind::Float: {
            const double d = std::get<2>(v.v);
            return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
        }
        case Value::Kind::Text: {
            const auto d = base::parse_f64(base::text::trim(std::get<3>(v.v)));
            return d && std::isfinite(*d) ? d : std::nullopt;
        }
        case Value::Kind::Bool:
            return std::get<4>(v.v) ? 1.0 : 0.0;
        default:
            return std::nullopt;
    }
}

// Narrower than the numeric converters: any non-zero integer is true, but floats and texts become
// null, even 1.0 or "true".
std::optional<bool> bool_cell(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int:
            return std::get<1>(v.v) != 0;
        case Value::Kind::Bool:
            return std::get<4>(v.v);
        default:
            return std::nullopt;
    }
}

// Only a null value gives a null cell. Text is copied as it is, an empty one included, and the
// other kinds are written out by fmt.
bool text_cell(const Value& v, std::string& out) {
    if (v.is_null()) return false;
    if (const std::string* s = v.as_text()) {
        out += *s;
    } else {
        v.fmt(out);
    }
    return true;
}

}  // namespace write_cells

std::vector<FeatureBox> feature_boxes(std::span<const Feature> features) {
    std::vector<FeatureBox> boxes;
    boxes.reserve(features.size());
    for (const Feature& f : features) {
        FeatureBox b;
        if (f.geometry) {
            const geom::Extent e = f.geometry->extent();
            // Comparisons with NaN are false, so this turns away NaN bounds as well as an inverted
            // extent. A single point passes, since its minimum and maximum are equal.
            if (e.max_x >= e.min_x && e.min_y <= e.max_y)
                b = {true, e.min_x, e.min_y, e.max_x, e.max_y};
        }
        boxes.push_back(b);
    }
    return boxes;
}

namespace geoparquet {

std::variant<std::vector<SchemaElement>, DataError> bbox_fields(
    std::span<const std::string_view> members) {
    std::vector<SchemaElement> out;
    for (std::string_view m : members) {
        if (m.empty()) return fail("a schema field needs a name");
        SchemaElement e;
        e.name = std::string(m);
        e.type = PhysicalType::Double;
        // The members are required because absence is recorded on the enclosing optional group: a
        // row has either all its bounds or none.
        e.repetition = Repetition::Required;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<std::array<std::string, 2>> covering_paths(std::string_view column,
                                                       std::span<const std::string_view> members) {
    std::vector<std::array<std::string, 2>> out;
    out.reserve(members.size());
    for (std::string_view m : members) out.push_back({std::string(column), std::string(m)});
    return out;
}

}  // namespace geoparquet

// An error at any step returns at once and the bytes gathered so far are dropped.
std::variant<std::vector<std::uint8_t>, DataError> write_dataset(const Dataset& dataset) {
    const bool with_geometry = dataset.geometry_type != geom::GeometryType::None;
    const std::string geometry_name = free_column_name("geometry", dataset.fields);
    const std::string covering_name = free_column_name("bbox", dataset.fields);

    std::vector<SchemaElement> schema;
    SchemaElement root;
    root.name = "schema";
    // Counts direct children only, so the covering group is one child whatever it contains: five
    // fields with geometry give 7 here, but 1 + 4 + 5 = 10 leaf columns to write.
    root.num_children = std::int32_t(dataset.fields.size() + (with_geometry ? 2 : 0));
    schema.push_back(root);
    // The schema list is depth first, so the four members must directly follow their group.
    if (with_geometry) {
        schema.push_back(optional_leaf(geometry_name, PhysicalType::ByteArray));
        SchemaElement group;
        group.name = covering_name;
        group.repetition = Repetition::Optional;
        group.num_children = std::int32_t(geoparquet::kBboxMembers.size());
        schema.push_back(std::move(group));
        auto members = geoparquet::bbox_fields(geoparquet::kBboxMembers);
        if (auto* err = std::get_if<DataError>(&members)) return *err;
        for (SchemaElement& e : std::get<0>(members)) schema.push_back(std::move(e));
    }
    for (const Field& f : dataset.fields) {
        switch (f.ty) {
            case FieldType::Integer:
                schema.push_back(optional_leaf(f.name, PhysicalType::Int64));
                break;
            case FieldType::Double:
                schema.push_back(optional_leaf(f.name, PhysicalType::Double));
                break;
            case FieldType::Boolean:
                schema.push_back(optional_leaf(f.name, PhysicalType::Boolean));
                break;
            case FieldType::Text: {
                SchemaElement e = optional_leaf(f.name, PhysicalType::ByteArray);
                // Text carries both the logical type and the older converted type, so that readers
                // knowing only one of them still see UTF-8 strings.
                e.logical_type = LogicalType{.kind = LogicalKind::String};
                e.converted_type = ConvertedType::Utf8;
                schema.push_back(std::move(e));
                break;
            }
        }
    }

    WriterSettings settings;
    settings.codec = Codec::Snappy;
    settings.created_by = "Orvella";
    if (with_geometry)
        settings.key_value_metadata.push_back(
            {"geo", geo_metadata(dataset, geometry_name, covering_name)});
    auto created = FileWriter::create(std::move(schema), std::move(settings));
    if (auto* err = std::get_if<std::string>(&created)) return fail(*err);
    FileWriter& writer = std::get<FileWriter>(created);

    const std::vector<Feature>& features = dataset.features();
    Buffers buf;
    // Writes the next leaf in schema order. The writer cannot tell which column a batch was meant
    // for beyond its type and counts, so the calls below must keep to that order.
    auto write_next = [&writer](const ColumnBatch& batch) -> std::optional<DataError> {
        if (!writer.has_next_column()) return fail("the schema ended early");
        if (auto err = writer.write_column(batch)) return fail(*err);
        return std::nullopt;
    };
    // 150,000 features give groups of 65,536, 65,536 and 18,928 rows. Without features no group is
    // opened, and the file holds only its schema and metadata.
    for (std::size_t start = 0; start < features.size(); start += kWriteRowGroupRows) {
        const std::size_t count = std::min(kWriteRowGroupRows, features.size() - start);
        const std::span<const Feature> rows(features.data() + start, count);
        if (auto err = writer.start_row_group(std::int64_t(count))) return fail(*err);
        if (with_geometry) {
            buf.clear();
            for (const Feature& f : rows) {
                if (f.geometry) {
                    // An empty geometry is still encoded and flagged as present here, though it
                    // has no box in the covering column.
                    if (auto r = geom::wkb::append_geometry(*f.geometry, buf.bytes); !r)
                        return fail(r.error());
                    buf.ends.push_back(buf.bytes.size());
                }
                buf.defined.push_back(f.geometry ? 1 : 0);
            }
            ColumnBatch geometry;
            geometry.defined = buf.defined;
            geometry.bytes = buf.bytes;
            geometry.ends = buf.ends;
            if (auto err = write_next(geometry)) return *err;

            // Safe to reuse only now, as the geometry batch looked into these same buffers until
            // it was written.
            buf.clear();
            for (const FeatureBox& b : feature_boxes(rows)) {
                buf.defined.push_back(b.present ? 1 : 0);
                if (!b.present) continue;
                buf.box[0].push_back(b.min_x);
                buf.box[1].push_back(b.min_y);
                buf.box[2].push_back(b.max_x);
                buf.box[3].push_back(b.max_y);
            }
            // All four members share one set of flags, because what may be absent is the group and
            // not a single member.
            for (const auto& member : buf.box) {
                ColumnBatch batch;
                batch.defined = buf.defined;
                batch.doubles = member;
                if (auto err = write_next(batch)) return *err;
            }
        }
        for (std::size_t j = 0; j < dataset.fields.size(); ++j) {
            ColumnBatch batch;
            field_batch(rows, j, dataset.fields[j].ty, buf, batch);
            if (auto err = write_next(batch)) return *err;
        }
        if (auto err = writer.end_row_group()) return fail(*err);
        if (start == 0 && count < features.size()) {
            // The first group tells what a row costs: room for the whole file
            // at once saves copying the growing buffer again and again.
            const double per_row = double(writer.written_bytes()) / double(count);
            // If 65,536 rows took 100 bytes each, 1,000,000 rows reserve 105,004,096 bytes: the
            // estimate, five per cent on top and 4096 more. A low estimate only means that the
            // buffer grows again later.
            writer.reserve(std::size_t(per_row * double(features.size()) * 1.05) + 4096);
        }
    }
    auto done = writer.finish();
    if (auto* err = std::get_if<std::string>(&done)) return fail(*err);
    return std::move(std::get<0>(done));
}

}  // namespace orvella::data::parquet

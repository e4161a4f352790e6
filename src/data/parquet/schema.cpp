/*
 * Builds the description of a GeoParquet layer out of parsed footer metadata. describe_schema
 * drives it: the geometry column's name comes first, then its encoding and leaves, the coordinate
 * system, the covering, the fields, the layer kind and the extent. The order matters, because the
 * field list leaves out geometry and covering columns, and the extent is converted with the
 * coordinate system found before it. Where the "geo" document is silent, well-known column names
 * and row group statistics stand in for it. A geometry that can't be located or has an unknown
 * encoding ends in an error, while lesser gaps become warnings or empty values.
 */
#include "data/parquet/schema.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "base/numparse.hpp"
#include "base/saturate.hpp"
#include "base/text.hpp"
#include "data/crs/proj_adapter.hpp"
#include "data/parquet/geometry_types.hpp"
#include "data/parquet/steps.hpp"

namespace orvella::data::parquet {

namespace {

using nlohmann::json;

// Names tried, in order, when the file names no geometry column.
constexpr std::string_view kGeometryNames[] = {"geometry", "geom", "wkb_geometry", "the_geom",
                                               "wkb"};

// The "geo" document as an object; none when missing or unreadable.
std::optional<json> geo_document(const FileMetaData& metadata) {
    // The first "geo" key decides. When it has no value, doesn't parse or isn't an object, a later
    // duplicate is not tried and the file is treated as having no document.
    for (const KeyValue& kv : metadata.key_value_metadata) {
        if (kv.key != "geo") continue;
        if (!kv.value) return std::nullopt;
        auto parsed = base::json::parse(*kv.value);
        if (!parsed) return std::nullopt;
        if (!parsed->is_object()) return std::nullopt;
        return std::move(*parsed);
    }
    return std::nullopt;
}

// The EPSG code of a PROJJSON "id": {"authority": "EPSG", "code": 3857 or "3857"}.
std::optional<std::uint32_t> epsg_code(const json& crs) {
    if (!crs.is_object()) return std::nullopt;
    auto id = crs.find("id");
    if (id == crs.end() || !id->is_object()) return std::nullopt;
    std::string authority;
    if (auto a = id->find("authority"); a != id->end() && a->is_string())
        authority = a->get<std::string>();
    std::optional<std::uint64_t> code;
    if (auto c = id->find("code"); c != id->end()) {
        // A negative or fractional number is not unsigned to the JSON library and so gives no
        // code. A string goes through the integer parser, which also takes a leading plus.
        if (c->is_number_unsigned()) {
            code = c->get<std::uint64_t>();
        } else if (c->is_string()) {
            code = base::parse_u64(c->get_ref<const std::string&>(), /*allow_plus=*/true);
        }
    }
    // The range is tested before the narrowing cast, which would otherwise wrap: 4294967296 would
    // turn into code 0.
    if (!code || base::text::ascii_uppercase(authority) != "EPSG" ||
        *code > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*code);
}

// Longest name of a system described in the file that its label keeps.
constexpr std::size_t kMaxCrsLabel = 80;

// The system a PROJJSON object describes, as the projection library reads
// it, labelled with its name; none when the library cannot write it as a
// PROJ text.
std::optional<Crs> crs_of_projjson(const json& crs) {
    if (!crs.is_object()) return std::nullopt;
    auto text = proj::described_proj_text(crs.dump());
    if (!text) return std::nullopt;
    std::string label = "PROJJSON";
    // The label falls back to the fixed word when the name is missing, not a string or empty. A
    // long name is cut by characters, so the label stays short whatever the file holds.
    if (auto n = crs.find("name");
        n != crs.end() && n->is_string() && !n->get_ref<const std::string&>().empty())
        label =
            std::string(base::text::first_chars(n->get_ref<const std::string&>(), kMaxCrsLabel));
    auto registered =
        Crs::register_custom(CustomCrs{std::move(*text), std::move(label), {}, {}, {}}, false);
    if (!registered) return std::nullopt;
    return *registered;
}

// Covering columns are limited to these two types because statistic_number and the row-by-row
// covering test take their numbers from nothing else.
bool is_float_leaf(const LeafColumn& leaf) {
    return leaf.type == PhysicalType::Float || leaf.type == PhysicalType::Double;
}

// The covering columns: from the column metadata's "covering", else from a
// "{geometry}_bbox" or "bbox" struct; none when any of the four is unusable.
std::optional<CoveringColumns> find_covering(const json* column_meta,
                                             const std::string& geometry_name,
                                             std::span<const LeafColumn> leaves) {
    std::optional<std::array<std::vector<std::string>, 4>> paths;
    const json* bbox = nullptr;
    if (column_meta) {
        auto cov = column_meta->find("covering");
        if (cov != column_meta->end() && cov->is_object()) {
            if (auto b = cov->find("bbox"); b != cov->end()) bbox = &*b;
        }
    }
    // A declared bbox is binding: when its paths are unusable the search ends here, and the
    // columns found by name are not tried in its place.
    if (bbox) {
        paths = covering_bbox_paths(*bbox);
        if (!paths) return std::nullopt;
    } else {
        for (const std::string& prefix : {geometry_name + "_bbox", std::string("bbox")}) {
            // Only xmin is probed to choose the prefix; the loop below checks all four. With a
            // geometry column "geom", a "geom_bbox" struct that has xmin but lacks ymax therefore
            // gives no covering, even if a complete "bbox" struct exists too.
            const std::string probe[2] = {prefix, "xmin"};
            if (find_column_by_path(leaves, probe)) {
                paths = std::array<std::vector<std::string>, 4>{
                    std::vector<std::string>{prefix, "xmin"},
                    std::vector<std::string>{prefix, "ymin"},
                    std::vector<std::string>{prefix, "xmax"},
                    std::vector<std::string>{prefix, "ymax"}};
                break;
            }
        }
        if (!paths) return std::nullopt;
    }
    CoveringColumns cols{};
    for (std::size_t i = 0; i < 4; ++i) {
        auto found = find_column_by_path(leaves, (*paths)[i]);
        if (!found) return std::nullopt;
        const LeafColumn& leaf = leaves[*found];
        // A repeated leaf can hold several values per row, so its slots could not be matched to
        // rows. One bad column discards the whole covering, since a box needs all four sides.
        if (!is_float_leaf(leaf) || leaf.max_repetition_level != 0) return std::nullopt;
        cols[i] = *found;
    }
    return cols;
}

bool is_text_leaf(const LeafColumn& leaf) {
    // Either annotation is enough. A logical type of another kind doesn't settle the matter; the
    // converted type is still looked at.
    if (leaf.logical_type) {
        const LogicalKind k = leaf.logical_type->kind;
        if (k == LogicalKind::String || k == LogicalKind::Enum || k == LogicalKind::Json)
            return true;
    }
    if (leaf.converted_type) {
        const ConvertedType c = *leaf.converted_type;
        if (c == ConvertedType::Utf8 || c == ConvertedType::Enum || c == ConvertedType::Json)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::size_t> GeoParquetSchema::geometry_leaves() const {
    // Callers fetch and exclude columns by this list, so a nested encoding must name both
    // coordinates here, x before y.
    if (encoding == GeometryEncoding::Wkb) return {geometry_column};
    return {geometry_column, geometry_y_column};
}

std::optional<std::string> top_level_column_name(std::span<const LeafColumn> leaves,
                                                 std::size_t index) {
    if (index >= leaves.size()) return std::nullopt;
    const LeafColumn& leaf = leaves[index];
    if (leaf.path.size() != 1 || leaf.max_repetition_level != 0) return std::nullopt;
    return leaf.path.front();
}

std::optional<std::size_t> find_column_by_path(std::span<const LeafColumn> leaves,
                                               std::span<const std::string> path) {
    // The comparison is on joined text, so a single name "a.b" and the two-part path "a", "b"
    // match the same leaf. When two leaves share a dotted path, the lower index wins.
    std::string dotted;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) dotted += '.';
        dotted += path[i];
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (leaves[i].dotted_path() == dotted) return i;
    }
    return std::nullopt;
}

std::optional<geom::GeometryType> geometry_kind_from_types(const json& types) {
    if (!types.is_array()) return std::nullopt;
    // Entries that are not strings or not recognised are passed over, so the order of the array
    // decides: with Polygon ahead of Point, the layer kind is the one Polygon maps to. An array
    // without a known name gives none, which leads to the probe.
    for (const json& t : types) {
        if (!t.is_string()) continue;
        std::string_view name = t.get_ref<const std::string&>();
        if (auto kind = geometry_kind_of_name(name)) return kind;
    }
    return std::nullopt;
}

std::optional<geom::Extent> bbox_from_json(const json& bbox) {
    if (!bbox.is_array()) return std::nullopt;
    std::vector<double> n;
    for (const json& v : bbox) {
        if (v.is_number()) n.push_back(v.get<double>());
    }
    if (n.size() == 4) return geom::Extent{n[0], n[1], n[2], n[3]};
    // Six numbers are a box with a third axis, the three minima before the three maxima, and the
    // third axis is skipped: 1, 2, 0, 5, 6, 9 becomes x from 1 to 5 and y from 2 to 6. Any count
    // other than 4 or 6 gives none.
    if (n.size() == 6) return geom::Extent{n[0], n[1], n[3], n[4]};
    return std::nullopt;
}

bool crs_is_other_than_crs84(const json& crs) {
    if (crs.is_null()) return false;
    if (crs.is_object()) {
        if (auto id = crs.find("id"); id != crs.end() && id->is_object()) {
            auto a = id->find("authority");
            auto c = id->find("code");
            if (a != id->end() && a->is_string() && c != id->end()) {
                // A code that is not a string is compared by its JSON text. Quotes that enclose
                // the code are stripped before the comparison.
                std::string code = c->is_string() ? c->get<std::string>() : c->dump();
                if (code.size() >= 2 && code.front() == '"' && code.back() == '"')
                    code = code.substr(1, code.size() - 2);
                const std::string& auth = a->get_ref<const std::string&>();
                if (auth.size() == 3 && base::text::ascii_uppercase(auth) == "OGC" &&
                    code.size() == 5 && base::text::ascii_uppercase(code) == "CRS84") {
                    return false;
                }
            }
        }
        // The name is looked at even when the id names another system, and a match anywhere in it
        // is enough. Unlike the id, it is compared with case.
        if (auto n = crs.find("name");
            n != crs.end() && n->is_string() &&
            n->get_ref<const std::string&>().find("CRS84") != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool is_decimal_integer(const LeafColumn& leaf) {
    if (leaf.type != PhysicalType::Int32 && leaf.type != PhysicalType::Int64) return false;
    if (leaf.logical_type && leaf.logical_type->kind == LogicalKind::Decimal) return true;
    // Comparing the optional directly is intended: an absent converted type equals no value, so an
    // unannotated integer is not a decimal.
    return leaf.converted_type == ConvertedType::Decimal;
}

std::optional<FieldType> field_type_of(const LeafColumn& leaf) {
    switch (leaf.type) {
        case PhysicalType::Boolean:
            return FieldType::Boolean;
        case PhysicalType::Int32:
        case PhysicalType::Int64:
            // A decimal is stored as an unscaled integer and is multiplied by its scale factor on
            // reading, so its field has to be a double. field_values makes the same test, and the
            // two must agree.
            return is_decimal_integer(leaf) ? FieldType::Double : FieldType::Integer;
        case PhysicalType::Float:
        case PhysicalType::Double:
            return FieldType::Double;
        case PhysicalType::ByteArray:
            // Bytes without a text annotation could be anything, so they make no field rather than
            // a garbled text.
            if (is_text_leaf(leaf)) return FieldType::Text;
            return std::nullopt;
        case PhysicalType::Int96:
        case PhysicalType::FixedLenByteArray:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> statistic_number(PhysicalType type, const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    // The pointer is not read until the length has been matched to the type, so a short or
    // oversized statistic never reaches the loads below.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes->data());
    double v = 0;
    if (type == PhysicalType::Double && bytes->size() == 8) {
        v = base::load_le<double>(raw);
    } else if (type == PhysicalType::Float && bytes->size() == 4) {
        v = static_cast<double>(base::load_le<float>(raw));
    } else {
        return std::nullopt;
    }
    // A NaN must not get through: every comparison with it is false, so the inverted-box test in
    // row_group_covering_box would let it pass.
    if (std::isnan(v)) return std::nullopt;
    return v;
}

std::optional<geom::Extent> row_group_covering_box(std::span<const RowGroup> row_groups,
                                                   std::size_t row_group,
                                                   const CoveringColumns& covering) {
    if (row_group >= row_groups.size()) return std::nullopt;
    const RowGroup& rg = row_groups[row_group];
    double v[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        // The leaf index comes from the schema, while a group lists its own chunks and may have
        // fewer of them.
        if (covering[i] >= rg.columns.size()) return std::nullopt;
        const auto& md = rg.columns[covering[i]].meta_data;
        if (!md || !md->statistics) return std::nullopt;
        const Statistics& st = *md->statistics;
        // Sides 0 and 1 are the low ones and take the minimum, sides 2 and 3 the maximum. If xmin
        // runs from 1 to 4 and xmax from 3 to 9, the group spans 1 to 9 in x.
        const bool want_min = i < 2;
        // The newer fields order by the column's type; the deprecated ones
        // order signed, which for floating point values is the same.
        std::optional<double> got =
            statistic_number(md->type, want_min ? st.min_value : st.max_value);
        if (!got) got = statistic_number(md->type, want_min ? st.min : st.max);
        if (!got) return std::nullopt;
        v[i] = *got;
    }
    // Equal sides are accepted, since a group holding a single point has a box of no width or
    // height.
    if (v[0] > v[2] || v[1] > v[3]) return std::nullopt;
    return geom::Extent{v[0], v[1], v[2], v[3]};
}

geom::Extent covering_extent(std::span<const RowGroup> row_groups, const CoveringColumns& covering,
                             const source_crs::SourceCrs& crs) {
    geom::Extent all = geom::Extent::empty();
    for (std::size_t i = 0; i < row_groups.size(); ++i) {
        auto b = row_group_covering_box(row_groups, i, covering);
        // Groups without a usable box are passed over, so the union is built from the groups that
        // do have statistics.
        if (!b) continue;
        if (all.is_empty()) {
            all = *b;
        } else {
            all.include(*b);
        }
    }
    // An empty union is returned as it is, before any conversion. Otherwise the conversion runs
    // once on the whole union, not on each group's box.
    if (all.is_empty()) return all;
    return source_crs::extent_to_lonlat(crs, all);
}

std::variant<GeoParquetSchema, DataError> describe_schema(const FileMetaData& metadata,
                                                          std::span<const LeafColumn> leaves,
                                                          const std::string& name) {
    GeoParquetSchema out;
    out.name = name;
    // A negative row count leaves the feature count unset, meaning unknown rather than zero.
    if (metadata.num_rows >= 0) out.feature_count = static_cast<std::uint64_t>(metadata.num_rows);
    // The file's rows are its groups' rows, and a group holds no more rows
    // than any of its columns holds values: a footer count past that is its
    // claim, told as such, and the rows the groups hold are the count.
    {
        // Two groups that declare 100 rows each but have a column of 80 values hold 160 together,
        // so a footer count of 200 is replaced by 160 with a warning. A footer count lower than
        // what is held stays as it is. Chunks without metadata set no limit.
        std::uint64_t held = 0;
        for (const RowGroup& group : metadata.row_groups) {
            std::uint64_t rows =
                group.num_rows > 0 ? static_cast<std::uint64_t>(group.num_rows) : 0;
            for (const ColumnChunk& column : group.columns)
                if (column.meta_data)
                    rows = std::min<std::uint64_t>(
                        rows, column.meta_data->num_values > 0
                                  ? static_cast<std::uint64_t>(column.meta_data->num_values)
                                  : 0);
            held = base::sat_add_u64(held, rows);
        }
        if (out.feature_count && *out.feature_count > held) {
            out.warnings.push_back("the footer says " + std::to_string(*out.feature_count) +
                                   " rows, more than its row groups hold: they hold " +
                                   std::to_string(held));
            out.feature_count = held;
        }
    }
    const std::optional<json> geo = geo_document(metadata);

    // The geometry column's name.
    std::optional<std::string> geometry_name;
    if (geo) {
        // A name given here is final. If no such column exists the open fails further down, and no
        // other name is guessed.
        if (auto p = geo->find("primary_column"); p != geo->end() && p->is_string()) {
            geometry_name = p->get<std::string>();
        }
    }
    if (!geometry_name) {
        for (std::string_view candidate : kGeometryNames) {
            for (std::size_t i = 0; i < leaves.size(); ++i) {
                auto n = top_level_column_name(leaves, i);
                if (!n || *n != candidate) continue;
                // The first leaf with the candidate's name decides for that name. If it isn't
                // binary, the search moves on to the next candidate, not to another leaf of the
                // same name.
                if (leaves[i].type == PhysicalType::ByteArray)
                    geometry_name = std::string(candidate);
                break;
            }
            if (geometry_name) break;
        }
    }
    if (!geometry_name) return DataError::message("not a GeoParquet file: no geometry column");

    // The column's metadata and its encoding.
    const json* column_meta = nullptr;
    if (geo) {
        if (auto cols = geo->find("columns"); cols != geo->end() && cols->is_object()) {
            if (auto c = cols->find(*geometry_name); c != cols->end() && c->is_object())
                column_meta = &*c;
        }
    }
    // WKB is assumed when the document or its encoding entry is missing, which also fits a
    // geometry column found by name, as those are required to be binary.
    std::string encoding = "WKB";
    if (column_meta) {
        if (auto e = column_meta->find("encoding"); e != column_meta->end() && e->is_string()) {
            encoding = e->get<std::string>();
        }
    }
    const auto known = geometry_encoding_of_name(encoding);
    if (!known) {
        return DataError::unsupported_file_type(
            "GeoParquet geometry encoding '" + std::string(base::text::first_chars(encoding, 40)) +
            "' (WKB, point, linestring, polygon, multipoint, multilinestring and multipolygon "
            "are read)");
    }
    out.encoding = *known;

    if (out.encoding == GeometryEncoding::Wkb) {
        // The geometry column itself.
        std::optional<std::size_t> geometry_index;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            // The helper returns none for nested or repeated leaves, and none equals no name, so
            // only a plain top-level column can match.
            if (top_level_column_name(leaves, i) == *geometry_name) {
                geometry_index = i;
                break;
            }
        }
        if (!geometry_index) return DataError::message("no column '" + *geometry_name + "'");
        if (leaves[*geometry_index].type != PhysicalType::ByteArray) {
            return DataError::message("geometry column '" + *geometry_name + "' is not binary");
        }
        out.geometry_column = *geometry_index;
    } else {
        // Its x and y columns, in as many lists as the encoding has.
        const int depth = list_depth(out.encoding);
        auto coords = coordinate_leaves(leaves, *geometry_name, depth);
        std::optional<NestedLevels> levels;
        // The list levels are taken from the x leaf and must match the depth the encoding calls
        // for; the assembly of geometries relies on that depth. The error below covers missing
        // coordinates, missing levels and a wrong depth alike.
        if (coords) levels = nested_levels(metadata.schema, leaves[coords->x].schema_index);
        if (!coords || !levels || static_cast<int>(levels->element.size()) != depth) {
            return DataError::message("geometry column '" + *geometry_name + "' holds no " +
                                      std::string(base::text::first_chars(encoding, 40)) +
                                      " coordinates (x and y numbers in " + std::to_string(depth) +
                                      " lists)");
        }
        out.geometry_column = coords->x;
        out.geometry_y_column = coords->y;
        out.levels = std::move(*levels);
    }

    // The coordinate system.
    bool has_code = false;
    std::uint32_t code = 0;
    std::optional<Crs> described;
    if (column_meta) {
        if (auto crs = column_meta->find("crs"); crs != column_meta->end()) {
            // An EPSG code is preferred. The projection library is asked only when there is none
            // and the system isn't CRS84. A missing, null or CRS84 entry leaves both the flag and
            // the description unset and adds no warning here.
            if (auto c = epsg_code(*crs)) {
                has_code = true;
                code = *c;
            } else if (crs_is_other_than_crs84(*crs)) {
                described = crs_of_projjson(*crs);
                if (!described)
                    out.warnings.emplace_back(
                        "its coordinate system has no EPSG code; read as longitude/latitude");
            }
        }
    }
    out.crs = described ? source_crs::transform(*described, out.warnings)
                        : source_crs::from_code(has_code, code, out.warnings);
    out.crs_text = out.crs.crs.code_text();

    // The covering, the fields.
    out.covering_columns = find_covering(column_meta, *geometry_name, leaves);
    out.has_covering = out.covering_columns.has_value();
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (i == out.geometry_column) continue;
        // A nested geometry may have more leaves under its name than x and y, such as a third
        // coordinate. All of them belong to the geometry and none becomes a field.
        if (out.encoding != GeometryEncoding::Wkb && leaves[i].path.front() == *geometry_name)
            continue;
        if (out.covering_columns &&
            std::find(out.covering_columns->begin(), out.covering_columns->end(), i) !=
                out.covering_columns->end()) {
            continue;
        }
        auto n = top_level_column_name(leaves, i);
        if (!n) continue;
        auto ty = field_type_of(leaves[i]);
        if (!ty) continue;
        // The two lists grow together, so position i in one describes position i in the other.
        // Queries read attribute values by the second list and rely on this pairing.
        out.fields.push_back(Field{*n, *ty, std::nullopt});
        out.field_columns.push_back(i);
    }

    // The layer kind: declared, or found later by reading one feature.
    std::optional<geom::GeometryType> kind;
    if (column_meta) {
        if (auto t = column_meta->find("geometry_types"); t != column_meta->end())
            kind = geometry_kind_from_types(*t);
    }
    // An undeclared kind stays None for now, and the flag tells the source to look at real
    // features before it publishes the layer.
    out.geometry_type = kind.value_or(geom::GeometryType::None);
    out.needs_probe = !kind.has_value();

    // The extent.
    std::optional<geom::Extent> declared;
    if (column_meta) {
        if (auto b = column_meta->find("bbox"); b != column_meta->end())
            declared = bbox_from_json(*b);
    }
    // A declared box wins over the statistics, even when both exist. With neither, the extent
    // keeps its default value.
    if (declared) {
        out.extent = source_crs::extent_to_lonlat(out.crs, *declared);
    } else if (out.covering_columns) {
        out.extent = covering_extent(metadata.row_groups, *out.covering_columns, out.crs);
    }
    return out;
}

}  // namespace orvella::data::parquet

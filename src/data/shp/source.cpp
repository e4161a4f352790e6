/*
 * Opens a shapefile set as a layer and answers box queries on it. `open_source` checks the parts
 * of the set one after another, gathers what is merely doubtful as warnings, and moves the index,
 * the table layout, the transform and the encoding into a `ShpSource`. A walk or query then turns
 * its longitude/latitude box into the file's coordinates, opens the record files and lets the
 * index drive a sink, which either hands out chunks within a budget or collects one list. Reader
 * and sink are locals of each call, so calls share only members that stay unchanged.
 */
#include "data/shp/source.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/crs/prj.hpp"
#include "data/read/limits.hpp"
#include "data/shp/record.hpp"
#include "data/shp/records.hpp"
#include "data/shp/set_files.hpp"

namespace orvella::data::shp {

namespace {

DataError shapefile_error(const std::string& text) {
    return DataError::message("Shapefile: " + text);
}

// Shape types and the layer kinds they announce; any other type is a table.
struct KindOfType {
    std::int32_t shape_type;
    geom::GeometryType kind;
};
constexpr std::array<KindOfType, 12> kKindOfType{{
    {1, geom::GeometryType::Point},
    {8, geom::GeometryType::Point},
    {11, geom::GeometryType::Point},
    {18, geom::GeometryType::Point},
    {21, geom::GeometryType::Point},
    {28, geom::GeometryType::Point},
    {3, geom::GeometryType::Polyline},
    {13, geom::GeometryType::Polyline},
    {23, geom::GeometryType::Polyline},
    {5, geom::GeometryType::Polygon},
    {15, geom::GeometryType::Polygon},
    {25, geom::GeometryType::Polygon},
}};

// The .shp header's facts the source keeps.
struct ShpHeader {
    std::uint64_t length = 0;
    std::int32_t shape_type = 0;
    geom::Extent box;
};

base::Outcome<ShpHeader, DataError> read_header(const std::filesystem::path& shp) {
    auto handle = base::ReadHandle::open(shp);
    if (!handle) return DataError::io(handle.error());
    ShpHeader header;
    header.length = handle->size();
    // The bound is exclusive: a file of exactly 4,294,967,296 bytes is refused, one byte less goes
    // on to the header parse.
    if (header.length >= kMaxShpBytes)
        return shapefile_error("the .shp is larger than the format's 4 GB");
    auto bytes = handle->read_up_to(kHeaderBytes, kHeaderBytes);
    if (!bytes) return DataError::io(bytes.error());
    auto parsed = parse_header(base::text::as_bytes(*bytes), "shp");
    if (!parsed) return shapefile_error(parsed.error());
    header.shape_type = parsed->shape_type;
    header.box = parsed->box;
    return header;
}

// An empty set may be written with an inverted or unset box: such a box
// says nothing about where the data lies.
bool usable_header_box(const geom::Extent& box) {
    // Comparisons with NaN are false, so a NaN in any of the four sides makes the box unusable.
    // Equal sides pass, since a single point has a box without width or height.
    return box.max_x >= box.min_x && std::isfinite(box.min_x) && box.max_y >= box.min_y;
}

// The name a source states for its system: a system typed by the user as a
// definition is stated by that definition, so that it reads back as itself.
std::string crs_text(const Crs& crs, bool from_override) {
    // Only an override is stated by its definition; a custom system that came from a .prj is still
    // named by its code text.
    if (from_override) {
        if (auto custom = crs.custom()) return custom->proj4;
    }
    return crs.code_text();
}

}  // namespace

// Takes the first row of the table with this type: 15 gives Polygon, while 0 or 31 matches no row
// and falls through to None.
geom::GeometryType layer_kind_of_shape_type(std::int32_t shape_type) {
    for (const KindOfType& k : kKindOfType) {
        if (k.shape_type == shape_type) return k.kind;
    }
    return geom::GeometryType::None;
}

source_crs::SourceCrs prj_transform(const std::optional<std::string>& prj,
                                    std::vector<std::string>& warnings) {
    // Both steps append to the same list, so a note on the .prj text comes before a warning about
    // its transform.
    const std::optional<Crs> system = prj_system(prj, warnings);
    if (!system) return source_crs::SourceCrs{};
    return source_crs::transform(*system, warnings);
}

// ---- the source ----

ShpSource::ShpSource(SourceInfo info, std::filesystem::path shp, std::filesystem::path dbf,
                     ShpSpatialIndex index, dbf::DbfLayout layout, source_crs::SourceCrs crs,
                     ShpEncoding encoding)
    : info_(std::move(info)),
      shp_(std::move(shp)),
      dbf_(std::move(dbf)),
      index_(std::move(index)),
      layout_(std::move(layout)),
      crs_(std::move(crs)),
      encoding_(encoding) {}

// Has three outcomes: no box for a query without an extent, the converted box, or the `empty`
// flag. Callers must test the flag first, because a missing box on its own makes the index walk
// every record.
ShpSource::IndexBox ShpSource::index_box(const FeatureQuery& q) const {
    if (!q.extent) return {};
    const geom::Extent box = source_crs::box_from_lonlat(crs_, *q.extent);
    if (box.is_empty()) return {std::nullopt, true};
    // Nearest rounding keeps every record whose outward-rounded box meets
    // the box: the rounding is monotonic.
    return {RecordBox{static_cast<float>(box.min_x), static_cast<float>(box.min_y),
                      static_cast<float>(box.max_x), static_cast<float>(box.max_y)},
            false};
}

std::variant<FeatureQueryResult, DataError> ShpSource::for_each_chunk(
    const FeatureQuery& query, std::uint64_t byte_budget, const ChunkCallback& each) const {
    // Checked before the box, so a zero budget fails even when the query could match nothing.
    if (byte_budget == 0) return shapefile_error("the render memory budget is zero");
    const IndexBox box = index_box(query);
    // Nothing can match, so the walk is complete with zero counts and neither file is opened.
    if (box.empty) return FeatureQueryResult{{}, 0, 0, true};

    auto files = RecordFiles::open(shp_, dbf_);
    if (!files) return files.error();
    RecordReader reader(*files, layout_, encoding_, crs_);
    RecordChunkSink sink(reader, byte_budget, each);
    auto walked = index_.for_each_match(box.box, sink);
    if (!walked) return walked.error();
    // The sink is finished only after a walk without error, and finishing can itself fail. The
    // skipped count is read after that, once the sink has nothing left to do.
    if (auto e = sink.finish()) return std::move(*e);
    return FeatureQueryResult{{}, walked->total, sink.skipped(), walked->complete};
}

std::variant<FeatureQueryResult, DataError> ShpSource::read_chunk(const FeatureQuery& q) const {
    const IndexBox box = index_box(q);
    // With a limit of 0 the result is marked incomplete even though nothing matches.
    if (box.empty) return FeatureQueryResult{{}, 0, 0, q.limit != 0};

    auto files = RecordFiles::open(shp_, dbf_);
    if (!files) return files.error();
    RecordReader reader(*files, layout_, encoding_, crs_);
    RecordListSink sink(reader);
    // The limit is capped before selection: a query for 5,000,000 features selects at most
    // 2,000,000, while the total still comes from the index.
    auto selected = index_.select(box.box, std::min(q.limit, kMaxQueryFeatures), sink);
    if (!selected) return selected.error();
    return FeatureQueryResult{std::move(sink.features()), selected->total, sink.skipped(),
                              selected->complete};
}

// ---- opening ----

std::variant<std::unique_ptr<FeatureProvider>, DataError> open_source(
    const std::filesystem::path& shp_path, std::string name,
    const std::optional<Crs>& crs_override) {
    // Built here only to see whether it can be; the result is dropped. A failing override ends the
    // opening, whereas a failing .prj system merely adds a warning further down.
    if (crs_override) {
        if (auto made = CrsTransform::make(*crs_override); !made)
            return DataError::message(made.error());
    }

    std::filesystem::path dbf_path = side_file(shp_path, "dbf");
    std::error_code ec;
    // The error code overload does not throw: a path that cannot be examined counts as not a
    // regular file and gives the same message.
    if (!std::filesystem::is_regular_file(dbf_path, ec))
        return shapefile_error(base::text::decode_lossy(dbf_path.native()) + " is missing");
    auto layout = dbf::read_layout(dbf_path);
    if (!layout) return layout.error();

    std::vector<std::string> warnings;
    // A row count the .dbf's bytes cannot hold is the header's claim, told
    // as such; the rows there are what the file holds.
    if (const auto bytes = std::filesystem::file_size(dbf_path, ec); !ec) {
        // If the header claims 1,000 rows and the bytes hold 800, the count becomes 800 with a
        // warning, and the comparison with the index below uses 800. The cast loses nothing, as
        // the held count is below the header's own.
        if (const std::uint64_t held = dbf::rows_held(*layout, bytes);
            held < layout->record_count) {
            warnings.push_back(untrue_count("the .dbf header", layout->record_count, "rows") +
                               ": it holds " + std::to_string(held));
            layout->record_count = static_cast<std::uint32_t>(held);
        }
    }
    const auto cpg = read_cpg(shp_path, warnings);
    // Must come after the layout, whose language driver byte is one of the inputs, and before the
    // field names, which are decoded with the result.
    const ShpEncoding encoding = choose_encoding(cpg, layout->language_driver, warnings);

    auto header = read_header(shp_path);
    if (!header) return header.error();

    auto index = ShpSpatialIndex::open(shp_path, header->length, warnings);
    if (!index) return index.error();
    // A mismatch does not stop the opening; the layer's feature count is taken from the index, not
    // from the .dbf.
    if (index->count() != layout->record_count) {
        warnings.push_back("the .shp holds " + std::to_string(index->count()) +
                           " shapes and the .dbf " + std::to_string(layout->record_count) +
                           " rows; rows are matched by position");
    }

    source_crs::SourceCrs crs = crs_override ? source_crs::transform(*crs_override, warnings)
                                             : prj_transform(read_prj(shp_path.string()), warnings);

    // The header box is in the file's own coordinates, so it is converted with the transform
    // chosen just above. An unusable box gives an empty extent.
    const geom::Extent extent = usable_header_box(header->box)
                                    ? source_crs::extent_to_lonlat(crs, header->box)
                                    : geom::Extent::empty();
    // Checked only when coordinates pass through unchanged, since the extent then shows the raw
    // numbers of the file.
    if (crs.identity() && beyond_lonlat(extent)) warnings.emplace_back(kNotLonLatWarning);

    auto names = dbf::read_field_names(dbf_path, layout->fields.size(), encoding);
    if (!names) return names.error();

    SourceInfo info;
    info.feature_count = index->count();
    info.name = std::move(name);
    info.fields = fields_from_pairs(*names, layout->fields);
    info.crs = crs_text(crs.crs, crs_override.has_value());
    // The warnings are moved out here, so anything that adds to them has to run earlier.
    info.warnings = std::move(warnings);
    info.kind = "Shapefile";
    info.extent = extent;
    info.has_index = index->cached();
    info.geometry_type = layer_kind_of_shape_type(header->shape_type);
    // Index, layout and transform are moved away here; their count, cache state, fields and name
    // were copied into `info` before.
    return std::make_unique<ShpSource>(std::move(info), shp_path, std::move(dbf_path),
                                       std::move(*index), std::move(*layout), std::move(crs),
                                       encoding);
}

}  // namespace orvella::data::shp

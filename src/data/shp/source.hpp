#pragma once
// A shapefile set read in place, a view at a time: opening reads only the
// headers, the column names and the spatial index (found in the index cache
// or built there); each walk or query then reads the records of its box
// through the index, converted to longitude/latitude, within the caller's
// memory budget. The source never changes after opening; every walk opens
// the .shp and the .dbf afresh, so one source serves many walks and threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/provider.hpp"
#include "data/shp/dbf.hpp"
#include "data/shp/encoding.hpp"
#include "data/shp/index.hpp"
#include "data/source_crs.hpp"

namespace orvella::data::shp {

// A .shp must stay below the format's 4 GB.
inline constexpr std::uint64_t kMaxShpBytes = 4'294'967'296ull;
// The most features one query returns.
inline constexpr std::uint64_t kMaxQueryFeatures = kMaxViewFeatures;

// The layer kind a .shp header's shape type announces: Point for the point
// and multipoint types, Polyline and Polygon for theirs, a table (None) for
// the null shape, MultiPatch and anything outside the format.
geom::GeometryType layer_kind_of_shape_type(std::int32_t shape_type);

// The coordinate system a set's .prj text gives: longitude/latitude without
// text; longitude/latitude with the warning "the .prj file: {error};
// coordinates are read as longitude/latitude" when the text does not read;
// otherwise its system (its note added as "the .prj file: {note}"), with the
// transform to longitude/latitude or, when none can be built, the warning
// "{error}; read as longitude/latitude" and longitude/latitude.
source_crs::SourceCrs prj_transform(const std::optional<std::string>& prj,
                                    std::vector<std::string>& warnings);

class ShpSource final : public FeatureProvider {
  public:
    // Kind "Shapefile"; `has_index` when the index is held in the cache.
    const SourceInfo& info() const override { return info_; }
    bool supports_chunks() const override { return true; }
    // Every record of the query's box (all of them without a box), in .shp
    // order, handed to `each` in chunks whose estimated size keeps within
    // `byte_budget` (a feature larger than the budget comes alone). The
    // result holds no features: the matching count, the unreadable count
    // and whether every match was offered. A zero budget fails with
    // "Shapefile: the render memory budget is zero"; an error of `each` stops
    // the walk and is returned.
    std::variant<FeatureQueryResult, DataError> for_each_chunk(
        const FeatureQuery& query, std::uint64_t byte_budget,
        const ChunkCallback& each) const override;
    std::variant<FeatureQueryResult, DataError> query(const FeatureQuery& q) const override {
        return read_chunk(q);
    }
    // At most min(limit, 2,000,000) features of the box, spread evenly over
    // its records in .shp order when more match.
    std::variant<FeatureQueryResult, DataError> read_chunk(const FeatureQuery& q) const;

    ShpSource(SourceInfo info, std::filesystem::path shp, std::filesystem::path dbf,
              ShpSpatialIndex index, dbf::DbfLayout layout, source_crs::SourceCrs crs,
              ShpEncoding encoding);

  private:
    // The query box in the .shp's own coordinates, single precision: none
    // without a box; `empty` set when the box lies wholly outside the system.
    struct IndexBox {
        std::optional<RecordBox> box;
        bool empty = false;
    };
    IndexBox index_box(const FeatureQuery& q) const;

    SourceInfo info_;
    std::filesystem::path shp_;
    std::filesystem::path dbf_;
    ShpSpatialIndex index_;
    dbf::DbfLayout layout_;
    source_crs::SourceCrs crs_;
    ShpEncoding encoding_;
};

// Opens the set whose .shp is at `shp_path` as a layer named `name`; an
// override replaces the system of the .prj. Fails on an override whose
// transform cannot be built, a missing .dbf ("Shapefile: {dbf} is missing"),
// a damaged .dbf header, a .shp of 4 GB or more, a cut or foreign .shp
// header, errors of the index and input/output errors. Problems with the
// coordinate system, the code page or the record counts are warnings of the
// source.
std::variant<std::unique_ptr<FeatureProvider>, DataError> open_source(
    const std::filesystem::path& shp_path, std::string name,
    const std::optional<Crs>& crs_override);

}  // namespace orvella::data::shp

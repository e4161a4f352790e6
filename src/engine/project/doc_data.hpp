#pragma once
// The codecs of records of data: coordinates, extents, geometries, values, fields, features,
// datasets, saved coordinate systems and layer sources. Declared here, defined in doc_data.cpp,
// doc_source.cpp; see doc.hpp for the engine.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/dataset.hpp"
#include "engine/project/doc.hpp"
#include "geom/geometry.hpp"
#include "map/source.hpp"

namespace orvella::base::record {

template <>
struct Codec<geom::Coord> {
    static void read(In& in, geom::Coord& v);
    static void write(Out& out, const geom::Coord& v);
};
template <>
struct Codec<geom::Extent> {
    static void read(In& in, geom::Extent& v);
    static void write(Out& out, const geom::Extent& v);
};
template <>
struct Codec<geom::Geometry> {
    static void read(In& in, geom::Geometry& v);
    static void write(Out& out, const geom::Geometry& v);
};
template <>
struct Codec<geom::GeometryType> {
    static void read(In& in, geom::GeometryType& v);
    static void write(Out& out, const geom::GeometryType& v);
};
template <>
struct Codec<data::Value> {
    static void read(In& in, data::Value& v);
    static void write(Out& out, const data::Value& v);
};
template <>
struct Codec<data::Field> {
    static void read(In& in, data::Field& v);
    static void write(Out& out, const data::Field& v);
};
template <>
struct Codec<data::FieldType> {
    static void read(In& in, data::FieldType& v);
    static void write(Out& out, const data::FieldType& v);
};
template <>
struct Codec<data::Feature> {
    static void read(In& in, data::Feature& v);
    static void write(Out& out, const data::Feature& v);
};
template <>
struct Codec<data::Dataset> {
    static void read(In& in, data::Dataset& v);
    static void write(Out& out, const data::Dataset& v);
};
template <>
struct Codec<data::SavedCrs> {
    static void read(In& in, data::SavedCrs& v);
    static void write(Out& out, const data::SavedCrs& v);
};
template <>
struct Codec<map::SourceLayer> {
    static void read(In& in, map::SourceLayer& v);
    static void write(Out& out, const map::SourceLayer& v);
};
template <>
struct Codec<map::GeometryFamily> {
    static void read(In& in, map::GeometryFamily& v);
    static void write(Out& out, const map::GeometryFamily& v);
};

// A coordinate system kept in its saved form (`SavedCrs`) and turned into a
// `Crs` as soon as it is read: a custom definition is registered then (a
// failed registration fails the reading with the registry's message). null
// reads as none; none is written as null, though callers leave the key out.
struct CrsCodec {
    static void read(In& in, std::optional<data::Crs>& v);
    static void write(Out& out, const std::optional<data::Crs>& v);
};

// Content kept inside the document as standard Base64 text, or null. Text that
// does not decode reads as absent: inside a layer source a warning names the
// source, elsewhere a warning says only that content was dropped.
struct Embedded {
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
    static void read(In& in, Bytes& v);
    static void write(Out& out, const Bytes& v);
};

// The features of a dataset, read into a list of their own and handed to the
// dataset whole (its shared list).
struct FeatureList {
    static void read(In& in, std::vector<data::Feature>& v);
    static void write(Out& out, const std::vector<data::Feature>& v);
};

// A dataset's seven keys written into an object the caller opened. A table
// file writes its `id` and then these; it passes `ignore_source_features`, as
// a table has no source to reload its features from, so its features are
// always written.
void write_dataset_members(Out& out, const data::Dataset& d, bool ignore_source_features);

// Reads a dataset's keys from an object that holds other keys too (a table
// file). For each key the caller has read:
//   if (!keys.read(in, key)) { in.colon(); /* its own key or in.skip_value() */ }
// then, at the closing brace, `keys.finish()`, which fails with the missing
// field of the first absent required key (`name`, `geometry_type`, `fields`,
// `features`, in that order) and gives the dataset; absent `source` and `crs`
// are none, `crs_incomplete` false, and the features-from-source mark is
// cleared (the caller may set it afterwards, say when the saved list was
// empty). A dataset key given twice fails with the duplicate field.
class DatasetKeys {
  public:
    // `read` takes the key and, when it is a dataset key, the colon and the
    // value; false (nothing taken) for any other key.
    bool read(In& in, std::string_view key);
    data::Dataset finish();

    // The keys in their order; the array form of a dataset takes its
    // elements in this order.
    static constexpr std::string_view kKeys[] = {
        "name", "geometry_type", "fields", "features", "source", "crs", "crs_incomplete"};
    // Reads the value of the key at `index` in `kKeys` (no duplicate check):
    // for array forms that hold the dataset's elements after their own.
    void read_at(In& in, std::size_t index);

  private:
    data::Dataset d_;
    std::vector<data::Feature> features_;
    std::uint8_t seen_ = 0;
};

}  // namespace orvella::base::record

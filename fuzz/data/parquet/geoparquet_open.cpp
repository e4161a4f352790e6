// GeoParquet bytes opened in memory and queried with and without a box:
// whatever the bytes, nothing crashes, hangs or allocates beyond what they
// can hold; an open either fails with an error or gives a source whose
// queries keep to their limit, give ids within the file's rows and values of
// the kinds their fields hold; the point-vector read of the same bytes keeps
// its points and values in step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/parquet/source.hpp"
#include "data/remote/remote.hpp"

namespace od = orvella::data;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool value_fits(const od::Value& v, od::FieldType ty) {
    switch (v.kind()) {
        case od::Value::Kind::Null:
            return true;
        case od::Value::Kind::Int:
            return ty == od::FieldType::Integer;
        case od::Value::Kind::Float:
            return ty == od::FieldType::Double;
        case od::Value::Kind::Text:
            return ty == od::FieldType::Text;
        case od::Value::Kind::Bool:
            return ty == od::FieldType::Boolean;
    }
    return false;
}

void check_query(const od::parquet::GeoParquetSource& s, const od::FeatureQuery& q) {
    auto r = s.query(q);
    if (std::holds_alternative<od::DataError>(r)) return;
    const auto& result = std::get<od::FeatureQueryResult>(r);
    check(result.features.size() <= q.limit);
    for (const od::Feature& f : result.features) {
        check(f.id >= 1);
        check(f.geometry.has_value());
        check(f.attrs.size() == s.info().fields.size());
        for (std::size_t i = 0; i < f.attrs.size(); ++i)
            check(value_fits(f.attrs[i], s.info().fields[i].ty));
        if (q.extent) check(od::FeatureQuery::matches(*f.geometry, q));
    }
}

}  // namespace

// The point-vector read over the same bytes held as a cached remote file
// (it takes its geometry column by path alone, not from the layer).
void check_point_vectors(const std::vector<std::uint8_t>& bytes) {
    auto file = std::make_shared<od::RemoteFile>("https://fuzz.test/f.parquet");
    file->store_tail(bytes.size() + 1, bytes);
    file->store(0, bytes.size() + 1, bytes);
    auto r = od::parquet::read_point_vectors(file, orvella::geom::Extent{-10, -10, 10, 10}, "emb",
                                             64, 100000);
    if (auto* pv = std::get_if<od::parquet::PointVectors>(&r)) {
        check(pv->values.size() == pv->points.size() * pv->dimension);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    check_point_vectors(*bytes);
    auto opened = od::parquet::open_local(bytes, "fuzz");
    if (std::holds_alternative<od::DataError>(opened)) return 0;
    auto& s = *std::get<0>(opened);
    check(s.info().kind == "GeoParquet");
    check_query(s, {std::nullopt, 1000});
    check_query(s, {std::nullopt, 3});
    check_query(s, {std::nullopt, 0});
    check_query(s, {orvella::geom::Extent{-180, -90, 180, 90}, 1000});
    check_query(s, {orvella::geom::Extent{0, 0, 5, 5}, 2});
    check_query(s, {orvella::geom::Extent{5, 5, 0, 0}, 10});
    const std::string paths[] = {"name", "bbox.xmin", "emb.list.element"};
    od::parquet::add_columns(s, paths);
    check_query(s, {orvella::geom::Extent{-10, -10, 10, 10}, 50});
    return 0;
}

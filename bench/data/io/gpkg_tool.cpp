// Whole-process timing tool for the GeoPackage writer and reader, run by
// gpkg_vs_ogr2ogr.sh beside GDAL's ogr2ogr:
//   bench_gpkg_tool export IN.fgb OUT.gpkg              every feature of a FlatGeobuf written as a
//   new GeoPackage bench_gpkg_tool box PATH MINX MINY MAXX MAXY        a box query of the first
//   table (all matches, up to 2,000,000)
// Prints what it wrote or read, so the peer's count can be checked beside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "data/fgb/source.hpp"
#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/write.hpp"

namespace od = orvella::data;
namespace geom = orvella::geom;

namespace {

int fail(const od::DataError& e) {
    std::fprintf(stderr, "%s\n", e.to_text().c_str());
    return 1;
}

int export_points(const std::string& in, const std::string& out) {
    auto opened = od::fgb::FlatGeobufSource::open_file(in, "points");
    if (auto* e = std::get_if<od::DataError>(&opened)) return fail(*e);
    const auto& source = std::get<0>(opened);
    auto read = source.query(od::FeatureQuery{std::nullopt, od::kMaxViewFeatures});
    if (auto* e = std::get_if<od::DataError>(&read)) return fail(*e);
    od::Dataset d(source.info().name, source.info().geometry_type, source.info().fields);
    d.set_features(std::move(std::get<0>(read).features));
    if (auto e = od::export_geopackage(d, out, od::Crs::lonlat())) return fail(*e);
    std::printf("wrote %zu features\n", d.feature_count());
    return 0;
}

int box(const std::string& path, const geom::Extent& extent) {
    auto connection = od::open_sqlite_readonly(path);
    if (auto* e = std::get_if<od::DataError>(&connection)) return fail(*e);
    auto opened = od::open_geopackage(std::get<od::gpkg::Connection>(std::move(connection)),
                                      std::nullopt, std::nullopt);
    if (auto* e = std::get_if<od::DataError>(&opened)) return fail(*e);
    auto r = std::get<od::GeoPackageSource>(opened).query(
        od::FeatureQuery{extent, od::kMaxViewFeatures});
    if (auto* e = std::get_if<od::DataError>(&r)) return fail(*e);
    const auto& result = std::get<0>(r);
    std::printf("%zu features (of %llu)\n", result.features.size(),
                static_cast<unsigned long long>(result.estimated_total));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 3 && a[0] == "export") return export_points(a[1], a[2]);
    if (a.size() == 6 && a[0] == "box")
        return box(a[1], geom::Extent{std::atof(a[2].c_str()), std::atof(a[3].c_str()),
                                      std::atof(a[4].c_str()), std::atof(a[5].c_str())});
    std::fprintf(stderr,
                 "usage: bench_gpkg_tool export IN.fgb OUT.gpkg | box PATH MINX MINY MAXX MAXY\n");
    return 2;
}

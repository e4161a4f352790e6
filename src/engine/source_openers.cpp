// A layer converted through GDAL keeps where its data came from (the source
// path, the layer, the geometry family and the coordinate system given); when
// its cached FlatGeobuf file is gone, the same conversion makes it again. A
// DuckDB table layer is exported again the same way. Live database tables
// have no opener in this build.
#include "engine/source_openers.hpp"

#include <sys/stat.h>

#include <mutex>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "data/external/gdal.hpp"
#include "data/external/gdal_vector.hpp"
#include "engine/databases.hpp"
#include "map/source.hpp"

namespace orvella::engine {

namespace {

base::Result<std::optional<std::string>> convert_gdal_again(const map::GdalOrigin& origin) {
    auto made = data::GdalVectorBridge::open_layer(origin.path, origin.layer,
                                                   geometry_family_code(origin.family), origin.crs);
    if (!made) return base::fail(origin.path + ": " + made.error().to_text());
    if (!*made) return std::optional<std::string>();
    return std::optional<std::string>((*made)->path.string());
}

}  // namespace

bool gdal_reads_large_osm_pbf(const std::string& path) {
    if (!base::text::ends_with_ignore_case(path, ".pbf")) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_size) > kLargeOsmPbf &&
           data::gdal::vector_programs_found();
}

void install_source_openers() {
    static std::once_flag once;
    std::call_once(once, [] {
        map::SourceOpeners openers;
        openers.gdal_convert = convert_gdal_again;
        openers.duckdb_reexport = [](const map::DuckdbOrigin& origin) {
            return reexport_duckdb_table(origin);
        };
        map::set_source_openers(std::move(openers));
    });
}

}  // namespace orvella::engine

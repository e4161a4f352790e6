// A whole-process timing of one streamed view of a PostGIS table, for the
// comparison script beside it: connects, finds the table, opens it as a
// layer source and reads one view (the whole table, or the rows meeting a
// box) with up to 2,000,000 features, the result values in binary or text.
//
//   bench_view_tool HOST PORT DB TABLE [MINX MINY MAXX MAXY] [binary|text]
//
// The login and its password come as PostgreSQL's tools take them (PGUSER,
// PGPASSWORD). Prints on standard output "features N", "total N" (the
// matches the server counted), "complete true|false", "feature_bytes N" (the
// memory the features read hold: records, vertices, attributes), "open_s X"
// (connection and table inspection) and "query_s X".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/postgis/session.hpp"
#include "data/postgis/settings.hpp"
#include "data/postgis/source.hpp"
#include "feature_bytes.hpp"

namespace postgres = orvella::data::postgres;
namespace postgis = orvella::data::postgis;
namespace geom = orvella::geom;

namespace {

bool read_double(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s HOST PORT DB TABLE [MINX MINY MAXX MAXY] [binary|text]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    postgres::isolate_environment();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    postgres::ResultFormat format = postgres::ResultFormat::Binary;
    if (!args.empty() && (args.back() == "binary" || args.back() == "text")) {
        if (args.back() == "text") format = postgres::ResultFormat::Text;
        args.pop_back();
    }
    if (args.size() != 4 && args.size() != 8) return usage(argv[0]);
    orvella::data::FeatureQuery query;
    query.limit = postgis::kQueryLimitCap;
    if (args.size() == 8) {
        geom::Extent box;
        if (!read_double(argv[5], box.min_x) || !read_double(argv[6], box.min_y) ||
            !read_double(argv[7], box.max_x) || !read_double(argv[8], box.max_y)) {
            return usage(argv[0]);
        }
        query.extent = box;
    }
    const std::string address = "host=" + std::string(args[0]) + " port=" + std::string(args[1]) +
                                " dbname=" + std::string(args[2]);

    const auto t0 = std::chrono::steady_clock::now();
    auto session = postgres::connect(address, true);
    if (!session) {
        std::fprintf(stderr, "connect: %s\n", session.error().to_text().c_str());
        return 1;
    }
    auto table = postgis::find_table(**session, args[3]);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().to_text().c_str());
        return 1;
    }
    auto source = postgis::PostgisSource::open(*session, *table, std::nullopt, std::nullopt);
    if (!source) {
        std::fprintf(stderr, "open: %s\n", source.error().to_text().c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto read = (*source)->query_as(query, format);
    const auto t2 = std::chrono::steady_clock::now();
    if (const auto* e = std::get_if<orvella::data::DataError>(&read)) {
        std::fprintf(stderr, "query: %s\n", e->to_text().c_str());
        return 1;
    }
    const auto& result = std::get<orvella::data::FeatureQueryResult>(read);
    const std::size_t bytes = orvella::bench::features_bytes(result.features);
    std::printf(
        "features %zu\ntotal %llu\ncomplete %s\nfeature_bytes %zu\nopen_s %.3f\nquery_s %.3f\n",
        result.features.size(), static_cast<unsigned long long>(result.estimated_total),
        result.complete ? "true" : "false", bytes, std::chrono::duration<double>(t1 - t0).count(),
        std::chrono::duration<double>(t2 - t1).count());
    return 0;
}

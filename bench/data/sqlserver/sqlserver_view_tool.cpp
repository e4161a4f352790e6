// A whole-process timing of one streamed view of a SQL Server table, for the
// comparison script beside it: connects, finds the table, opens it as a layer
// source and reads one view of up to 1,000,000 features (the whole table).
//
//   bench_sqlserver_view_tool ADDRESS TABLE [LIMIT]
//
// ADDRESS is an mssql:// address without a password; the password comes from
// SQLCMDPASSWORD. Prints on standard output "features N", "total N" (the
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

#include "data/sqlserver/catalog.hpp"
#include "data/sqlserver/client.hpp"
#include "data/sqlserver/source.hpp"
#include "feature_bytes.hpp"

namespace mss = orvella::data::sqlserver;

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS TABLE [LIMIT] (the password in SQLCMDPASSWORD)\n",
                     argv[0]);
        return 2;
    }
    orvella::data::FeatureQuery query;
    query.limit = 1000000;
    if (argc == 4) {
        char* end = nullptr;
        query.limit = std::strtoull(argv[3], &end, 10);
        if (end == argv[3] || *end != '\0') {
            std::fprintf(stderr, "LIMIT: a whole number\n");
            return 2;
        }
    }

    const auto t0 = std::chrono::steady_clock::now();
    auto client = mss::connect(argv[1], true);
    if (!client) {
        std::fprintf(stderr, "connect: %s\n", client.error().to_text().c_str());
        return 1;
    }
    auto table = mss::find_table(**client, argv[2]);
    if (!table) {
        std::fprintf(stderr, "%s\n", table.error().to_text().c_str());
        return 1;
    }
    auto source = mss::SqlServerSource::open(*client, *table, std::nullopt, std::nullopt);
    if (!source) {
        std::fprintf(stderr, "open: %s\n", source.error().to_text().c_str());
        return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto read = (*source)->query(query);
    const auto t2 = std::chrono::steady_clock::now();
    if (const auto* e = std::get_if<orvella::data::DataError>(&read)) {
        std::fprintf(stderr, "query: %s\n", e->to_text().c_str());
        return 1;
    }
    const auto& result = std::get<orvella::data::FeatureQueryResult>(read);
    std::printf(
        "features %zu\ntotal %llu\ncomplete %s\nfeature_bytes %zu\nopen_s %.3f\nquery_s %.3f\n",
        result.features.size(), static_cast<unsigned long long>(result.estimated_total),
        result.complete ? "true" : "false", orvella::bench::features_bytes(result.features),
        std::chrono::duration<double>(t1 - t0).count(),
        std::chrono::duration<double>(t2 - t1).count());
    return 0;
}

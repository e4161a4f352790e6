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

    return orvella::bench::timed_database_view(
        [&] { return mss::connect(argv[1], true); },
        [&](mss::SqlServerClient& c) { return mss::find_table(c, argv[2]); },
        [](std::shared_ptr<mss::SqlServerClient> c, mss::SqlServerTable t) {
            return mss::SqlServerSource::open(std::move(c), std::move(t), std::nullopt,
                                              std::nullopt);
        },
        query, [](mss::SqlServerClient&) { return std::string(); });
}

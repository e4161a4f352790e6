// A whole-process timing of one streamed view of a MySQL or MariaDB table,
// for the comparison script beside it: connects, finds the table, opens it
// as a layer source and reads one view (the whole table, or the rows meeting
// a box) with up to 2,000,000 features.
//
//   bench_mysql_view_tool HOST PORT USER DB TABLE [MINX MINY MAXX MAXY] [tls|plain]
//
// The password comes from MYSQL_PWD. "tls" (the default) connects with the
// address's default TLS choice (preferred: TLS when the server offers it),
// "plain" with ssl-mode=disabled. Prints on standard output "features N",
// "total N" (the matches the server counted), "complete true|false",
// "encrypted true|false", "feature_bytes N" (the memory the features read
// hold: records, vertices, attributes), "open_s X" (connection and table
// inspection) and "query_s X".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "data/mysql/address.hpp"
#include "data/mysql/catalogue.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source.hpp"
#include "feature_bytes.hpp"

namespace mysql = orvella::data::mysql;
namespace geom = orvella::geom;

namespace {

bool read_double(std::string_view text, double& out) {
    const std::string copy(text);
    char* end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    return end != copy.c_str() && *end == '\0';
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s HOST PORT USER DB TABLE [MINX MINY MAXX MAXY] [tls|plain]\n"
                 "(the password in MYSQL_PWD)\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    mysql::isolate_environment();
    std::vector<std::string_view> args(argv + 1, argv + argc);
    bool plain = false;
    if (!args.empty() && (args.back() == "tls" || args.back() == "plain")) {
        plain = args.back() == "plain";
        args.pop_back();
    }
    if (args.size() != 5 && args.size() != 9) return usage(argv[0]);
    orvella::data::FeatureQuery query;
    query.limit = mysql::kQueryLimitCap;
    if (args.size() == 9) {
        geom::Extent box;
        if (!read_double(args[5], box.min_x) || !read_double(args[6], box.min_y) ||
            !read_double(args[7], box.max_x) || !read_double(args[8], box.max_y)) {
            return usage(argv[0]);
        }
        query.extent = box;
    }
    std::string address = "mysql://" + std::string(args[2]) + "@" + std::string(args[0]) + ":" +
                          std::string(args[1]) + "/" + std::string(args[3]);
    if (plain) address += "?ssl-mode=disabled";

    return orvella::bench::timed_database_view(
        [&] { return mysql::connect(address, true); },
        [&](mysql::MysqlSession& session) { return mysql::find_table(session, args[4]); },
        [](std::shared_ptr<mysql::MysqlSession> session, mysql::MysqlTable table) {
            return mysql::MysqlSource::open(std::move(session), std::move(table), std::nullopt,
                                            std::nullopt);
        },
        query,
        [](mysql::MysqlSession& session) {
            return std::string("encrypted ") + (session.plaintext_accepted() ? "false" : "true") +
                   "\n";
        });
}

/*
 * Checks how connection settings are picked from the key and value pairs of a QGIS source and
 * written as key=value strings. Only known server keys pass, in source order, and values are
 * quoted where libpq would otherwise misread them.
 */
#include "map/qgis_source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvella::map::qgis {
namespace {

using QgisPairs = std::vector<std::pair<std::string, std::string>>;

TEST(QgisConnectionKeys, KeepsTheServerKeysInOrder) {
    const QgisPairs source = {{"dbname", "gis"},
                              {"host", "db.example"},
                              {"port", "5432"},
                              {"user", "ann"},
                              {"password", "s3cret"},
                              {"sslmode", "require"},
                              {"table", "\"public\".\"roads\""},
                              {"srid", "4326"}};
    // The password is left out although it belongs to the connection, and table and srid go
    // because they describe the layer.
    EXPECT_EQ(qgis_connection_keys(source),
              (std::vector<std::string>{"dbname=gis", "host=db.example", "port=5432", "user=ann",
                                        "sslmode=require"}));
}

TEST(QgisConnectionKeys, DropsOtherKeys) {
    // Keys must match exactly: Host differs in case, and hostaddr is not taken for host.
    EXPECT_TRUE(
        qgis_connection_keys(QgisPairs{{"Host", "a"}, {"password", "x"}, {"hostaddr", "1.2.3.4"}})
            .empty());
    EXPECT_TRUE(qgis_connection_keys(QgisPairs{}).empty());
    EXPECT_EQ(qgis_connection_keys(QgisPairs{{"service", "prod"}, {"HOST", "b"}}),
              (std::vector<std::string>{"service=prod"}));
}

TEST(QgisConnectionKeys, ValuesCannotAddSettings) {
    // A value with white space, quotes or backslashes is quoted as libpq reads
    // it, so "x password=y" stays one user name.
    const QgisPairs source = {{"user", "x password=y"}, {"dbname", ""},     {"host", "it's"},
                              {"service", "a\\b"},      {"port", "54\t32"}, {"sslmode", "a=b"}};
    // An empty value needs quotes too, as dbname=''. Inside quotes a backslash goes before each
    // quote or backslash, so it's becomes 'it\'s'. An equals sign alone needs no quoting.
    EXPECT_EQ(qgis_connection_keys(source),
              (std::vector<std::string>{"user='x password=y'", "dbname=''", "host='it\\'s'",
                                        "service='a\\\\b'", "port='54\t32'", "sslmode=a=b"}));
}

}  // namespace
}  // namespace orvella::map::qgis

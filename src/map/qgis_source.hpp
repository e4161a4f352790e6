#pragma once
// The database part of a QGIS PostgreSQL layer source.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/db/credentials.hpp"

namespace orvella::map::qgis {

// The parameters that locate the server and the database ("host", "port",
// "user", "service", "sslmode", "dbname"; exact, case-sensitive keys), each as
// "key=value" in the source's order; every other parameter, the password
// above all, is dropped. The value is written as a libpq connection string
// wants it (`libpq_quoted`), so a value cannot add settings of its own.
std::vector<std::string> qgis_connection_keys(
    std::span<const std::pair<std::string, std::string>> parameters);

using data::db::libpq_quoted;

}  // namespace orvella::map::qgis

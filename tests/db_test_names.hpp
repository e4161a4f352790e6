// The names the database and DuckDB tests share, brought in with
// `using namespace orvella::tests::db_test_names;` inside a test's own namespace.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

#include "data/db/session_passwords.hpp"
#include "data/external/duckdb.hpp"

namespace orvella::tests::db_test_names {

namespace fs = std::filesystem;
using nlohmann::json;
using orvella::data::DataError;
using orvella::data::QueryParts;
using orvella::data::ResultPart;
using orvella::data::TableRef;
using orvella::data::db::SessionPasswords;
using orvella::data::db::SourceKind;

}  // namespace orvella::tests::db_test_names

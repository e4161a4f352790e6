#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"

namespace orvella::engine::cmd {

CommandSpec sql_query_spec() {
    CommandSpec s;
    s.id = "sql.query";
    s.label = "Run SQL Query";
    s.ribbon = "Analyze › SQL";
    s.params =
        R"~({"sql": "one DuckDB SELECT (DuckDB Spatial's ST_ functions, read_parquet('…'), web addresses)", "database"?: "a .duckdb file or a PostgreSQL connection (postgres:host=… dbname=…) whose tables the query names", "password"?: "the connection's, kept for this session only", "limit"?: "rows returned, up to 1000 (default 100)"})~";
    s.enabled = checks::always;
    s.mutating = false;
    // SQL reaches files, databases and web addresses.
    s.files = FileUse::Yes;
    // The handler belongs to the workspace, search and import commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

CommandSpec sql_schema_spec() {
    CommandSpec s;
    s.id = "sql.schema";
    s.label = "List Database Columns";
    s.ribbon = "Analyze › SQL";
    s.params =
        R"~({"database": "a .duckdb file or a PostgreSQL connection", "password"?: string})~";
    s.enabled = checks::always;
    s.mutating = false;
    // Opens the database file or connection it is given.
    s.files = FileUse::Yes;
    // The handler belongs to the workspace, search and import commands; without it
    // the command stays out of the catalogue.
    s.run = nullptr;
    return s;
}

}  // namespace orvella::engine::cmd

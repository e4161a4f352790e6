// Layers from SQL and databases: a DuckDB query's result (run now, or the
// one the host already ran for its SQL pane), the tables of a database, and
// the list of those tables.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.hpp"
#include "data/db/address.hpp"
#include "data/io/live_tables.hpp"
#include "engine/adding/adding.hpp"
#include "engine/cmd/layer_internal.hpp"
#include "engine/databases.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

using data::db::SourceKind;
using nlohmann::json;

namespace {

// A kept result of the host's SQL pane named by "ran" (a whole number from
// 0; any other value means the query runs now), checked against the query
// and database of this call.
struct KeptResult {
    std::uint64_t id = 0;
    data::QueryParts result;
};

base::Result<std::optional<KeptResult>> kept_result(const Session& s, const json& params,
                                                    std::string_view sql,
                                                    const std::optional<std::string>& database) {
    if (!params.is_object()) return std::optional<KeptResult>{};
    const auto ran = params.find("ran");
    if (ran == params.end()) return std::optional<KeptResult>{};
    const auto id = params::whole_index(*ran);
    if (!id) return std::optional<KeptResult>{};
    const auto entry = std::find_if(s.sql_runs.begin(), s.sql_runs.end(),
                                    [&](const SqlRun& r) { return r.id == *id; });
    if (entry == s.sql_runs.end()) return base::fail(kRunResultGone);
    if (entry->sql != sql || entry->database != database) return base::fail(kRunResultOther);
    return std::optional<KeptResult>(KeptResult{entry->id, entry->result});
}

}  // namespace

CommandResult add_sql(Session& s, const json& params) {
    const auto sql = params::get_str(params, "sql");
    if (!sql) return base::fail("sql is required");
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    auto database = sql_database_param(params);
    if (!database) return base::fail(std::move(database.error()));
    std::optional<std::string> written;
    if (*database) written = (*database)->address();

    auto kept = kept_result(s, params, *sql, written);
    if (!kept) return base::fail(std::move(kept.error()));
    const bool from_run = kept->has_value();
    data::QueryParts result;
    if (from_run) {
        result = std::move((*kept)->result);
    } else {
        auto ran = data::duckdb::run_query(data::QueryRequest{std::string(*sql), *database, crs});
        if (!ran) return base::fail(ran.error().to_text());
        result = std::move(*ran);
    }

    const std::string label = nonblank_param(params, "name").value_or("Query");
    if (result.skipped > 0) {
        s.message(label + ": " + std::to_string(result.skipped) +
                      " rows without a geometry were left out",
                  MessageLevel::Info);
    }
    map::DuckdbOrigin origin;
    origin.sql = std::string(*sql);
    origin.database = written;
    origin.crs = crs;
    std::vector<ResultLayer> layers = duckdb_result_layers(result, label, origin);

    // The names are the ones just given; "stream" still reaches each add.
    json passed = params;
    if (passed.is_object()) passed.erase("name");
    auto answer = add_result_layers(s, passed, "the query", written.value_or("DuckDB query"),
                                    std::move(layers));
    if (answer && from_run) {
        // A kept result is added once.
        const std::uint64_t id = (*kept)->id;
        std::erase_if(s.sql_runs, [&](const SqlRun& r) { return r.id == id; });
    }
    return answer;
}

CommandResult add_database(Session& s, const json& params) {
    const auto target = database_param(params);
    if (!target) return base::fail(kDatabaseRequired);
    // Messages name a file as the user wrote it; layers keep its absolute path.
    const std::string given(base::text::trim(*params::get_str(params, "database")));
    return add_database_tables(
        s, params, *target,
        target->is_file() ? std::optional<std::string_view>(given) : std::nullopt);
}

CommandResult database_tables(Session& s, const json& params) {
    const auto target = database_param(params);
    if (!target) return base::fail(kDatabaseRequired);
    const std::string label = data::db::connection::database_name(*target);
    if (data::io::is_live_database(*target)) {
        const auto connection = live_connection(*target);
        CommandResult names = live_table_names(*target, connection);
        // Layers waiting for this database's password open once it has
        // listed its tables.
        if (names) reopen_layers_wanting_password(s, *target);
        return names;
    }
    // Every database kind is read live above: what is left is a file.
    auto tables = data::duckdb::list_geometry_tables(*target);
    if (!tables) return base::fail(label + ": " + tables.error().to_text());
    json names = json::array();
    for (const data::TableRef& t : *tables) names.push_back(t.display_name());
    return json{{"count", tables->size()}, {"layers", std::move(names)}};
}

}  // namespace orvella::engine::cmd

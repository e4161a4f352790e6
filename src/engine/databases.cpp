#include "engine/databases.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.hpp"
#include "data/db/address.hpp"
#include "data/db/session_passwords.hpp"
#include "data/io/paths.hpp"
#include "engine/adding/adding.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/source_openers.hpp"

namespace orvella::engine {

namespace text = base::text;
using data::db::SessionPasswords;
using data::db::SourceKind;
using nlohmann::json;

namespace {

std::string with_label(std::string_view label, std::string_view error) {
    std::string out(label);
    out.append(": ");
    out.append(error);
    return out;
}

}  // namespace

// ---- the "database" parameter ----

std::optional<SourceKind> database_param(const json& params) {
    const auto given = params::get_str(params, "database");
    if (!given || text::trim(*given).empty()) return std::nullopt;
    SourceKind kind = data::db::connection::parse_address(*given);
    if (auto* file = std::get_if<SourceKind::File>(&kind.kind)) {
        if (!file->path.empty()) file->path = data::absolute_text(file->path);
        return kind;
    }
    // Kept for the session only: never written to the project, an answer or the log.
    if (const auto password = params::get_str(params, "password"); password && !password->empty()) {
        SessionPasswords::remember(kind.password_key(), *password);
    }
    return kind;
}

base::Result<std::optional<SourceKind>> sql_database_param(const json& params) {
    auto kind = database_param(params);
    if (kind && kind->is_mysql_or_sqlserver()) return base::fail(data::duckdb::kNotForMysql);
    return kind;
}

// ---- DuckDB results as layers ----

std::vector<ResultLayer> duckdb_result_layers(const data::QueryParts& result, std::string_view name,
                                              const map::DuckdbOrigin& origin) {
    std::vector<ResultLayer> layers;
    const bool split = result.parts.size() >= 2;
    for (const data::ResultPart& part : result.parts) {
        const auto family = geometry_family_of_code(part.family);
        if (!family) continue;
        ResultLayer layer;
        layer.source = part.path.string();
        layer.name = std::string(name);
        if (split) {
            layer.name.append(" (");
            layer.name.append(map::geometry_family_name(*family));
            layer.name.push_back(')');
        }
        map::DuckdbOrigin o = origin;
        o.family = *family;
        layer.origin = std::move(o);
        layers.push_back(std::move(layer));
    }
    return layers;
}

DuckDbTableSource DuckDbTableSource::standard() {
    DuckDbTableSource source;
    source.list_tables = [](const SourceKind& target) {
        return data::duckdb::list_geometry_tables(target);
    };
    source.find_table = [](const SourceKind& target, std::string_view name) {
        return data::duckdb::find_table(target, name);
    };
    source.open_table = [](const SourceKind& target, const data::TableRef& table,
                           const std::optional<std::string>& crs) {
        return data::DuckDbBridge::open_table(target, table, crs);
    };
    return source;
}

CommandResult add_database_tables(Session& s, const json& params, const SourceKind& target,
                                  std::optional<std::string_view> label) {
    if (target.is_file()) {
        const std::string shown = label ? std::string(*label) : target.address();
        return add_duckdb_database_with(s, params, target, shown, DuckDbTableSource::standard());
    }
    return base::fail(data::db::live_database_refusal(target));
}

CommandResult add_duckdb_database_with(Session& s, const json& params, const SourceKind& file,
                                       std::string_view label, const DuckDbTableSource& duckdb) {
    const std::string written = file.address();
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    // Checked once here: every table's conversion would refuse it alike.
    if (crs && !data::duckdb::is_crs_code(*crs))
        return base::fail(with_label(label, data::duckdb::bad_crs_text(*crs)));

    std::vector<data::TableRef> tables;
    std::vector<std::string> skipped;
    std::size_t listed = 0;
    if (const auto name = nonblank_param(params, "layer")) {
        auto found = duckdb.find_table(file, *name);
        if (!found) return base::fail(with_label(label, found.error().to_text()));
        tables.push_back(std::move(*found));
    } else {
        auto all = duckdb.list_tables(file);
        if (!all) return base::fail(with_label(label, all.error().to_text()));
        if (all->empty()) return base::fail(with_label(label, "no tables with a geometry column"));
        listed = all->size();
        tables = std::move(*all);
        if (tables.size() > kMaxTablesAdded) {
            for (std::size_t i = kMaxTablesAdded; i < tables.size(); ++i)
                skipped.push_back(tables[i].display_name());
            tables.resize(kMaxTablesAdded);
        }
    }
    const bool one_table = tables.size() == 1;

    std::vector<ResultLayer> layers;
    std::size_t empty = 0;
    for (const data::TableRef& table : tables) {
        const std::string shown = table.display_name();
        auto opened = duckdb.open_table(file, table, crs);
        if (!opened) {
            const std::string error = opened.error().to_text();
            if (one_table) return base::fail(with_label(label, error));
            if (error == data::duckdb::kNoRows) {
                ++empty;
            } else {
                s.message(with_label(with_label(label, shown), error), MessageLevel::Error);
            }
            continue;
        }
        if (opened->skipped > 0) {
            s.message(shown + ": " + std::to_string(opened->skipped) +
                          " rows without a geometry were left out",
                      MessageLevel::Info);
        }
        map::DuckdbOrigin origin;
        origin.database = written;
        origin.table = shown;
        origin.crs = crs;
        for (ResultLayer& layer : duckdb_result_layers(*opened, shown, origin))
            layers.push_back(std::move(layer));
    }
    if (layers.empty() && empty > 0)
        return base::fail(with_label(label, "the tables with a geometry column are empty"));

    auto answer = add_result_layers(s, params, label, written, std::move(layers));
    if (!answer) return answer;
    if (empty > 0) {
        s.message(with_label(label, std::to_string(empty) + " empty tables were left out"),
                  MessageLevel::Info);
    }
    if (!skipped.empty()) {
        s.message(
            with_label(
                label,
                "added the first " + std::to_string(kMaxTablesAdded) + " of " +
                    std::to_string(listed) +
                    " tables; add others by name with \"layer\" (info.fileLayers lists them)"),
            MessageLevel::Info);
        if (answer->is_object()) {
            (*answer)["tables"] = listed;
            (*answer)["skippedCount"] = skipped.size();
            if (skipped.size() > kSkippedNamesShown) skipped.resize(kSkippedNamesShown);
            (*answer)["skipped"] = skipped;
        }
    }
    return answer;
}

// ---- table results made again ----

base::Result<std::string> reexport_duckdb_table(const map::DuckdbOrigin& origin) {
    return reexport_duckdb_table_with(origin, DuckDbTableSource::standard());
}

base::Result<std::string> reexport_duckdb_table_with(const map::DuckdbOrigin& origin,
                                                     const DuckDbTableSource& duckdb) {
    if (!origin.table || !origin.database) return base::fail(kQueryResultLost);
    const SourceKind target = data::db::connection::parse_address(*origin.database);
    if (target.is_postgres()) return base::fail(map::kTableResultLost);
    auto table = duckdb.find_table(target, *origin.table);
    if (!table) return base::fail(table.error().to_text());
    auto parts = duckdb.open_table(target, *table, origin.crs);
    if (!parts) return base::fail(parts.error().to_text());
    for (const data::ResultPart& part : parts->parts) {
        if (geometry_family_of_code(part.family) == origin.family) return part.path.string();
    }
    return base::fail(std::string("the query returns no ") +
                      map::geometry_family_name(origin.family) + " any more");
}

}  // namespace orvella::engine

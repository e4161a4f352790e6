/*
 * Adds the tables of a database to the project as layers, from a DuckDB-read file or from a live
 * server, and makes lost table results again. Both roads pick one named table or the first of all
 * listed, open each, and turn an error into a failed command when there is one table or into a
 * message when there are several. The file road gathers its layers and adds them in one call,
 * while the live road adds them one by one and sums up the answers. Database access comes in
 * through sets of functions, so the adding code does not depend on how tables are reached.
 */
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

// Calls may be nested to name both the database and the table: "city: roads: " and then the error.
std::string with_label(std::string_view label, std::string_view error) {
    std::string out(label);
    out.append(": ");
    out.append(error);
    return out;
}

// The name of one family's layer of a table holding several: "roads (lines)".
std::string family_layer_name(std::string_view table, map::GeometryFamily family) {
    std::string name(table);
    name.append(" (");
    name.append(map::geometry_family_name(family));
    name.push_back(')');
    return name;
}

// Keeps the first kMaxTablesAdded of the listed tables; the labels of the
// others, in listing order.
template <class Table, class Label>
std::vector<std::string> keep_first_tables(std::vector<Table>& tables, Label label_of) {
    std::vector<std::string> skipped;
    if (tables.size() <= kMaxTablesAdded) return skipped;
    // The labels are read before the list is cut, since the cut destroys those tables. With a
    // limit of 3 and 5 tables, the labels of the fourth and fifth are returned.
    for (std::size_t i = kMaxTablesAdded; i < tables.size(); ++i)
        skipped.push_back(label_of(tables[i]));
    tables.resize(kMaxTablesAdded);
    return skipped;
}

// The Info entry and the answer's keys for the tables the limit left out;
// `lister` is the command that lists them all.
void report_skipped(Session& s, std::string_view label, std::size_t listed,
                    std::vector<std::string> skipped, std::string_view lister, json& answer) {
    // With nothing left out the answer gets none of the keys below, so their presence itself says
    // that the limit was reached.
    if (skipped.empty()) return;
    s.message(with_label(label, "added the first " + std::to_string(kMaxTablesAdded) + " of " +
                                    std::to_string(listed) +
                                    " tables; add others by name with \"layer\" (" +
                                    std::string(lister) + " lists them)"),
              MessageLevel::Info);
    if (!answer.is_object()) return;
    answer["tables"] = listed;
    // The count is taken before the names are cut and moved away, so it tells the full number even
    // when only some names are listed.
    answer["skippedCount"] = skipped.size();
    if (skipped.size() > kSkippedNamesShown) skipped.resize(kSkippedNamesShown);
    answer["skipped"] = std::move(skipped);
}

}  // namespace

// ---- the "database" parameter ----

std::optional<SourceKind> database_param(const json& params) {
    const auto given = params::get_str(params, "database");
    // A missing and a blank parameter mean the same: no database was named.
    if (!given || text::trim(*given).empty()) return std::nullopt;
    SourceKind kind = data::db::connection::parse_address(*given);
    if (auto* file = std::get_if<SourceKind::File>(&kind.kind)) {
        // A file path is made absolute here, so the address later written into a layer's origin
        // does not depend on the working directory. An empty path stays empty.
        if (!file->path.empty()) file->path = data::absolute_text(file->path);
        return kind;
    }
    // Kept for the session only: never written to the project, an answer or the log.
    if (const auto password = params::get_str(params, "password"); password && !password->empty()) {
        // The key comes from the parsed address, and reopen_layers_wanting_password compares the
        // same key to find the layers this password fits.
        SessionPasswords::remember(kind.password_key(), *password);
    }
    return kind;
}

base::Result<std::optional<SourceKind>> sql_database_param(const json& params) {
    auto kind = database_param(params);
    // No database given is not an error here; the empty optional passes through for the caller to
    // handle.
    if (kind && kind->is_mysql_or_sqlserver()) return base::fail(data::duckdb::kNotForMysql);
    return kind;
}

// ---- DuckDB results as layers ----

std::vector<ResultLayer> duckdb_result_layers(const data::QueryParts& result, std::string_view name,
                                              const map::DuckdbOrigin& origin) {
    std::vector<ResultLayer> layers;
    // The parts are counted before those with an unknown family code are dropped, so a layer can
    // carry its family in its name even when it is the only one left.
    const bool split = result.parts.size() >= 2;
    for (const data::ResultPart& part : result.parts) {
        const auto family = geometry_family_of_code(part.family);
        if (!family) continue;
        ResultLayer layer;
        layer.source = part.path.string();
        layer.name = split ? family_layer_name(name, *family) : std::string(name);
        // Each layer gets its own copy of the origin with its own family, by which
        // reexport_duckdb_table_with later picks the right part of the table.
        map::DuckdbOrigin o = origin;
        o.family = *family;
        layer.origin = std::move(o);
        layers.push_back(std::move(layer));
    }
    return layers;
}

// Binds the three steps of reading a DuckDB source to the real functions. The "_with" functions
// take the set as a parameter, so another set can stand in without a database.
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
    // The optional label serves only files; add_live_tables takes its label from the connection
    // itself.
    if (target.is_file()) {
        const std::string shown = label ? std::string(*label) : target.address();
        return add_duckdb_database_with(s, params, target, shown, DuckDbTableSource::standard());
    }
    const auto connection = live_connection(target);
    CommandResult added = add_live_tables(s, params, target, connection);
    // Only after the adding worked: a failed command puts the project back
    // as it was, reopened layers included.
    if (added) reopen_layers_wanting_password(s, target);
    return added;
}

CommandResult add_duckdb_database_with(Session& s, const json& params, const SourceKind& file,
                                       std::string_view label, const DuckDbTableSource& duckdb) {
    // This address goes into every layer's origin and is parsed again when a lost result is made
    // anew.
    const std::string written = file.address();
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    // Checked once here: every table's conversion would refuse it alike.
    if (crs && !data::duckdb::is_crs_code(*crs))
        return base::fail(with_label(label, data::duckdb::bad_crs_text(*crs)));

    std::vector<data::TableRef> tables;
    std::vector<std::string> skipped;
    // Stays 0 when one table is named; the skipped list is then empty too, so report_skipped
    // returns before it reads this.
    std::size_t listed = 0;
    if (const auto name = nonblank_param(params, "layer")) {
        auto found = duckdb.find_table(file, *name);
        if (!found) return base::fail(with_label(label, found.error().to_text()));
        tables.push_back(std::move(*found));
    } else {
        auto all = duckdb.list_tables(file);
        if (!all) return base::fail(with_label(label, all.error().to_text()));
        if (all->empty()) return base::fail(with_label(label, "no tables with a geometry column"));
        // The count must be taken before the list is moved and cut, as it is the full number shown
        // to the user.
        listed = all->size();
        tables = std::move(*all);
        skipped =
            keep_first_tables(tables, [](const data::TableRef& t) { return t.display_name(); });
    }
    // Also true when the listing holds a single table, not only when one is named. It decides
    // whether an error ends the command or becomes a message while the loop goes on.
    const bool one_table = tables.size() == 1;

    std::vector<ResultLayer> layers;
    std::size_t empty = 0;
    for (const data::TableRef& table : tables) {
        const std::string shown = table.display_name();
        auto opened = duckdb.open_table(file, table, crs);
        if (!opened) {
            const std::string error = opened.error().to_text();
            if (one_table) return base::fail(with_label(label, error));
            // An empty table is recognised by its error text and only counted, so that many empty
            // tables give one message at the end instead of an error each. A single empty table
            // has already failed above with that text.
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
    // Given as soon as nothing was opened and at least one table was empty, even if others failed;
    // those have their own messages by now.
    if (layers.empty() && empty > 0)
        return base::fail(with_label(label, "the tables with a geometry column are empty"));

    // Nothing has been added to the project up to here, so the early failures above leave no
    // layers behind.
    auto answer = add_result_layers(s, params, label, written, std::move(layers));
    if (!answer) return answer;
    if (empty > 0) {
        s.message(with_label(label, std::to_string(empty) + " empty tables were left out"),
                  MessageLevel::Info);
    }
    if (answer) report_skipped(s, label, listed, std::move(skipped), "info.fileLayers", *answer);
    return answer;
}

// ---- live databases ----

base::Outcome<LiveTables, data::DataError> live_connection(const SourceKind& target) {
    // The user asks for this connection now: PGPASSWORD and the password
    // file, MYSQL_PWD or SQLCMDPASSWORD may sign it in.
    auto connected = data::io::connect_live_database(target, true);
    if (!connected) return connected.error();
    // Each function below captures its own copy, so the returned set stays usable after this local
    // is gone.
    const data::io::LiveDatabase db = std::move(*connected);

    LiveTables tables;
    tables.list = [db]() { return data::io::live_database_tables(db); };
    tables.find = [db](std::string_view name) { return data::io::find_live_table(db, name); };
    tables.families = [db](const LiveTable& table) {
        return data::io::live_table_families(db, table);
    };
    tables.open = [db](const LiveTable& table, data::GeometryFamily family,
                       const std::optional<std::string>& crs) {
        // The view points into the caller's text and is used only during the call below, so
        // nothing has to be copied.
        std::optional<std::string_view> crs_view;
        if (crs) crs_view = *crs;
        return data::io::open_live_table(db, table, family, crs_view);
    };
    return tables;
}

base::Outcome<std::vector<LiveTable>, data::DataError> list_live_tables(const LiveTables& db) {
    return db.list();
}

// Decides what one table's error does. With a single table it returns the text, and the caller
// must fail with it after putting the label in front; with several it writes an error message and
// returns none, and the caller goes on with the next.
std::optional<std::string> skip_or_fail_table(Session& s, bool one_table, std::string_view label,
                                              const LiveTable& table, std::string_view error) {
    if (one_table) return std::string(error);
    s.message(with_label(with_label(label, live_table_label(table)), error), MessageLevel::Error);
    return std::nullopt;
}

namespace {

// The origin a live table's layer keeps, as the adding road takes it: the
// origin record of the table's kind.
template <class Origin>
ProviderSource origin_of(std::string_view label, const std::string& written,
                         data::GeometryFamily family, const std::optional<std::string>& crs) {
    Origin origin;
    origin.database = written;
    origin.table = std::string(label);
    origin.family = family;
    origin.crs = crs;
    return ProviderSource{std::move(origin)};
}

ProviderSource live_origin(const LiveTable& table, const std::string& written,
                           data::GeometryFamily family, const std::optional<std::string>& crs) {
    // One overload per kind of table: a kind added to the variant without one here does not
    // compile. The reference members are fine because the visitor lives only for the visit below.
    struct Visit {
        const std::string& written;
        data::GeometryFamily family;
        const std::optional<std::string>& crs;
        ProviderSource operator()(const data::postgis::PostgisTable& t) const {
            return origin_of<map::PostgisOrigin>(t.label(), written, family, crs);
        }
        ProviderSource operator()(const data::mysql::MysqlTable& t) const {
            return origin_of<map::MysqlOrigin>(t.label(), written, family, crs);
        }
        ProviderSource operator()(const data::sqlserver::SqlServerTable& t) const {
            return origin_of<map::SqlServerOrigin>(t.label(), written, family, crs);
        }
    };
    return std::visit(Visit{written, family, crs}, table);
}

}  // namespace

// Adds the chosen tables of a live database, one layer call per table and geometry family, and
// joins the answers into one. The connection comes in as an outcome, so a failed one is reported
// here under the database's name. Layers go into the project while the loop runs, so what depends
// on the earlier state must be read before it.
CommandResult add_live_tables(Session& s, const json& params, const SourceKind& target,
                              const base::Outcome<LiveTables, data::DataError>& connection) {
    const std::string label = data::db::connection::database_name(target);
    const std::string written = target.address();
    const std::optional<std::string> crs = nonblank_param(params, "crs");
    if (!connection) return base::fail(with_label(label, connection.error().to_text()));
    const LiveTables& db = *connection;

    std::vector<LiveTable> tables;
    std::vector<std::string> skipped;
    std::size_t listed = 0;
    if (const auto name = nonblank_param(params, "layer")) {
        auto found = db.find(*name);
        if (!found) return base::fail(with_label(label, found.error().to_text()));
        tables.push_back(std::move(*found));
    } else {
        auto all = list_live_tables(db);
        if (!all) return base::fail(with_label(label, all.error().to_text()));
        if (all->empty()) return base::fail(with_label(label, "no tables with a geometry column"));
        listed = all->size();
        tables = std::move(*all);
        skipped = keep_first_tables(tables, [](const LiveTable& t) { return live_table_label(t); });
    }
    const bool one_table = tables.size() == 1;
    const std::optional<std::string> given_name = nonblank_param(params, "name");

    // Must be read before the loop adds layers, since afterwards the map is no longer empty. The
    // test for no maps comes first, so that s.map() is not called without one.
    const bool map_was_empty = s.project.maps.empty() || s.map().layers.empty();
    std::vector<std::uint32_t> ids;
    std::uint64_t features = 0;
    bool streamed = false;
    std::size_t empty_tables = 0;
    geom::Extent joined;

    for (const LiveTable& table : tables) {
        const std::string shown = live_table_label(table);
        auto families = db.families(table);
        if (!families) {
            if (auto e = skip_or_fail_table(s, one_table, label, table, families.error().to_text()))
                return base::fail(std::move(*e));
            continue;
        }
        const bool split = families->size() >= 2;
        // These two flags tell an empty table from a failed one. The table counts as empty only
        // when no family was added and none failed, which includes a table that reports no
        // families at all.
        bool added_any = false;
        bool failed = false;
        for (const data::GeometryFamily family : *families) {
            auto opened = db.open(table, family, crs);
            if (!opened) {
                failed = true;
                if (auto e =
                        skip_or_fail_table(s, one_table, label, table, opened.error().to_text()))
                    return base::fail(std::move(*e));
                continue;
            }
            std::shared_ptr<data::FeatureProvider> provider = std::move(*opened);
            const data::SourceInfo& info = provider->info();
            // Only a known count of zero skips the family; when the source gives no count it is
            // added anyway.
            if (info.feature_count && *info.feature_count == 0) continue;
            // Copied, not referenced: info belongs to the provider, which is moved away below,
            // while the extent is still needed after that.
            const geom::Extent reported = info.extent;

            std::string name = shown;
            // The given name is used only when it would name a single layer. For several tables,
            // or one table with several families, it would repeat, so those keep names such as
            // "roads (lines)".
            if (given_name && one_table && !split) {
                name = *given_name;
            } else if (split) {
                name = family_layer_name(shown, family);
            }
            // Only the name and the stream choice are passed on. The other parameters concern the
            // whole command, and crs has already been applied in opening the table.
            json single = json::object();
            single["name"] = name;
            if (params.is_object()) {
                if (const auto it = params.find("stream"); it != params.end())
                    single["stream"] = *it;
            }
            CommandResult added = add_provider_layers(
                s, single, live_origin(table, written, family, crs), std::move(provider));
            if (!added) {
                failed = true;
                if (auto e = skip_or_fail_table(s, one_table, label, table, added.error()))
                    return base::fail(std::move(*e));
                continue;
            }
            added_any = true;
            const json& answer = *added;
            // The answer's keys are checked for presence and type before reading, so an answer
            // without them adds nothing to the totals instead of throwing.
            if (const auto it = answer.find("features");
                it != answer.end() && it->is_number_unsigned())
                features += it->get<std::uint64_t>();
            // True for the whole command as soon as one of its layers is streamed.
            if (const auto it = answer.find("streamed"); it != answer.end() && it->is_boolean())
                streamed = streamed || it->get<bool>();
            if (const auto it = answer.find("layers"); it != answer.end() && it->is_array()) {
                for (const json& id : *it) {
                    // Checked against the largest 32-bit value before the cast below, which would
                    // otherwise cut a larger number down to some other layer's id.
                    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFull)
                        continue;
                    const auto layer_id = static_cast<std::uint32_t>(id.get<std::uint64_t>());
                    ids.push_back(layer_id);
                    geom::Extent extent = reported;
                    // The extent the source reported is preferred; without one the added layer is
                    // asked for the extent of its data. If that is empty too, the layer has no
                    // part in the zoom.
                    if (extent.is_empty()) {
                        if (const map::Layer* l = s.map().find_layer(layer_id))
                            extent = l->data_extent();
                    }
                    if (!extent.is_empty()) joined.include(extent);
                }
            }
        }
        if (!added_any && !failed) ++empty_tables;
    }

    // No layer at all is a failure, and the text names the likeliest cause: the one table was
    // empty, some were empty, or every table ended in an error that has its own message. Past this
    // block ids has a first element, which the answer relies on.
    if (ids.empty()) {
        if (empty_tables > 0 && one_table)
            return base::fail(with_label(label, "the table is empty"));
        if (empty_tables > 0)
            return base::fail(with_label(label, "the tables with a geometry column are empty"));
        return base::fail(with_label(label, "none of its tables could be added"));
    }
    // The view moves only when the map had no layers before, so adding to a map in use keeps the
    // user's place. The joined extent takes in every layer added, not just the first.
    if (map_was_empty && !joined.is_empty()) s.zoom_to_extent(joined);
    if (empty_tables > 0) {
        s.message(with_label(label, std::to_string(empty_tables) + " empty tables were left out"),
                  MessageLevel::Info);
    }

    json out = json::object();
    out["layer"] = ids.front();
    out["layers"] = ids;
    out["features"] = features;
    out["streamed"] = streamed;
    // For a named table the skipped list is empty, so the answer then stays without the keys about
    // skipped tables.
    report_skipped(s, label, listed, std::move(skipped), "info.databaseTables", out);
    return out;
}

CommandResult live_table_names(const SourceKind& target,
                               const base::Outcome<LiveTables, data::DataError>& connection) {
    const std::string label = data::db::connection::database_name(target);
    if (!connection) return base::fail(with_label(label, connection.error().to_text()));
    auto tables = list_live_tables(*connection);
    if (!tables) return base::fail(with_label(label, tables.error().to_text()));
    // Every table is listed here, without the limit that applies when adding, and under the same
    // labels the messages about skipped tables use. An empty database gives count 0 and not an
    // error.
    json names = json::array();
    for (const LiveTable& t : *tables) names.push_back(live_table_label(t));
    return json{{"count", tables->size()}, {"layers", std::move(names)}};
}

std::size_t reopen_layers_wanting_password(Session& s, const SourceKind& target) {
    if (!data::io::is_live_database(target)) return 0;
    std::size_t opened = 0;
    // All maps of the project are searched, not just the current one, since one password may serve
    // layers in several.
    for (map::Map& m : s.project.maps) {
        for (map::Layer& layer : m.layers) {
            if (!layer.source || !layer.source->needs_password) continue;
            // A source can want a password without having a database origin; it is passed over.
            const map::DatabaseOrigin* origin = layer.source->database_origin();
            if (!origin) continue;
            // The stored address is parsed as the target's was, so that both keys are made in the
            // same way and can be compared.
            const SourceKind kind = data::db::connection::parse_address(origin->database);
            // The same kind and connection text: addresses of two kinds
            // never share a password.
            if (kind.kind.index() != target.kind.index() ||
                kind.password_key() != target.password_key())
                continue;
            // A layer that fails to reopen is left out of the count, and the rest are still tried.
            if (layer.source->reopen()) ++opened;
        }
    }
    return opened;
}

// ---- table results made again ----

base::Result<std::string> reexport_duckdb_table(const map::DuckdbOrigin& origin) {
    return reexport_duckdb_table_with(origin, DuckDbTableSource::standard());
}

// Finds the table named in the origin, converts it again with the same crs, and returns the path
// of the part that holds the layer's family.
base::Result<std::string> reexport_duckdb_table_with(const map::DuckdbOrigin& origin,
                                                     const DuckDbTableSource& duckdb) {
    // Without both a table and a database there is nothing to look up again, as for the result of
    // a query.
    if (!origin.table || !origin.database) return base::fail(kQueryResultLost);
    const SourceKind target = data::db::connection::parse_address(*origin.database);
    // A PostgreSQL address is turned away before the lookup, since the functions below read
    // through DuckDB.
    if (target.is_postgres()) return base::fail(map::kTableResultLost);
    auto table = duckdb.find_table(target, *origin.table);
    if (!table) return base::fail(table.error().to_text());
    auto parts = duckdb.open_table(target, *table, origin.crs);
    if (!parts) return base::fail(parts.error().to_text());
    for (const data::ResultPart& part : parts->parts) {
        // A table with mixed geometry gives one part per family, so a layer of lines must take the
        // lines part and not simply the first. An unknown family code equals no family and is
        // passed over.
        if (geometry_family_of_code(part.family) == origin.family) return part.path.string();
    }
    // Reached when the table still opens but its rows no longer include the layer's family, for
    // example after all its lines were deleted.
    return base::fail(std::string("the query returns no ") +
                      map::geometry_family_name(origin.family) + " any more");
}

}  // namespace orvella::engine

// GeoPackage fixtures: files written by GDAL's ogr2ogr from the World Atlas,
// small hand-made files written through the SQLite library, geometry blobs,
// and whole reads of a source.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/gpkg/gpkg.hpp"
#include "data/read/opened.hpp"
#include "gdal_fixtures.hpp"
#include "geom/wkb.hpp"
#include "temp_dir.hpp"

namespace orvella::tests::gpkg_fixtures {

namespace od = orvella::data;
using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path atlas_path(const std::string& name) {
    return std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
           "assets/world-atlas" / (name + ".geojson");
}

// Runs ogr2ogr; empty text on success, else what went wrong.
inline std::string ogr2ogr(const std::vector<std::string>& args) {
    auto run = run_gdal("ogr2ogr", args);
    return run ? std::string() : run.error();
}

// A read-write SQLite database for building fixtures.
struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~Db() { sqlite3_close_v2(db); }
    Db(const Db&) = delete;
    // Runs a batch; the library's text on failure (empty on success).
    std::string exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
        std::string out = message ? message : "failed";
        sqlite3_free(message);
        return out;
    }
    // Runs one statement with blob, text, integer, real or null values bound.
    using Bound = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
    std::string run(const std::string& sql, const std::vector<Bound>& values) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            return sqlite3_errmsg(db);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            const Bound& v = values[i];
            if (auto* n = std::get_if<std::int64_t>(&v))
                sqlite3_bind_int64(s, at, *n);
            else if (auto* d = std::get_if<double>(&v))
                sqlite3_bind_double(s, at, *d);
            else if (auto* t = std::get_if<std::string>(&v))
                sqlite3_bind_text(s, at, t->c_str(), -1, SQLITE_TRANSIENT);
            else if (auto* b = std::get_if<Bytes>(&v))
                sqlite3_bind_blob(s, at, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(s, at);
        }
        const int rc = sqlite3_step(s);
        std::string out =
            rc == SQLITE_DONE || rc == SQLITE_ROW ? std::string() : std::string(sqlite3_errmsg(db));
        sqlite3_finalize(s);
        return out;
    }
    // The first column of the first row as text ("" for none or NULL).
    std::string scalar(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            return std::string("error: ") + sqlite3_errmsg(db);
        std::string out;
        if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
};

// The metadata tables of a minimal GeoPackage (the reader's columns only).
inline constexpr const char* kMinimalMetadata =
    "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT, srs_id INTEGER PRIMARY KEY, organization "
    "TEXT, "
    "organization_coordsys_id INTEGER, definition TEXT, description TEXT);"
    "INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84', 4326, 'EPSG', 4326, 'undefined', '');"
    "CREATE TABLE gpkg_contents (table_name TEXT PRIMARY KEY, data_type TEXT, identifier TEXT, "
    "min_x DOUBLE, "
    "min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER);"
    "CREATE TABLE gpkg_geometry_columns (table_name TEXT, column_name TEXT, geometry_type_name "
    "TEXT, srs_id "
    "INTEGER, z TINYINT, m TINYINT);";

// A file built through the SQLite library, with the minimal metadata unless
// told otherwise.
struct Fixture {
    orvella::tests::TempDir dir;
    std::string path;
    std::unique_ptr<Db> db;
    explicit Fixture(const std::string& extra_sql = "", bool metadata = true) {
        path = dir.at("t.gpkg");
        db = std::make_unique<Db>(path);
        if (metadata) EXPECT_EQ(db->exec(kMinimalMetadata), "");
        if (!extra_sql.empty()) EXPECT_EQ(db->exec(extra_sql), "");
    }
    // Closes the builder's connection so the reader sees the whole file.
    std::string done() {
        db.reset();
        return path;
    }
};

// Registers `table` (already created) as a feature table.
inline std::string register_table(Db& db, const std::string& table,
                                  const std::string& type = "POINT", std::int64_t srs_id = 4326,
                                  const std::string& column = "geom") {
    return db.run("INSERT INTO gpkg_geometry_columns VALUES (?1, ?2, ?3, ?4, 0, 0)",
                  {table, column, type, srs_id});
}

inline void put_f64(Bytes& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
}

// A GeoPackage geometry blob: flags as given, the envelope's doubles
// (little-endian) and the geometry's WKB.
inline Bytes gp_blob(const geom::Geometry& g, std::uint8_t flags = 0x01,
                     const std::vector<double>& envelope = {}) {
    Bytes out = {'G', 'P', 0, flags, 0xE6, 0x10, 0, 0};
    for (double v : envelope) put_f64(out, v);
    auto wkb = geom::wkb::write_geometry(g);
    out.insert(out.end(), wkb->begin(), wkb->end());
    return out;
}

// A blob with the envelope of the geometry's extent (code 1).
inline Bytes gp_boxed(const geom::Geometry& g) {
    const geom::Extent e = g.extent();
    return gp_blob(g, 0x03, {e.min_x, e.max_x, e.min_y, e.max_y});
}

// Opens a table of a file through the reader; fails the test on error.
inline std::optional<od::GeoPackageSource> open_table(
    const std::string& path, const std::optional<std::string>& table = std::nullopt) {
    auto c = od::open_sqlite_readonly(path);
    if (auto* e = std::get_if<od::DataError>(&c)) {
        ADD_FAILURE() << e->to_text();
        return std::nullopt;
    }
    auto s = od::open_geopackage(std::get<od::gpkg::Connection>(std::move(c)), table, std::nullopt);
    if (auto* e = std::get_if<od::DataError>(&s)) {
        ADD_FAILURE() << e->to_text();
        return std::nullopt;
    }
    return std::get<od::GeoPackageSource>(std::move(s));
}

// The error text of opening a table, or "" when it opened.
inline std::string open_error(const std::string& path,
                              const std::optional<std::string>& table = std::nullopt) {
    auto c = od::open_sqlite_readonly(path);
    if (auto* e = std::get_if<od::DataError>(&c)) return e->to_text();
    auto s = od::open_geopackage(std::get<od::gpkg::Connection>(std::move(c)), table, std::nullopt);
    if (auto* e = std::get_if<od::DataError>(&s)) return e->to_text();
    return {};
}

// A query's answer; fails the test on error.
inline od::FeatureQueryResult query(const od::FeatureProvider& p, std::uint64_t limit,
                                    std::optional<geom::Extent> box = std::nullopt) {
    auto r = p.query(od::FeatureQuery{box, limit});
    if (auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<od::FeatureQueryResult>(std::move(r));
}

// Every coordinate of a GeoJSON geometry, in order.
inline void flatten(const nlohmann::json& coords, std::vector<double>& out) {
    if (coords.is_number()) {
        out.push_back(coords.get<double>());
        return;
    }
    for (const nlohmann::json& c : coords) flatten(c, out);
}

}  // namespace orvella::tests::gpkg_fixtures

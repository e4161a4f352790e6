#include "data/postgis/catalog.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/numparse.hpp"

namespace orvella::data::postgis {
namespace {

using PgcCells = std::vector<std::optional<std::string>>;

// A row as the PostgreSQL client gives it in text format: one optional text
// per column (none for NULL), converted on the typed reads the way the client
// adapter converts them.
class PgcTextRow final : public RowReader {
  public:
    explicit PgcTextRow(PgcCells cells) : cells_(std::move(cells)) {}
    std::optional<std::string> text(std::size_t c) const override { return cell(c); }
    std::optional<std::int32_t> i32(std::size_t c) const override {
        const auto t = cell(c);
        if (!t) return std::nullopt;
        std::int32_t v = 0;
        const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
        if (ec != std::errc() || end != t->data() + t->size()) return std::nullopt;
        return v;
    }
    std::optional<bool> boolean(std::size_t c) const override {
        const auto t = cell(c);
        if (t == "t") return true;
        if (t == "f") return false;
        return std::nullopt;
    }
    std::optional<double> f64(std::size_t c) const override {
        const auto t = cell(c);
        if (!t) return std::nullopt;
        return base::parse_f64(*t);
    }

  private:
    std::optional<std::string> cell(std::size_t c) const {
        return c < cells_.size() ? cells_[c] : std::nullopt;
    }
    PgcCells cells_;
};

// The rows and the pointer list the readers take.
struct PgcResult {
    explicit PgcResult(std::vector<PgcCells> cells) {
        for (auto& c : cells) rows.emplace_back(std::move(c));
        for (const auto& r : rows) pointers.push_back(&r);
    }
    std::vector<PgcTextRow> rows;
    std::vector<const RowReader*> pointers;
};

PostgisTable pgc_table(std::string schema, std::string table, std::string column, std::string type,
                       std::int32_t srid, bool geography, bool several) {
    return PostgisTable{
        std::move(schema), std::move(table), std::move(column), std::move(type), srid,
        geography,         several};
}

TEST(PostgisCatalog, ReadsTablesInOrderAndSkipsBadRows) {
    const PgcResult result({
        {"gis", "places", "geog", "-1", "POINT", "t"},
        {"public", "roads", "geom", "4326", "LINESTRING", "f"},
        {"public", "roads", std::nullopt, "4326", "LINESTRING", "f"},
        {"public", "roads", "geom2", std::nullopt, "LINESTRING", "f"},  // NULL srid
        {"public", "roads", "geom3", "4294967296", "POINT", "f"},       // srid out of range
        {std::nullopt, "roads", "geom", "4326", "POINT", "f"},
        {"public", "roads", "geom4", "4326", std::nullopt, "f"},
        {"public", "roads", "geom5", "4326", "POINT", "yes"},
        {"public", "roads", "geom6", "4326", "POINT"},  // short row
        {"public", "rivers", "geom", "0", "GEOMETRY", "f"},
        {"public", "rivers", "shape", "3857", "MULTILINESTRING", "f"},
        {"x", "rivers", "geom", "0", "GEOMETRY", "f"},
    });
    const std::vector<PostgisTable> want = {
        pgc_table("gis", "places", "geog", "POINT", -1, true, false),
        // The other columns of roads were not read, so it has one column.
        pgc_table("public", "roads", "geom", "LINESTRING", 4326, false, false),
        pgc_table("public", "rivers", "geom", "GEOMETRY", 0, false, true),
        pgc_table("public", "rivers", "shape", "MULTILINESTRING", 3857, false, true),
        pgc_table("x", "rivers", "geom", "GEOMETRY", 0, false, false),
    };
    EXPECT_EQ(catalog_tables(result.pointers), want);
    EXPECT_TRUE(catalog_tables({}).empty());
    EXPECT_EQ(want[2].label(), "rivers:geom");
    EXPECT_EQ(want[4].label(), "x.rivers");
}

TEST(PostgisCatalog, CatalogueAndDimensionStatements) {
    EXPECT_EQ(kCatalogQuery,
              "SELECT f_table_schema::text, f_table_name::text, f_geometry_column::text, srid, "
              "type::text, false FROM geometry_columns UNION ALL SELECT f_table_schema::text, "
              "f_table_name::text, f_geography_column::text, srid, type::text, true FROM "
              "geography_columns ORDER BY 1, 2, 3");
    EXPECT_EQ(dimension_query(pgc_table("public", "ro\"ads", "geom", "GEOMETRY", 0, false, false)),
              "SELECT DISTINCT ST_Dimension(\"geom\") FROM \"public\".\"ro\"\"ads\" WHERE \"geom\" "
              "IS NOT NULL AND NOT ST_IsEmpty(\"geom\")");
    EXPECT_EQ(dimension_query(pgc_table("gis", "p", "g", "GEOMETRY", 0, true, false)),
              "SELECT DISTINCT ST_Dimension(\"g\"::geometry) FROM \"gis\".\"p\" WHERE "
              "\"g\"::geometry IS NOT NULL AND NOT ST_IsEmpty(\"g\"::geometry)");
}

TEST(PostgisCatalog, DimensionKinds) {
    using K = geom::GeometryType;
    struct Case {
        std::string name;
        std::vector<PgcCells> rows;
        std::vector<K> want;
    };
    const std::vector<Case> cases = {
        // Points and polyhedral surfaces (a solid, dimension 3).
        {"points and solids", {{"0"}, {"3"}}, {K::Point, K::Polygon}},
        {"every kind in row order", {{"2"}, {"1"}, {"0"}}, {K::Polygon, K::Polyline, K::Point}},
        {"null, out of range, unreadable", {{std::nullopt}, {"4"}, {"-1"}, {"x"}, {}}, {}},
        {"no rows", {}, {}},
    };
    for (const Case& c : cases) {
        const PgcResult result(c.rows);
        EXPECT_EQ(dimension_kinds(result.pointers), c.want) << c.name;
    }
}

TEST(PostgisCatalog, RowFloatsOfAnExtentRow) {
    struct Case {
        std::string name;
        PgcCells cells;
        std::size_t first, end;
        std::vector<double> want;
    };
    const std::vector<Case> cases = {
        {"extent", {"1.5", "-2", "3e2", "4"}, 0, 4, {1.5, -2, 300, 4}},
        {"a NULL is left out", {"1", std::nullopt, "3", "4"}, 0, 4, {1, 3, 4}},
        {"not a float", {"1", "two", "3", "4"}, 0, 4, {1, 3, 4}},
        {"a range inside the row", {"id", "1", "2", "x"}, 1, 3, {1, 2}},
        {"past the row's end", {"1"}, 0, 3, {1}},
        {"empty range", {"1"}, 1, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_floats(PgcTextRow(c.cells), c.first, c.end), c.want) << c.name;
    // Infinite values read, so the extent reader can refuse them itself.
    const auto inf = row_floats(PgcTextRow({"-Infinity", "0", "1", "1"}), 0, 4);
    ASSERT_EQ(inf.size(), 4u);
    EXPECT_TRUE(std::isinf(inf[0]));
}

}  // namespace
}  // namespace orvella::data::postgis

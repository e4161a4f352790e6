/*
 * Checks how one row of a table listing becomes a PostgisTable, and when the row is refused. A
 * case puts its cells into a TextRow, which plays the database client and converts a cell at the
 * moment read_table_row asks for it. A cell that is null, unreadable or past the end comes back as
 * nullopt, and the cases expect such a row to give no table at all.
 */
#include "data/postgis/table_row.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <vector>

namespace orvella::data::postgis {
namespace table_row_test_h {

// A row as the PostgreSQL client gives it in text format: one optional text
// per column (none for NULL), converted on the typed reads the way the client
// adapter converts them.
class TextRow final : public RowReader {
  public:
    explicit TextRow(std::vector<std::optional<std::string>> cells) : cells_(std::move(cells)) {}
    std::optional<std::string> text(std::size_t c) const override { return cell(c); }
    std::optional<std::int32_t> i32(std::size_t c) const override {
        const auto t = cell(c);
        if (!t) return std::nullopt;
        std::int32_t v = 0;
        const auto [end, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
        // The whole cell must be a number that fits 32 bits: 4294967296 sets ec, and text after
        // the digits leaves end short of the cell's end.
        if (ec != std::errc() || end != t->data() + t->size()) return std::nullopt;
        return v;
    }
    std::optional<bool> boolean(std::size_t c) const override {
        const auto t = cell(c);
        // An empty optional equals neither text, so NULL falls through to nullopt, as does a word
        // like yes.
        if (t == "t") return true;
        if (t == "f") return false;
        return std::nullopt;
    }

  private:
    std::optional<std::string> cell(std::size_t c) const {
        return c < cells_.size() ? cells_[c] : std::nullopt;
    }
    std::vector<std::optional<std::string>> cells_;
};

TEST(PostgisTableRow, ReadsColumnsInOrderAndSkipsBadRows) {
    using Cells = std::vector<std::optional<std::string>>;
    struct Case {
        std::string name;
        Cells cells;
        std::optional<PostgisTable> want;
    };
    // Cells come in the order schema, table, column, srid, type, geography flag, while
    // PostgisTable takes the type before the srid. An srid of -1 is kept.
    const std::vector<Case> cases = {
        {"geometry",
         {"public", "roads", "geom", "4326", "LINESTRING", "f"},
         PostgisTable{"public", "roads", "geom", "LINESTRING", 4326, false, false}},
        {"geography",
         {"gis", "places", "geog", "-1", "POINT", "t"},
         PostgisTable{"gis", "places", "geog", "POINT", -1, true, false}},
        {"null srid", {"public", "roads", "geom", std::nullopt, "LINESTRING", "f"}, std::nullopt},
        {"srid out of range",
         {"public", "roads", "geom", "4294967296", "POINT", "f"},
         std::nullopt},
        {"null schema", {std::nullopt, "roads", "geom", "4326", "POINT", "f"}, std::nullopt},
        {"null type", {"public", "roads", "geom", "4326", std::nullopt, "f"}, std::nullopt},
        {"bad flag", {"public", "roads", "geom", "4326", "POINT", "yes"}, std::nullopt},
        {"short row", {"public", "roads", "geom", "4326", "POINT"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(read_table_row(TextRow(c.cells)), c.want) << c.name;
}

}  // namespace table_row_test_h
}  // namespace orvella::data::postgis

// Report cells drawn from a column table.
#include "map/report_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orvella::map {
namespace report_cells_test_h5 {

using data::Value;
using report::Cell;

TEST(ReportCells, EachValueKindInAllThreeForms) {
    struct Case {
        Value value;
        Cell number_or_text;
        std::string display;
        std::string plain;
    };
    // Text that reads as a finite number becomes one, blanks ignored, while the plain form keeps
    // it as typed: " 42.50 " gives 42.5 and " 42.50 ". Infinity stays text in every form. True is
    // 1 except in the plain form, and null shows as "<Null>" only in the first form.
    const std::vector<Case> cases = {
        {Value::text(" 42.50 "), 42.5, "42.5", " 42.50 "},
        {Value::text("n/a"), std::string("n/a"), "n/a", "n/a"},
        {Value::text(" inf "), std::string(" inf "), " inf ", " inf "},
        {Value::text("1e-7"), 1e-7, "0.0000001", "1e-7"},
        {Value::integer(7), 7.0, "7", "7"},
        {Value::real(0.1), 0.1, "0.1", "0.1"},
        {Value::real(std::numeric_limits<double>::infinity()), std::string("inf"), "inf", "inf"},
        {Value::boolean(true), 1.0, "1", "True"},
        {Value::null(), std::string("<Null>"), "", ""},
    };
    for (const Case& c : cases) {
        // The wanted value sits in row 1 behind a 0, so code that ignored the row list would fail.
        const report::ColumnTable table = {{Value::integer(0), c.value}};
        const std::vector<report::OptionalRow> rows = {1};
        EXPECT_EQ(report::cell_number_or_text(table, 0, rows), std::vector<Cell>{c.number_or_text})
            << c.value.to_text();
        EXPECT_EQ(report::cell_display_text(table, 0, rows), std::vector<std::string>{c.display})
            << c.value.to_text();
        EXPECT_EQ(report::cell_plain_text(table, 0, rows), std::vector<std::string>{c.plain})
            << c.value.to_text();
    }
}

TEST(ReportCells, MissingRowsAndPositionsBeyondTheTable) {
    const report::ColumnTable table = {{Value::integer(3)}};
    // A row that is absent gives empty text, but a row number past the end of the column reads as
    // null, hence "<Null>" for 5.
    const std::vector<report::OptionalRow> rows = {std::nullopt, 0, 5};
    EXPECT_EQ(report::cell_number_or_text(table, 0, rows),
              (std::vector<Cell>{std::string(), 3.0, std::string("<Null>")}));
    EXPECT_EQ(report::cell_display_text(table, 0, rows), (std::vector<std::string>{"", "3", ""}));
    // Column 4 does not exist, and even the valid row 0 gives empty text.
    EXPECT_EQ(report::cell_plain_text(table, 4, rows), (std::vector<std::string>{"", "", ""}));
}

}  // namespace report_cells_test_h5
}  // namespace orvella::map

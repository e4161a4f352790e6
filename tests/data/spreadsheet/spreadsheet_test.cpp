/*
 * Checks the path from workbook bytes to text tables and typed datasets, for xlsx, xlsb, ods and
 * xls input. The first tests pin the helpers for ranges, column letters, cell text and date
 * formats; later ones read fixtures or workbooks assembled in memory through SpreadsheetReader.
 * Many refusal tests use small archives that expand enormously and compare the whole message, with
 * limits taken from the same functions the reader's messages are checked against. The last ones
 * drive SheetCells directly, where cells are added first and take_rows then gives the finished
 * table.
 */
#include "data/spreadsheet/spreadsheet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "data/spreadsheet/spreadsheet_internal.hpp"
#include "data/spreadsheet/workbook_builders.hpp"
#include "data/zip/zip.hpp"
#include "testing.hpp"

using namespace orvella::data;

namespace {

// An unreadable file is a non-fatal failure and yields an empty vector, so the calling test goes
// on and also fails at its own checks.
std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(ORVELLA_TEST_DATA) + "/spreadsheet/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using orvella::tests::bytes_of;

using Rows = std::vector<std::vector<std::string>>;

// Offset of the first central-directory header.
std::size_t central_header(const std::vector<std::uint8_t>& zip) {
    // Writing the bound as i + 4 <= size keeps it right for inputs under four bytes, where size -
    // 4 would wrap around. The offset found is the base for the header fields that tests
    // overwrite.
    for (std::size_t i = 0; i + 4 <= zip.size(); ++i)
        if (zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 0x01 && zip[i + 3] == 0x02)
            return i;
    ADD_FAILURE() << "no central directory";
    return 0;
}

}  // namespace

TEST(SpreadsheetPath, ExtensionDecides) {
    // Only the last path component counts, and a leading dot starts a name, not an extension. So
    // "dir.xlsx/file" and ".xlsx" are both turned down.
    const std::pair<const char*, bool> cases[] = {
        {"book.xlsx", true},       {"BOOK.XLSX", true},
        {"a/b.c/book.Xlsm", true}, {"x.xlsb", true},
        {"old.xls", true},         {"calc.ods", true},
        {"points.csv", false},     {"xlsx", false},
        {".xlsx", false},          {"..", false},
        {"book.xlsx.bak", false},  {"dir.xlsx/file", false},
        {"book.", false},          {"", false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(is_spreadsheet_path(path), want) << path;
}

TEST(SpreadsheetColumns, BijectiveLetters) {
    // The letters have no zero digit, so each length starts afresh: 26 one-letter and 676
    // two-letter names fill 0 to 701, and 702 is "AAA". For "XFD", 24 * 676 + 6 * 26 + 4 = 16384,
    // which is index 16383.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "A"},   {1, "B"},   {25, "Z"},   {26, "AA"},   {27, "AB"},
        {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"},
    };
    for (const auto& [i, want] : cases) EXPECT_EQ(column_letters(i), want) << i;
}

TEST(SheetRangeGuard, GrowsAndRefusesPastTheCellLimit) {
    SheetRange range;
    EXPECT_FALSE(range.present);
    // include returns an error when it refuses, so a false result means the cell was accepted. The
    // range is a bounding box: (4, 3) and (1, 7) give rows 1 to 4 and columns 3 to 7, though only
    // two cells were named.
    ASSERT_FALSE(range.include("S", 4, 3));
    ASSERT_FALSE(range.include("S", 1, 7));
    EXPECT_TRUE(range.present);
    EXPECT_EQ(range.first_row, 1u);
    EXPECT_EQ(range.last_row, 4u);
    EXPECT_EQ(range.first_col, 3u);
    EXPECT_EQ(range.last_col, 7u);

    SheetRange one;
    // A range holding only cell (0, 0) has every bound at zero, so `present` is what tells it from
    // an untouched range.
    ASSERT_FALSE(one.include("One", 0, 0));
    EXPECT_EQ(std::uint64_t{one.last_row - one.first_row + 1} * (one.last_col - one.first_col + 1),
              1u);

    // Exactly 20,000,000 cells pass; one more column doubles them.
    SheetRange data;
    ASSERT_FALSE(data.include("Data", 0, 0));
    ASSERT_FALSE(data.include("Data", 19'999'999, 0));
    // Rows are passed from 0 but reported from 1, so index 19,999,999 appears as row 20000000. The
    // box grows before it is measured, which is why the message already names column B.
    const auto refused = data.include("Data", 0, 1);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused,
              DataError::message(
                  "sheet 'Data' is too large (cells from row 1 to 20000000, column A to B)"));
    EXPECT_EQ(data.last_col, 1u) << "the refused cell is still taken in";

    // Two full 32-bit extents: the product does not fit 64 bits.
    SheetRange wide;
    ASSERT_FALSE(wide.include("W", 0, 0));
    // Both extents are 2^32, and their product of 2^64 would wrap to 0 in 64 bits and look like an
    // empty area. The check has to catch this before comparing a plain product.
    const auto huge = wide.include("W", 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->text(),
              "sheet 'W' is too large (cells from row 1 to 4294967296, column A to MWLQKWV)");
    EXPECT_EQ(column_letters(0xFFFFFFFFu), "MWLQKWV");
}

TEST(SpreadsheetOtherSheets, SkipsTheSheetReadAndKeepsTwenty) {
    // The sheet read is left out by exact spelling, so "data" stays beside "Data", although
    // choosing a sheet by name ignores case.
    EXPECT_EQ(spreadsheet::other_sheet_names({"Data", "Notes", "data"}, "Data"),
              (std::vector<std::string>{"Notes", "data"}));
    EXPECT_TRUE(spreadsheet::other_sheet_names({"Only"}, "Only").empty());
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("s" + std::to_string(i));
    auto others = spreadsheet::other_sheet_names(thirty, "s0");
    // Leaving out "s0" makes 29 names, and the list is cut after the first 20 in workbook order.
    ASSERT_EQ(others.size(), 20u);
    EXPECT_EQ(others.front(), "s1");
    EXPECT_EQ(others.back(), "s20");
}

TEST(SpreadsheetCellText, EveryKind) {
    // In the of_date rows below, the first flag selects elapsed time instead of a calendar date
    // and the second the 1904 date system. Elapsed hours do not wrap at a day: 1.5 gives
    // "36:00:00".
    const double inf = std::numeric_limits<double>::infinity();
    // Serial 60 is the 29 February 1900 that spreadsheets count but the calendar lacks, so 59 and
    // 60 share a text and 61 is 1 March. Just before midnight, 45000.9999999 rounds up to the next
    // day, while 0.9999999 stays at "23:59:59" because a time alone has no day to carry into.
    // Serials outside the calendar's range, such as -1 or 3,000,000, come out as plain numbers.
    const std::pair<Cell, const char*> cases[] = {
        {Cell::of_int(-5), "-5"},
        {Cell::of_int(0), "0"},
        {Cell::of_float(3.0), "3"},
        {Cell::of_float(2.5), "2.5"},
        {Cell::of_float(0.1), "0.1"},
        {Cell::of_float(-0.0), "0"},
        {Cell::of_float(123456789012345.0), "123456789012345"},
        {Cell::of_float(1e15), "1000000000000000"},
        {Cell::of_float(1.5e-7), "0.00000015"},
        {Cell::of_bool(true), "true"},
        {Cell::of_bool(false), "false"},
        {Cell::of_date(45000.5, false, false), "2023-03-15T12:00:00"},
        {Cell::of_date(45000, false, false), "2023-03-15"},
        {Cell::of_date(0.75, false, false), "18:00:00"},
        {Cell::of_date(0.0, false, false), "00:00:00"},
        {Cell::of_date(0.9999999, false, false), "23:59:59"},
        {Cell::of_date(1, false, false), "1900-01-01"},
        {Cell::of_date(59, false, false), "1900-02-28"},
        {Cell::of_date(60, false, false), "1900-02-28"},
        {Cell::of_date(61, false, false), "1900-03-01"},
        {Cell::of_date(45000.9999999, false, false), "2023-03-16"},
        {Cell::of_date(0, false, true), "1904-01-01"},
        {Cell::of_date(-1, false, false), "-1"},
        {Cell::of_date(3'000'000, false, false), "3000000"},
        {Cell::of_date(inf, false, false), "inf"},
        {Cell::of_date(1.5, true, false), "36:00:00"},
        {Cell::of_date(-0.25, true, false), "-6:00:00"},
        {Cell::of_date(-0.0, true, false), "0:00:00"},
        {Cell::of_date(2e9, true, false), "2000000000"},
        {Cell::of_text(" keep "), " keep "},
        {Cell::of_date_text("2024-02-29"), "2024-02-29"},
        {Cell::of_duration_text("PT1H"), "PT1H"},
        {Cell::error(), ""},
        {Cell::empty(), ""},
    };
    // An error cell and an empty cell have the same text, so the kind is printed to tell failing
    // rows apart.
    for (const auto& [cell, want] : cases)
        EXPECT_EQ(SpreadsheetReader::cell_text(cell), want)
            << static_cast<int>(cell.kind) << " " << cell.number;
}

TEST(SpreadsheetFormats, NumberFormatsThatMarkDates) {
    using spreadsheet::DateKind;
    // A date letter counts only where it formats something. Quoted text, colour and locale
    // brackets, and the character after an underscore are passed over, so the d in "[Red]0.00" and
    // the m in "0.0_m" mark nothing. A bracketed unit such as [h] or [mm] means elapsed time.
    const std::pair<const char*, DateKind> codes[] = {
        {"General", DateKind::None},        {"0.00", DateKind::None},
        {"0.00E+00", DateKind::None},       {"#,##0 \"days\"", DateKind::None},
        {"[Red]0.00", DateKind::None},      {"[$-409]#,##0", DateKind::None},
        {"yyyy-mm-dd", DateKind::DateTime}, {"d/m/yy h:mm", DateKind::DateTime},
        {"hh:mm:ss", DateKind::DateTime},   {"[$-409]mmm yy", DateKind::DateTime},
        {"[h]:mm:ss", DateKind::Duration},  {"[mm]:ss", DateKind::Duration},
        {"0;\"d\"", DateKind::None},        {"0.0_m", DateKind::None},
    };
    for (const auto& [code, want] : codes)
        EXPECT_EQ(spreadsheet::format_code_kind(code), want) << code;
    // Built-in formats are known by number alone, with no code to parse, so their kinds are
    // checked separately.
    EXPECT_EQ(spreadsheet::builtin_format_kind(0), DateKind::None);
    EXPECT_EQ(spreadsheet::builtin_format_kind(14), DateKind::DateTime);
    EXPECT_EQ(spreadsheet::builtin_format_kind(22), DateKind::DateTime);
    EXPECT_EQ(spreadsheet::builtin_format_kind(46), DateKind::Duration);
    EXPECT_EQ(spreadsheet::builtin_format_kind(49), DateKind::None);
}

TEST(SpreadsheetHeaders, BlankHeadersTakeTheirColumnLetters) {
    // The second argument is the column the range starts in. With 1, the blank at position 1 is
    // column 2, "C", and the one at position 3 is column 4, "E". Names that are not blank are
    // trimmed.
    EXPECT_EQ(SpreadsheetReader::header_names({" name ", " ", "x", ""}, 1),
              (std::vector<std::string>{"name", "C", "x", "E"}));
    EXPECT_EQ(SpreadsheetReader::header_names({""}, 0), (std::vector<std::string>{"A"}));
}

TEST(SpreadsheetXlsx, FirstSheetSkipsBlankRowsAndNamesBlankHeaders) {
    const auto book = fixture("two_sheets.xlsx");
    auto names = SpreadsheetReader::sheet_names(book);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"Data", "Notes"}));

    auto t = SpreadsheetReader::read_sheet(book, std::nullopt);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->sheet, "Data");
    // "D" stands for a blank header. It is the third header, so the used range starts in column B:
    // 1 + 2 = 3, which is D.
    EXPECT_EQ(t->headers,
              (std::vector<std::string>{"name", "lon", "D", "lat", "when", "flag", "ratio"}));
    // Every value arrives as text, with dates already formatted and whole ratios written without a
    // decimal point. The blank cell in Lima's row stays as an empty string, so each row keeps the
    // width of the header.
    const Rows want = {
        {"Oslo", "10.75", "memo", "59.91", "2023-03-15", "true", "2"},
        {"Lima", "-77.03", "", "-12.04", "2023-03-15T12:00:00", "false", "2.5"},
        {"Bergen", "5.32", "x", "60.39", "18:00:00", "true", "3"},
    };
    EXPECT_EQ(t->rows, want);
}

TEST(SpreadsheetXlsx, ChoosesTheSheetByName) {
    const auto book = fixture("two_sheets.xlsx");
    // The name is trimmed and compared without regard to case, while the result reports the sheet
    // as the workbook spells it.
    for (const char* name : {"notes", "NOTES", "Notes ", "  Notes"}) {
        auto t = SpreadsheetReader::read_sheet(book, std::string_view(name));
        ASSERT_TRUE(t) << name << ": " << t.error();
        EXPECT_EQ(t->sheet, "Notes");
        EXPECT_EQ(t->headers, (std::vector<std::string>{"memo"}));
        EXPECT_EQ(t->rows, (Rows{{"hello"}}));
    }
    // A name of spaces alone counts as no name and selects the first sheet instead of failing.
    auto blank = SpreadsheetReader::read_sheet(book, std::string_view("  "));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->sheet, "Data");
    // The message quotes the trimmed name and lists the sheets in workbook order. A mere beginning
    // of a name, such as "Note", does not match either.
    auto missing = SpreadsheetReader::read_sheet(book, std::string_view(" Summary "));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no sheet 'Summary' (sheets: Data, Notes)");
    EXPECT_FALSE(SpreadsheetReader::read_sheet(book, std::string_view("Note")));
}

TEST(SpreadsheetXlsx, DatasetTakesTheSheetNameAndWarnsOfOtherSheets) {
    const auto book = fixture("two_sheets.xlsx");
    auto read = SpreadsheetReader::read_dataset(book, "book", std::nullopt, DelimitedOptions{});
    ASSERT_TRUE(read) << read.error();
    // With several sheets the sheet name is appended, so that datasets taken from one workbook can
    // be told apart.
    EXPECT_EQ(read->dataset.name, "book Data");
    ASSERT_FALSE(read->warnings.empty());
    // The notice about other sheets comes last, after whatever warnings the table itself gave, so
    // it is looked up with back().
    EXPECT_EQ(read->warnings.back(),
              "the workbook has more sheets (Notes): add one with \"layer\"");
    EXPECT_EQ(read->dataset.feature_count(), 3u);
    EXPECT_EQ(read->dataset.geometry_type, orvella::geom::GeometryType::Point);
    // Types are looked up by field name, so the test does not depend on where the coordinate
    // columns stood. Ratio becomes Double because of its 2.5, and flag stays Text despite holding
    // only "true" and "false".
    std::map<std::string, FieldType> types;
    for (const auto& f : read->dataset.fields) types[f.name] = f.ty;
    EXPECT_EQ(types.at("ratio"), FieldType::Double);
    EXPECT_EQ(types.at("flag"), FieldType::Text);
    EXPECT_EQ(types.at("name"), FieldType::Text);

    auto notes = SpreadsheetReader::read_dataset(book, "book", std::string_view("notes"),
                                                 DelimitedOptions{});
    ASSERT_TRUE(notes) << notes.error();
    EXPECT_EQ(notes->dataset.name, "book Notes");
    EXPECT_EQ(notes->warnings.back(),
              "the workbook has more sheets (Data): add one with \"layer\"");
}

TEST(SpreadsheetXlsx, OneSheetWorkbookKeepsTheGivenName) {
    auto read = SpreadsheetReader::read_dataset(fixture("durations.xlsx"), "sheet", std::nullopt,
                                                DelimitedOptions{});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->dataset.name, "sheet");
    // Other warnings are allowed here, so each one is searched for the notice instead of expecting
    // an empty list.
    for (const auto& w : read->warnings) EXPECT_EQ(w.find("more sheets"), std::string::npos) << w;
}

TEST(SpreadsheetXlsx, DurationsAndThe1904DateSystem) {
    auto t = SpreadsheetReader::read_sheet(fixture("durations.xlsx"), std::nullopt);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->headers, (std::vector<std::string>{"span", "clock"}));
    // The clock column shows the 1904 system at work: its first day is 1904-01-01, which is serial
    // 0 there. Spans stay as signed hours and take no part in the calendar.
    EXPECT_EQ(t->rows, (Rows{{"36:00:00", "1904-01-01"}, {"-6:00:00", "1904-01-02"}}));
}

TEST(SpreadsheetXlsx, RefusalsOfTheReader) {
    // The huge sheet spans 1,000,000 rows by 26 columns, or 26,000,000 cells, above the 20,000,000
    // that SheetRange accepts.
    const std::pair<const char*, const char*> cases[] = {
        {"blank.xlsx", "sheet 'Empty' is empty"},
        {"huge.xlsx", "sheet 'Big' is too large (cells from row 1 to 1000000, column A to Z)"},
        {"no_sheets.xlsx", "the workbook has no sheets"},
    };
    for (const auto& [file, message] : cases) {
        auto t = SpreadsheetReader::read_sheet(fixture(file), std::nullopt);
        ASSERT_FALSE(t) << file;
        EXPECT_EQ(t.error(), message);
    }
    // Listing the sheets of such a workbook succeeds with an empty list; only reading one fails.
    // Asking for a name gives the failed-lookup message, with nothing after "sheets:".
    auto none = SpreadsheetReader::sheet_names(fixture("no_sheets.xlsx"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    auto named = SpreadsheetReader::read_sheet(fixture("no_sheets.xlsx"), std::string_view("x"));
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error(), "no sheet 'x' (sheets: )");
}

TEST(SpreadsheetOds, RepeatedCellsAndRowsAndOpenDocumentValues) {
    const auto book = fixture("two_tables.ods");
    auto names = SpreadsheetReader::sheet_names(book);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"Alpha", "Beta"}));

    auto alpha = SpreadsheetReader::read_sheet(book, std::nullopt);
    ASSERT_TRUE(alpha) << alpha.error();
    EXPECT_EQ(alpha->headers, (std::vector<std::string>{"id", "value", "day", "ok", "t"}));
    // OpenDocument dates and durations keep the text the file holds, so the time stays
    // "PT12H30M00S" and is not turned into the hour form used for xlsx spans. The same row is
    // expected twice because rows can be repeated by count.
    const std::vector<std::string> row = {"7", "2.5", "2024-02-29", "true", "PT12H30M00S"};
    EXPECT_EQ(alpha->rows, (Rows{row, row}));

    auto beta = SpreadsheetReader::read_sheet(book, std::string_view("beta"));
    ASSERT_TRUE(beta) << beta.error();
    // The two spaces inside "a  b" must survive: trimming touches the ends of a header only.
    EXPECT_EQ(beta->headers, (std::vector<std::string>{"a  b", "B", "C"}));
    EXPECT_EQ(beta->rows, (Rows{{"1", "1", "1"}}));
}

TEST(SpreadsheetXlsb, BinaryRecordsReadLikeXml) {
    auto t = SpreadsheetReader::read_sheet(fixture("cities.xlsb"), std::nullopt);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->sheets, (std::vector<std::string>{"Sheet1"}));
    EXPECT_EQ(t->headers, (std::vector<std::string>{"city", "count", "price", "day", "open"}));
    // The values follow the same text rules as the XML formats, the blank day included. "Zürich"
    // also checks that text outside ASCII arrives as UTF-8.
    EXPECT_EQ(t->rows, (Rows{{"Zürich", "42", "12.34", "2023-03-15", "true"},
                             {"Bern", "3", "0.1", "", "false"}}));
}

TEST(SpreadsheetXlsb, TruncatedRecordsFailWithoutCrashing) {
    auto book = fixture("cities.xlsb");
    auto members = zip::read_members(book, zip::kMaxBudget, [](std::string_view) { return true; });
    ASSERT_TRUE(members) << members.error();
    // Only the worksheet part loses its tail, in the middle of the record stream, while the parts
    // that lead to it stay whole.
    for (auto& m : *members)
        if (m.name == "xl/worksheets/sheet1.bin") m.bytes.resize(m.bytes.size() - 7);
    // The archive is built again from the shortened member, so its sizes and checksums match. The
    // failure must then come from reading the records, not from the zip check.
    auto cut = zip::write_archive(*members);
    ASSERT_TRUE(cut) << cut.error();
    auto t = SpreadsheetReader::read_sheet(*cut, std::nullopt);
    ASSERT_FALSE(t);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the wording open.
    EXPECT_EQ(t.error().rfind("sheet 'Sheet1': ", 0), 0u) << t.error();
}

TEST(SpreadsheetContainer, DamagedPartsAreRefusedBeforeReading) {
    auto book = fixture("two_sheets.xlsx");
    // The checksum field lies 16 bytes into a central-directory header. Inverting one of its bytes
    // guarantees a mismatch, while the compressed data stays untouched.
    const std::size_t h = central_header(book);
    book[h + 16] ^= 0xFF;  // recorded CRC-32 of the first part
    auto check = SpreadsheetReader::check_zip(book);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().rfind("spreadsheet: ", 0), 0u) << check.error();
    EXPECT_NE(check.error().find("checksum mismatch"), std::string::npos) << check.error();
    auto t = SpreadsheetReader::read_sheet(book, std::nullopt);
    ASSERT_FALSE(t);
    // Reading a sheet must give the same message as the check alone, which shows that the
    // container is verified before a workbook part is used.
    EXPECT_EQ(t.error(), check.error());
}

TEST(SpreadsheetContainer, DeclaredSizesPastTheBudgetAreRefused) {
    std::vector<zip::ZipMember> parts = {
        {"xl/worksheets/sheet1.xml", std::vector<std::uint8_t>(4096, 'a')}};
    auto archive = zip::write_archive(parts);
    ASSERT_TRUE(archive) << archive.error();
    auto bytes = *archive;
    // The uncompressed size lies 24 bytes into the central header. Only this number is changed,
    // the part still holds 4096 bytes, so the refusal has to come from the declared size.
    const std::size_t h = central_header(bytes);
    const std::uint32_t huge = 0x7FFFFFFF;  // 2 GiB declared
    std::memcpy(bytes.data() + h + 24, &huge, 4);
    auto check = SpreadsheetReader::check_zip(bytes);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "spreadsheet: xl/worksheets/sheet1.xml is too large");
}

TEST(SpreadsheetContainer, OlderBinaryWorkbooksSkipTheZipCheck) {
    // The compound-file signature of .xls workbooks; the body is not a workbook.
    const auto xls =
        bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
    // Input that does not look like a zip archive passes the check, and telling what it is falls
    // to the reader. "PK\x03" is one byte short of a full local-header signature, so it passes as
    // well.
    EXPECT_TRUE(SpreadsheetReader::check_zip(xls));
    EXPECT_TRUE(SpreadsheetReader::check_zip(bytes_of("PK\x03")));
    auto t = SpreadsheetReader::read_sheet(xls, std::nullopt);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().rfind("spreadsheet: ", 0), 0u) << t.error();
    // A zip that is no workbook at all fails in the workbook reader, not the check.
    auto other = zip::write_archive({{"readme.txt", bytes_of("hi")}});
    ASSERT_TRUE(other);
    EXPECT_TRUE(SpreadsheetReader::check_zip(*other));
    auto no_book = SpreadsheetReader::read_sheet(*other, std::nullopt);
    ASSERT_FALSE(no_book);
    EXPECT_EQ(no_book.error(), "spreadsheet: the workbook part is missing");
}

namespace {

// The workbook has exactly one shared string, "only", at index 0. Tests rely on that: index 0
// resolves, and any higher index must fail.
std::vector<std::uint8_t> xlsx_with_sheet(const std::string& sheet_xml) {
    return orvella::tests::workbook_xlsx(bytes_of(sheet_xml), "<sst><si><t>only</t></si></sst>");
}

using orvella::tests::ods_with_content;

}  // namespace

TEST(SpreadsheetHostile, DamagedSheetsFailWithTheSheetName) {
    // Rows count from 1, so 0 is out of range, and a reference needs its letters before its
    // digits. The last case names two corners of a 1,048,576 by 16,384 grid: two cells, but an
    // area of over 17 billion.
    const std::pair<std::string, std::string> cases[] = {
        {"<worksheet><sheetData><row><c t=\"s\"><v>7</v></c></row></sheetData></worksheet>",
         "sheet 'S': shared string 7 does not exist"},
        {"<worksheet><sheetData><row><c r=\"1A\"><v>1</v></c></row></sheetData></worksheet>",
         "sheet 'S': bad cell reference 1A"},
        {"<worksheet><sheetData><row r=\"0\"/></sheetData></worksheet>",
         "sheet 'S': bad row number 0"},
        {"<worksheet><sheetData><row><c><v>1x</v></c></row></sheetData></worksheet>",
         "sheet 'S': bad number 1x"},
        // Cells far apart are refused before any table is built.
        {"<worksheet><sheetData><row><c r=\"A1\"><v>1</v></c><c "
         "r=\"XFD1048576\"><v>1</v></c></row></sheetData>"
         "</worksheet>",
         "sheet 'S' is too large (cells from row 1 to 1048576, column A to XFD)"},
    };
    for (const auto& [xml, message] : cases) {
        auto t = SpreadsheetReader::read_sheet(xlsx_with_sheet(xml), std::nullopt);
        ASSERT_FALSE(t) << xml;
        EXPECT_EQ(t.error(), message);
    }
    // An empty sheet would be reported as "sheet 'S' is empty", without the colon, so the prefix
    // checked below shows that the document type itself was refused.
    auto doctype = SpreadsheetReader::read_sheet(
        xlsx_with_sheet("<!DOCTYPE w [<!ENTITY a \"aaaa\">]><worksheet><sheetData/></worksheet>"),
        std::nullopt);
    ASSERT_FALSE(doctype);
    EXPECT_EQ(doctype.error().rfind("sheet 'S': ", 0), 0u) << doctype.error();

    // Cells without a reference follow the one before; a repeated reference keeps the later cell.
    auto t = SpreadsheetReader::read_sheet(
        xlsx_with_sheet(
            "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c "
            "t=\"inlineStr\"><is><t>b</t></is></c>"
            "</row><row><c><v>1</v></c><c r=\"A2\"><v>3</v></c></row></sheetData></worksheet>"),
        std::nullopt);
    ASSERT_TRUE(t) << t.error();
    // The first row has no references and fills A1 and B1. The second row starts with an
    // unreferenced cell at A2 holding 1, which the explicit A2 then replaces with 3. B2 was never
    // given and reads as empty.
    EXPECT_EQ(t->headers, (std::vector<std::string>{"only", "b"}));
    EXPECT_EQ(t->rows, (Rows{{"3", ""}}));
}

TEST(SpreadsheetHostile, OdsRepeatsAreBoundedBeforeExpansion) {
    auto wide = ods_with_content(
        "<table:table table:name=\"W\"><table:table-row><table:table-cell "
        "table:number-columns-repeated=\"1000\" "
        "office:value-type=\"float\" office:value=\"1\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"100000\"><table:table-cell "
        "office:value-type=\"float\" "
        "office:value=\"2\"/></table:table-row></table:table>");
    // The first row makes the sheet 1000 columns wide, and "ALL" is column 1000. Together with
    // 100,001 rows the area passes 100 million cells, though only 101,000 cells hold a value.
    auto t = SpreadsheetReader::read_sheet(wide, std::nullopt);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "sheet 'W' is too large (cells from row 1 to 100001, column A to ALL)");

    auto endless = ods_with_content(
        "<table:table table:name=\"E\"><table:table-row><table:table-cell "
        "table:number-columns-repeated=\"5000000000\" office:value-type=\"string\">"
        "<text:p>x</text:p></table:table-cell></table:table-row></table:table>");
    // Five billion repeats do not fit 32 bits, so the count must be handled in a wider type. The
    // check stops before the last column's letters.
    auto e = SpreadsheetReader::read_sheet(endless, std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("sheet 'E' is too large (cells from row 1 to 1, column A to ", 0), 0u)
        << e.error();
}

TEST(SpreadsheetXls, OlderBinaryWorkbookReadsThroughTheCompoundFile) {
    const auto book = fixture("plain.xls");
    auto names = SpreadsheetReader::sheet_names(book);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"Main"}));
    // Choosing by name ignores case here too, as it does for xlsx.
    auto t = SpreadsheetReader::read_sheet(book, std::string_view("MAIN"));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->headers, (std::vector<std::string>{"name", "value", "day"}));
    EXPECT_EQ(t->rows, (Rows{{"Quito", "7", "2023-03-15"}}));
    auto read = SpreadsheetReader::read_dataset(book, "plain", std::nullopt, DelimitedOptions{});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->dataset.name, "plain");
    ASSERT_EQ(read->dataset.fields.size(), 3u);
    // The value 7 is written without a decimal point, so the column is typed as Integer.
    EXPECT_EQ(read->dataset.fields[1].ty, FieldType::Integer);

    // Cut short, the compound file no longer opens.
    const std::vector<std::uint8_t> cut(book.begin(), book.begin() + 1200);
    // The first 1200 bytes still carry the compound-file signature, so the cut copy goes to the
    // .xls reader and fails there.
    auto broken = SpreadsheetReader::read_sheet(cut, std::nullopt);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().rfind("spreadsheet: ", 0), 0u) << broken.error();
}

TEST(SpreadsheetXls, ALibraryFaultOnADamagedFileIsAnErrorNotACrash) {
    // This file makes the compound-file library write outside a buffer while
    // opening; the reading runs apart from this process.
    auto t = SpreadsheetReader::read_sheet(fixture("damaged.xls"), std::nullopt);
    ASSERT_FALSE(t);
    // Only the prefix is pinned, since the words after it depend on how the separate reading
    // ended.
    EXPECT_EQ(t.error().rfind("spreadsheet: ", 0), 0u) << t.error();
    // The process goes on reading other workbooks.
    EXPECT_TRUE(SpreadsheetReader::read_sheet(fixture("plain.xls"), std::nullopt));
}

namespace {

using orvella::tests::workbook_part;

// The low byte goes first, as the binary workbook records below store their numbers.
void workbook_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A count of UTF-16 units and the units of an ASCII text.
void workbook_wide(std::vector<std::uint8_t>& out, std::string_view s) {
    // The count is in UTF-16 units, not bytes. Adding a zero high byte to each character is
    // correct only for ASCII, which is all the callers pass.
    workbook_u32(out, static_cast<std::uint32_t>(s.size()));
    for (char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
}

// An xlsb workbook whose sheet 'S' has one cell in column A of each of
// `rows` rows, each naming the only shared string: `length` times `letter`.
std::vector<std::uint8_t> workbook_xlsb_sharing(char letter, std::uint32_t length,
                                                std::uint32_t rows) {
    std::vector<std::uint8_t> book, strings, sheet, body;
    // The relationship id written here must match the one in the .rels part below, or the sheet
    // named "S" leads to no worksheet part.
    workbook_u32(body, 0);
    workbook_u32(body, 1);
    workbook_wide(body, "rId1");
    workbook_wide(body, "S");
    spreadsheet::append_xlsb_record(book, 156, body);
    // assign replaces the previous record's content with a single zero byte, so the buffer can be
    // used again.
    body.assign(1, 0);
    workbook_u32(body, length);
    const char unit[2] = {letter, 0};
    // The two-byte unit is repeated `length` times. The view is given its size because the unit
    // contains a zero byte, where a C string would end.
    const auto units = workbook_part("", std::string_view(unit, 2), length, "");
    body.insert(body.end(), units.begin(), units.end());
    spreadsheet::append_xlsb_record(strings, 19, body);
    // A row record has to come before its cell, since the cell record carries only a column. The
    // buffer is cleared before each record so that nothing of the last one is left in it.
    for (std::uint32_t r = 0; r < rows; ++r) {
        body.clear();
        workbook_u32(body, r);
        spreadsheet::append_xlsb_record(sheet, 0, body);
        body.clear();
        workbook_u32(body, 0);  // column
        workbook_u32(body, 0);  // style
        workbook_u32(body, 0);  // shared string
        spreadsheet::append_xlsb_record(sheet, 7, body);
    }
    auto archive = zip::write_archive(
        {{"xl/workbook.bin", book},
         {"xl/_rels/workbook.bin.rels",
          bytes_of("<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.bin\"/>"
                   "<Relationship Id=\"rId2\" Target=\"sharedStrings.bin\"/></Relationships>")},
         {"xl/sharedStrings.bin", strings},
         {"xl/worksheets/sheet1.bin", sheet}});
    EXPECT_TRUE(archive);
    // If the archive could not be written, the result is empty, and the helper that checks the
    // refusal stops on it at once.
    return archive ? *archive : std::vector<std::uint8_t>{};
}

// An xlsx workbook like xlsx_with_sheet, with its own shared strings. The
// parts are moved, not copied, into the list: a sheet may be large.
using orvella::tests::workbook_xlsx;

// Each workbook must fail with the copied-text limit of its own size.
void workbook_expect_copied_text_refused(const std::vector<std::uint8_t>& book,
                                         const std::string& sheet) {
    ASSERT_FALSE(book.empty());
    // The book must stay under one mebibyte, so the refusal concerns text made while reading and
    // not a file that is large itself.
    EXPECT_LT(book.size(), std::size_t{1} << 20) << sheet;
    auto t = SpreadsheetReader::read_sheet(book, std::nullopt);
    ASSERT_FALSE(t) << sheet;
    // The expected limit comes from a budget built for the same file size, so the test follows the
    // rule without repeating its numbers.
    EXPECT_EQ(t.error(), "sheet '" + sheet + "': " + CopiedTextBudget(book.size()).error());
}

}  // namespace

TEST(SpreadsheetHostile, RepeatedTextIsCountedBeforeItIsCopied) {
    // One megabyte of text in 100 × 100 repeated cells of a file of a
    // kilobyte and a half: ten gigabytes once expanded.
    const std::string mib(std::size_t{1} << 20, 'x');
    workbook_expect_copied_text_refused(
        ods_with_content(
            "<table:table table:name=\"T\"><table:table-row table:number-rows-repeated=\"100\">"
            "<table:table-cell table:number-columns-repeated=\"100\" office:value-type=\"string\" "
            "office:string-value=\"" +
            mib + "\"/></table:table-row></table:table>"),
        "T");

    // One 10 MiB shared string named by 40 cells, in both package formats.
    const std::string ten_mib(std::size_t{10} << 20, 'y');
    std::string sheet = "<worksheet><sheetData>";
    // Forty cells of 10 MiB each would copy 400 MiB from a string the workbook stores once. The
    // xlsb variant names the same amount of text through binary records.
    for (int r = 1; r <= 40; ++r)
        sheet += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c></row>";
    sheet += "</sheetData></worksheet>";
    workbook_expect_copied_text_refused(
        workbook_xlsx(bytes_of(sheet), "<sst><si><t>" + ten_mib + "</t></si></sst>"), "S");
    workbook_expect_copied_text_refused(workbook_xlsb_sharing('y', 10u << 20, 40), "S");
}

TEST(SpreadsheetHostile, SpacesAskedForByCountAreCountedAsMadeText) {
    // A few bytes each asking for a thousand spaces.
    const auto spaces = workbook_part("", "<text:s text:c=\"1000\"/>", 300'000, "");
    // 300,000 elements of 1000 spaces make 300 million characters in a single cell. Counting the
    // characters read from the XML would miss them, so the budget must be charged for the spaces
    // made.
    workbook_expect_copied_text_refused(
        ods_with_content("<table:table table:name=\"P\"><table:table-row><table:table-cell "
                         "office:value-type=\"string\"><text:p>" +
                         std::string(spaces.begin(), spaces.end()) +
                         "</text:p></table:table-cell></table:table-row></table:table>"),
        "P");
}

// One million cells of 309 digits come to 309 million characters, from values of five characters
// each. The budget has to count the text written, not the text read.
TEST(SpreadsheetHostile, NumbersSpelledOutFarPastTheirDigitsAreCountedAsMadeText) {
    // "1e308" is written as 309 digits.
    workbook_expect_copied_text_refused(
        workbook_xlsx(workbook_part("<worksheet><sheetData><row>", "<c><v>1e308</v></c>", 1'000'000,
                                    "</row></sheetData></worksheet>"),
                      "<sst/>"),
        "S");
}

TEST(SpreadsheetHostile, UsedAreaIsBoundedByTheWorkbooksBytes) {
    // 20,000 rows × 1,000 numbers from a few hundred bytes: within the area
    // limit of every sheet, far past what so small a file may ask for.
    const auto numbers = ods_with_content(
        "<table:table table:name=\"N\"><table:table-row table:number-rows-repeated=\"20000\">"
        "<table:table-cell table:number-columns-repeated=\"1000\" office:value-type=\"float\" "
        "office:value=\"1\"/>"
        "</table:table-row></table:table>");
    ASSERT_LT(numbers.size(), 1000u);
    // 20,000 times 1000 is exactly 20,000,000, which SheetRange still accepts, so the limit tied
    // to the file's size must be the one that refuses.
    auto n = SpreadsheetReader::read_sheet(numbers, std::nullopt);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "sheet 'N': " + *table_cells_error(20000, 1000, numbers.size()));

    // Two cells 8 columns and 1,048,577 rows apart.
    const auto corners = workbook_xlsx(
        bytes_of("<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                 "<row r=\"1048577\"><c r=\"H1048577\"><v>1</v></c></row></sheetData></worksheet>"),
        "<sst/>");
    // Columns A to H over 1,048,577 rows span 8,388,616 cells. That is within SheetRange's limit,
    // so here too the file size decides, and it is the area that counts, not the two cells given.
    auto c = SpreadsheetReader::read_sheet(corners, std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "sheet 'S': " + *table_cells_error(1048577, 8, corners.size()));
}

TEST(SpreadsheetHostile, CellsGivenAgainAtOnePlaceCountTowardsTheLimit) {
    // The smallest count past the limit of a small file, every cell at A1.
    const std::uint64_t limit = table_cell_limit(0);
    // Asking for the limit of an input of zero bytes gives the minimum that every file is granted.
    // One cell more than that is the first count to be refused.
    const auto book =
        workbook_xlsx(workbook_part("<worksheet><sheetData><row>", "<c r=\"A1\"><v>1</v></c>",
                                    limit + 1, "</row></sheetData></worksheet>"),
                      "<sst/>");
    // The limit grows with one cell per byte, so the file must be smaller than the minimum for the
    // minimum to apply. The used area is one cell, which leaves the number of listed cells as the
    // only cause.
    ASSERT_LT(book.size(), limit);
    auto t = SpreadsheetReader::read_sheet(book, std::nullopt);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "sheet 'S': the sheet lists " + std::to_string(limit + 1) +
                             " cells, more than the table cell limit of " + std::to_string(limit) +
                             " cells for this input (one cell per byte of it, at least " +
                             std::to_string(limit) +
                             "; a cell given again at the same place counts again)");
}

TEST(SpreadsheetHostile, PartsReadAsTreesHaveASmallNodeLimit) {
    // Two million empty elements inflate from a few kilobytes; a tree of ten
    // times as many would take gigabytes.
    const auto book =
        workbook_xlsx(bytes_of("<worksheet><sheetData><row r=\"1\"><c "
                               "r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"),
                      "<sst/>", workbook_part("<styleSheet>", "<x/>", 2'000'000, "</styleSheet>"));
    // The sheet itself is valid and holds one cell, so the failure can come only from the styles
    // part. The message names the sheet first and then that part.
    ASSERT_LT(book.size(), std::size_t{1} << 20);
    auto t = SpreadsheetReader::read_sheet(book, std::nullopt);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "sheet 'S': styles: nodes limit reached");
}

TEST(SpreadsheetCells, BlocksAndCellsAreBoundedAsAWholeBeforeStoring) {
    const std::uint64_t limit = table_cell_limit(0);
    // The second argument is the input size in bytes, and 100 is small enough for the minimum
    // limit to apply.
    spreadsheet::SheetCells cells("S", 100);
    // A block exactly at the limit is stored as one entry...
    ASSERT_TRUE(cells.add_block(0, 0, limit / 1024, 1024, Cell::of_int(1)));
    // ...and any cell more, even at a place already used, is past it.
    auto again = cells.add(0, 0, Cell::of_int(2));
    ASSERT_FALSE(again);
    // Expecting limit + 1 here relies on the limit being a multiple of 1024, since limit / 1024 is
    // an integer division and the block has to fill it exactly.
    EXPECT_NE(again.error().find("the sheet lists " + std::to_string(limit + 1) + " cells"),
              std::string::npos)
        << again.error();
    // The flag is for refusals by the sheet range. Running past the listed-cell limit leaves it
    // unset.
    EXPECT_FALSE(cells.guard_failed);

    spreadsheet::SheetCells wide("W", 100);
    // Two rows of limit / 2 + 1 cells are just past the limit. The message comes without the
    // sheet's name, which the reader puts in front, as the tests of whole workbooks show.
    auto area = wide.add_block(0, 0, 2, limit / 2 + 1, Cell::of_int(1));
    ASSERT_FALSE(area);
    EXPECT_EQ(area.error(), *table_cells_error(2, limit / 2 + 1, 100));

    spreadsheet::SheetCells far("F", 100);
    auto guard = far.add_block(0, 0, 1, std::uint64_t{1} << 32, Cell::of_int(1));
    ASSERT_FALSE(guard);
    // This refusal comes from the range, whose message already names the sheet, and the flag marks
    // that difference.
    EXPECT_TRUE(far.guard_failed);
    EXPECT_EQ(guard.error().rfind("sheet 'F' is too large", 0), 0u) << guard.error();
    // Starting at row 1, a block of 2^32 rows ends at index 2^32, which 32 bits cannot hold.
    // Narrowed, it would wrap to 0 and seem to fit.
    EXPECT_FALSE(far.add_block(1, 1, std::uint64_t{1} << 32, 1, Cell::of_int(1)));
}

TEST(SpreadsheetCells, LaterCellsWinInTheOrderGiven) {
    // push starts a new string and append extends the latest one, so a text may arrive in pieces:
    // index 1 is joined from two.
    spreadsheet::SharedStrings strings;
    strings.push();
    strings.append("short");
    strings.push();
    strings.append("a shared text longer than ");
    strings.append("a string object holds");
    ASSERT_EQ(strings.size(), 2u);
    const std::string long_text = "a shared text longer than a string object holds";
    EXPECT_EQ(strings.at(1), long_text);

    spreadsheet::SheetCells cells("S", 100);
    // The strings are handed over before cells refer to them by index: 0 is "short" and 1 the long
    // text. The local object is moved from here and not used again.
    cells.share(std::move(strings));
    ASSERT_TRUE(cells.add(2, 5, Cell::of_text("a")));
    ASSERT_TRUE(cells.add_block(2, 5, 2, 2, Cell::of_text("b")));
    // Right after a block, a cell at a place of the one before it is not
    // folded into that cell: it must still win over the block.
    ASSERT_TRUE(cells.add(2, 5, Cell::of_text("c")));
    // Three cells in a row at one place replace each other across kinds: a number, a boolean and
    // then a shared string, which stays.
    ASSERT_TRUE(cells.add(3, 6, Cell::of_float(2.5)));
    ASSERT_TRUE(cells.add(3, 6, Cell::of_bool(true)));
    ASSERT_TRUE(cells.add_shared(3, 6, 1));
    ASSERT_TRUE(cells.add_shared(5, 5, 1));
    ASSERT_TRUE(cells.add(5, 5, Cell::of_date(45000, false, false)));
    ASSERT_TRUE(cells.add_shared(5, 6, 0));
    ASSERT_TRUE(cells.add_shared(4, 6, 1));
    // Row 4 is added after cells of row 5, so the finished order must come from the positions and
    // not from the order of the calls.
    ASSERT_TRUE(cells.add(4, 5, Cell::error()));
    ASSERT_TRUE(cells.range().present);
    const SheetRange area = cells.range();
    EXPECT_EQ(area.first_row, 2u);
    EXPECT_EQ(area.last_row, 5u);
    EXPECT_EQ(area.first_col, 5u);
    EXPECT_EQ(area.last_col, 6u);
    // The block gave "b" to rows 2 and 3 in columns 5 and 6. (2, 5) was then replaced by "c" and
    // (3, 6) by the long text, which leaves "b" at (2, 6) and (3, 5). The error cell at (4, 5)
    // reads as empty, and the date wins over the shared text at (5, 5).
    EXPECT_EQ(cells.take_rows(),
              (Rows{{"c", "b"}, {"b", long_text}, {"", long_text}, {"2023-03-15", "short"}}));

    spreadsheet::SheetCells none("N", 100);
    EXPECT_TRUE(none.take_rows().empty());
}

TEST(SpreadsheetContainer, BytesThatAreNoWorkbookSaySo) {
    const std::string plain =
        "spreadsheet: not a workbook (neither a zip archive nor an Excel 97-2003 file)";
    for (const auto& bytes :
         {bytes_of("hello, no workbook here\n"), bytes_of(""), bytes_of("PK\x03")}) {
        // Plain text, no bytes at all and a cut zip signature must give the same message, both for
        // reading a sheet and for listing the names.
        auto t = SpreadsheetReader::read_sheet(bytes, std::nullopt);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), plain);
        auto names = SpreadsheetReader::sheet_names(bytes);
        ASSERT_FALSE(names);
        EXPECT_EQ(names.error(), plain);
    }
    // A compound file that is no workbook: the reader's status in words.
    const auto xls =
        bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'));
    auto t = SpreadsheetReader::read_sheet(xls, std::nullopt);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().rfind("spreadsheet: not a readable Excel 97-2003 workbook (", 0), 0u)
        << t.error();
    // The failure should be described in words, so the message may not contain a bare negative
    // status code.
    EXPECT_EQ(t.error().find("error -"), std::string::npos) << t.error();
}

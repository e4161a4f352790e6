// dBase tables read a row at a time: the header and descriptor checks, column
// names in the table's code page, cells by type letter, and files written by
// GDAL's ogr2ogr read to the values GDAL itself reads back.
#include "data/shp/dbf.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/shp/shp_set_builder.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella::data::dbf {
namespace dbf_table_test {

using codepage::DosCodePage;
using codepage::Encoding;
using shp::ShpEncoding;
using Bytes = std::vector<std::uint8_t>;
using orvella::tests::TempDir;

using orvella::tests::shp_sets::Column;

// A .dbf header and descriptors without rows; `terminator` ends the
// descriptors with 0x0D. Header and record lengths are the honest ones unless
// given.
Bytes dbf_header(const std::vector<Column>& cols, bool terminator = true, int header_length = -1,
                 int record_length = -1, std::uint32_t records = 0, std::uint8_t language = 0) {
    // The row list is empty, so `records` is only a number written into the header: a table can
    // claim 7 rows and hold none. A length of -1 asks the builder for the honest value.
    return orvella::tests::shp_sets::dbf_bytes(
        cols, {}, language, {terminator, header_length, record_length, records, false});
}

// A column's kind comes from its letter together with its width and decimals. An N column of width
// 18 without decimals is Integer, since 18 digits always fit in 64 signed bits; at width 19 they
// may not, so it turns Double, as does an N with decimals. F is Double even without decimals, and
// D is Text because its cells become ISO date strings.
TEST(DbfLayoutRead, FieldsOffsetsAndKinds) {
    const std::vector<Column> cols = {
        {"NAME", 'C', 10}, {"N18", 'N', 18}, {"N19", 'N', 19}, {"NDEC", 'n', 10, 2},
        {"F", 'F', 8},     {"I", 'I', 4},    {"L", 'L', 1},    {"D", 'D', 8},
        {"O", 'O', 8},     {"Y", 'Y', 8},    {"M", 'M', 10},   {"T", 't', 8},
    };
    // Seven rows are claimed and none follow, yet the layout is still accepted: it is read from
    // the header and descriptors, and the row count is passed on as stored.
    const Bytes b = dbf_header(cols, true, -1, -1, 7, 0x57);
    const auto layout = layout_from_bytes(b);
    ASSERT_TRUE(layout) << layout.error().to_text();
    EXPECT_EQ(layout->record_count, 7u);
    // 32 bytes of fixed header, 32 for each of the twelve descriptors and one for the 0x0D
    // terminator, 417 in all.
    EXPECT_EQ(layout->header_length, 32 + 32 * 12 + 1);
    // The leading 1 is the deletion flag that opens each dBase row; with the twelve widths the row
    // comes to 113 bytes.
    EXPECT_EQ(layout->record_length, 1 + 10 + 18 + 19 + 10 + 8 + 4 + 1 + 8 + 8 + 8 + 10 + 8);
    EXPECT_EQ(layout->language_driver, 0x57);
    ASSERT_EQ(layout->fields.size(), 12u);
    const FieldType kinds[] = {FieldType::Text,    FieldType::Integer, FieldType::Double,
                               FieldType::Double,  FieldType::Double,  FieldType::Integer,
                               FieldType::Boolean, FieldType::Text,    FieldType::Double,
                               FieldType::Double,  FieldType::Text,    FieldType::Text};
    // Offsets count from the first byte after the deletion flag, so the first column sits at 0,
    // N18 at 10, N19 at 28 and NDEC at 47. Code that cuts cells from a whole row has to add the
    // flag byte itself.
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        EXPECT_EQ(layout->fields[i].kind, kinds[i]) << cols[i].name;
        EXPECT_EQ(layout->fields[i].offset, offset) << cols[i].name;
        EXPECT_EQ(layout->fields[i].width, cols[i].width);
        offset += cols[i].width;
    }
    // The descriptor says 'n', and the last one 't': letters are folded to upper case on reading,
    // so later code can compare against capitals alone.
    EXPECT_EQ(layout->fields[3].letter, 'N');
    EXPECT_EQ(layout->fields[3].decimals, 2);
    EXPECT_EQ(layout->fields[11].letter, 'T');
}

TEST(DbfLayoutRead, TerminatorEndAndErrors) {
    const std::vector<Column> three = {{"A", 'C', 5}, {"B", 'C', 5}, {"C", 'C', 5}};
    // The header claims room for three descriptors but 0x0D follows the first.
    Bytes early = dbf_header({three[0]}, true, 32 + 3 * 32 + 1, 16);
    // One descriptor and its terminator take 65 bytes; 64 blanks bring the buffer to the 129 bytes
    // the header claims. The blanks lie where two more descriptors would be, so a reader that went
    // by the header length and ignored 0x0D would report three fields.
    early.resize(early.size() + 64, 0x20);
    auto l = layout_from_bytes(early);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->fields.size(), 1u);
    // The file ends exactly after two descriptors: the list ends there.
    Bytes ended = dbf_header({three[0], three[1]}, false, 32 + 3 * 32 + 1, 16);
    // The buffer stops at 96 bytes, 32 + 2 * 32, although the header claims 129. An end that falls
    // on a descriptor boundary counts as the end of the list, unlike the cut inside a descriptor
    // further down.
    l = layout_from_bytes(ended);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->fields.size(), 2u);

    // Folds success and failure into one string, so that accepted and rejected headers can share a
    // table.
    const auto message = [](const Bytes& b) {
        const auto r = layout_from_bytes(b);
        return r ? std::string("ok") : r.error().to_text();
    };
    Bytes cut_descriptor = dbf_header(three, false);
    // Leaves 74 bytes: the header, one whole descriptor and 10 bytes of the second. A partly
    // present descriptor is an error, not a shorter list.
    cut_descriptor.resize(32 + 32 + 10);
    // The limits are tested from both sides where possible. 31 bytes is one short of the fixed
    // header. A table without any column, or with a record length of 0, is damaged. Two columns of
    // width 5 need 1 + 5 + 5 = 11 bytes with the deletion flag, so a record length of 10 is
    // refused and 11 just passes.
    const std::pair<Bytes, std::string> cases[] = {
        {Bytes(31, 0), "Shapefile: the .dbf header is cut short"},
        {cut_descriptor, "Shapefile: the .dbf header is cut short"},
        {dbf_header({}, false, 32, 1), "Shapefile: the .dbf header is damaged"},
        {dbf_header(three, true, -1, 0), "Shapefile: the .dbf header is damaged"},
        {dbf_header({{"A", 'C', 5}, {"B", 'C', 5}}, true, -1, 10),
         "Shapefile: the .dbf's fields are wider than its rows"},
        {dbf_header({{"A", 'C', 5}, {"B", 'C', 5}}, true, -1, 11), "ok"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(message(bytes), want);
}

TEST(DbfLayoutRead, FromAFileAndItsNames) {
    TempDir dir;
    // "Größe" in code page 437, a name padded with blanks, one of all 11 bytes.
    const Bytes header = dbf_header({{"Gr\x94\xE1"
                                      "e",
                                      'C', 4},
                                     {" pad ", 'N', 3},
                                     {"ELEVENBYTES", 'L', 1}});
    // Written to disk because `read_layout` and `read_field_names` take a path and open the file
    // on their own; the `_from_bytes` forms below get the same header directly.
    const auto path = dir.put("t.dbf", std::string(header.begin(), header.end()));
    const auto layout = read_layout(path);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->fields.size(), 3u);
    // In code page 437, 0x94 is ö and 0xE1 is ß. The name slot is 11 bytes wide, so ELEVENBYTES
    // leaves no room for a closing NUL and must end at the slot's edge.
    const auto names = read_field_names(path, 3, ShpEncoding::of(DosCodePage::Cp437));
    ASSERT_TRUE(names);
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: unsplit, \x9F and e would form one oversized escape.
    EXPECT_EQ(*names, (std::vector<std::string>{"Gr\xC3\xB6\xC3\x9F"
                                                "e",
                                                "pad", "ELEVENBYTES"}));
    // As UTF-8 the same bytes are malformed: replaced, not lost.
    const auto raw = field_names_from_bytes(header, 1, ShpEncoding::none());
    // Each of the two bad bytes gives its own U+FFFD, and the plain letters around them survive.
    ASSERT_TRUE(raw);
    EXPECT_EQ((*raw)[0],
              "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
              "e");
    // Shift_JIS bytes that do not decode fall back to UTF-8.
    const Bytes utf8_name = dbf_header({{"\xC3\xA9t\xE9", 'C', 1}});
    // 0xC3 and 0xA9 are valid one-byte katakana in Shift_JIS, but the final 0xE9 is a lead byte
    // with nothing after it. That one failure sends the whole name to UTF-8, where the first two
    // bytes read as é and only the last is replaced.
    const auto fallback = field_names_from_bytes(utf8_name, 1, ShpEncoding::of(Encoding::ShiftJis));
    ASSERT_TRUE(fallback);
    EXPECT_EQ((*fallback)[0], "\xC3\xA9t\xEF\xBF\xBD");

    // Nine names would need 32 + 9 * 32 = 320 bytes and the file has 129. The answer is an Io
    // error, not the three names that are there.
    const auto too_many = read_field_names(path, 9, ShpEncoding::none());
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind(), DataError::Kind::Io);
    const auto missing = read_layout(dir.dir / "none.dbf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), DataError::Kind::Io);
}

// Builds a binary cell, low byte first, whatever the byte order of the host. An `n` below the
// type's size gives a deliberately short cell; above 8 the shift would be undefined.
Bytes le_bytes(std::uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

// A literal passed here ends at its first NUL on the way into `string_view`, so cells with a NUL
// inside are spelled out as `Bytes` instead.
Bytes text_bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The offset stays 0 because `parse_value` is handed a cell that is already cut out; only
// `row_values` has to locate one.
DbfField field(char letter, FieldType kind, std::uint64_t width = 10) {
    return {0, width, letter, kind, 0};
}

TEST(DbfCell, ValuesByLetter) {
    const ShpEncoding latin = ShpEncoding::of(Encoding::Windows1252);
    const DbfField n_int = field('N', FieldType::Integer, 18);
    // The same letter N with kind Double: "5" is then expected as the real 5.0, where the Integer
    // column gives an integer for "3.0".
    const DbfField n_dbl = field('N', FieldType::Double, 19);
    const DbfField f_dbl = field('F', FieldType::Double);
    // After leading blanks the first eight characters must be digits, and what follows them is
    // ignored. "2024-3-7" has eight characters but not eight digits, "240307" is too short, and
    // all zeros stand for no date.
    const DbfField date = field('D', FieldType::Text, 8);
    const DbfField logical = field('L', FieldType::Boolean, 1);
    // Kind Text alone doesn't make a cell readable as text: M, B, G, P, T and @ also carry it, yet
    // give null whatever they hold, while the unlisted letter X is read like C.
    const DbfField text = field('C', FieldType::Text);
    struct Case {
        DbfField f;
        Bytes cell;
        Value want;
    };
    const double pi = 3.25;
    // In an Integer column plain digits are taken as they are, and 20 digits, too many for 64
    // bits, become a real. Text with a point or exponent becomes an integer only when it is whole
    // and below 9e15 in size: "1e3" gives 1000, "9.0e15" stays real. Below that limit, which lies
    // under 2^53, a double holds every whole number exactly. Infinity, NaN, overflow such as
    // "1e400" and trailing letters give null, and so does a binary cell shorter than its type.
    const Case cases[] = {
        {n_int, text_bytes("12345678901234567"), Value::integer(12345678901234567)},
        {n_int, text_bytes("  -42 "), Value::integer(-42)},
        {n_int, text_bytes("+7"), Value::integer(7)},
        {n_int, text_bytes("3.0"), Value::integer(3)},
        {n_int, text_bytes("3.5"), Value::real(3.5)},
        {n_int, text_bytes("1e3"), Value::integer(1000)},
        {n_int, text_bytes("9000000000000000"), Value::integer(9'000'000'000'000'000)},
        {n_int, text_bytes("9.0e15"), Value::real(9e15)},
        {n_int, text_bytes("-8999999999999999.0"), Value::integer(-8'999'999'999'999'999)},
        {n_int, text_bytes("99999999999999999999"), Value::real(1e20)},
        {n_int, text_bytes("**********"), Value::null()},
        {n_int, text_bytes("          "), Value::null()},
        {n_int, text_bytes("12abc"), Value::null()},
        {n_int, text_bytes("inf"), Value::null()},
        {n_int, text_bytes("1e400"), Value::null()},
        {n_dbl, text_bytes("  12.50"), Value::real(12.5)},
        {n_dbl, text_bytes("5"), Value::real(5.0)},
        {n_dbl, text_bytes("***"), Value::null()},
        {n_dbl, text_bytes("nan"), Value::null()},
        {f_dbl, text_bytes("-1.5E+02"), Value::real(-150.0)},
        {f_dbl, Bytes{'4', '2', 0, '9'}, Value::real(42.0)},  // cut at the NUL
        {date, text_bytes("20240307"), Value::text("2024-03-07")},
        {date, text_bytes(" 20240307xyz"), Value::text("2024-03-07")},
        {date, text_bytes("240307"), Value::null()},
        {date, text_bytes("2024-3-7"), Value::null()},
        {date, text_bytes("00000000"), Value::null()},
        {date, text_bytes(""), Value::null()},
        {logical, text_bytes("T"), Value::boolean(true)},
        {logical, text_bytes("y"), Value::boolean(true)},
        {logical, text_bytes("1"), Value::boolean(true)},
        {logical, text_bytes("F"), Value::boolean(false)},
        {logical, text_bytes("n"), Value::boolean(false)},
        {logical, text_bytes("0"), Value::boolean(false)},
        {logical, text_bytes("?"), Value::null()},
        {logical, text_bytes(" "), Value::null()},
        {field('I', FieldType::Integer, 4), le_bytes(1, 4), Value::integer(1)},
        {field('I', FieldType::Integer, 4), le_bytes(0xFFFFFFFE, 4), Value::integer(-2)},
        {field('I', FieldType::Integer, 4), le_bytes(1, 3), Value::null()},
        {field('O', FieldType::Double, 8), le_bytes(std::bit_cast<std::uint64_t>(pi), 8),
         Value::real(pi)},
        {field('O', FieldType::Double, 8), le_bytes(std::bit_cast<std::uint64_t>(1.0 / 0.0), 8),
         Value::null()},
        {field('O', FieldType::Double, 8), le_bytes(0, 7), Value::null()},
        // Currency: ten-thousandths in a signed 64-bit integer.
        {field('Y', FieldType::Double, 8), le_bytes(125000, 8), Value::real(12.5)},
        {field('Y', FieldType::Double, 8), le_bytes(static_cast<std::uint64_t>(-20000), 8),
         Value::real(-2.0)},
        {field('M', FieldType::Text), text_bytes("        12"), Value::null()},
        {field('B', FieldType::Text), text_bytes("12"), Value::null()},
        {field('G', FieldType::Text), text_bytes("12"), Value::null()},
        {field('P', FieldType::Text), text_bytes("12"), Value::null()},
        {field('T', FieldType::Text), text_bytes("12345678"), Value::null()},
        {field('@', FieldType::Text), text_bytes("12345678"), Value::null()},
        {text, text_bytes("  Caf\xE9  "), Value::text("Caf\xC3\xA9")},
        {text, text_bytes(" \t x\t "), Value::text("\t x\t")},  // only blanks are trimmed
        {text, Bytes{'a', 'b', 0, 'c'}, Value::text("ab")},
        {text, text_bytes("     "), Value::null()},
        {text, Bytes{}, Value::null()},
        {field('X', FieldType::Text), text_bytes("odd"), Value::text("odd")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_value(c.f, c.cell, latin), c.want)
            << c.f.letter << " '" << std::string(c.cell.begin(), c.cell.end()) << "' gave "
            << parse_value(c.f, c.cell, latin).to_text();
    }
    // A text that does not decode in its code page is read as UTF-8.
    EXPECT_EQ(parse_value(text, Bytes{0xC3, 0xA9, 0x82}, ShpEncoding::of(Encoding::ShiftJis)),
              Value::text("\xC3\xA9\xEF\xBF\xBD"));
    // The same lead byte 0x82, now with its trail byte, is a valid pair for あ, so no fallback
    // takes place.
    EXPECT_EQ(parse_value(text, Bytes{0x82, 0xA0}, ShpEncoding::of(Encoding::ShiftJis)),
              Value::text("\xE3\x81\x82"));
}

TEST(DbfRow, CellsCutFromTheRow) {
    // The last offset is 2^64 - 3: adding the width 5 wraps around to 2, which a plain "offset +
    // width <= size" check would let through. The bound has to be tested without that sum.
    const std::vector<DbfField> fields = {
        {0, 3, 'C', FieldType::Text, 0},
        {3, 4, 'N', FieldType::Integer, 0},
        {7, 1, 'L', FieldType::Boolean, 0},
        {8, 5, 'C', FieldType::Text, 0},                      // runs past the row below
        {~std::uint64_t{0} - 2, 5, 'C', FieldType::Text, 0},  // would wrap
    };
    // Twelve bytes, the first being the deletion flag. The fourth field needs 1 + 8 + 5 = 14, so
    // it comes out null as a whole, not as the partial "end".
    const Bytes row = text_bytes(" abc  12Tend");
    const auto values = row_values(row, fields, ShpEncoding::none());
    EXPECT_EQ(values, (std::vector<Value>{Value::text("abc"), Value::integer(12),
                                          Value::boolean(true), Value::null(), Value::null()}));
    // Exactly 14 bytes, so the field that ends on the row's last byte is still read.
    const Bytes exact = text_bytes(" abc  12Tends!");
    EXPECT_EQ(row_values(exact, fields, ShpEncoding::none())[3], Value::text("ends!"));
    // Even an empty row yields one null per field, which keeps values and fields lined up by
    // index.
    EXPECT_EQ(row_values({}, fields, ShpEncoding::none()), std::vector<Value>(5, Value::null()));
}

// ---- files written by ogr2ogr, read back as GDAL reads them ----

constexpr const char* kSource = R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"Größe":"Münze Café ½","count":42,"ratio":0.25,"day":"2024-03-07","big":12345678901,"flag":true},
 "geometry":{"type":"Point","coordinates":[1,2]}},
{"type":"Feature","properties":{"Größe":"Ærø ÿ","count":-7,"ratio":-1500.5,"day":null,"big":null,"flag":false},
 "geometry":{"type":"Point","coordinates":[3,4]}},
{"type":"Feature","properties":{"Größe":null,"count":null,"ratio":null,"day":"1999-12-31","big":-3,"flag":null},
 "geometry":{"type":"Point","coordinates":[5,6]}}]})";

struct PeerCase {
    const char* ogr_encoding;
    std::uint8_t language_byte;  // set in place of the .cpg when not 0
    ShpEncoding want;
};

// GDAL's own reading of the table is the reference, not the source text: code page 437 has no ø,
// for one, so not every encoding can carry the source unchanged.
TEST(DbfPeer, Ogr2ogrTablesReadAsGdalReadsThem) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "ogr2ogr is not installed";
    const PeerCase cases[] = {
        {"CP437", 0x01, ShpEncoding::of(DosCodePage::Cp437)},
        {"CP1252", 0x57, ShpEncoding::of(Encoding::Windows1252)},
        {"CP1252", 0, ShpEncoding::of(Encoding::Windows1252)},
        {"UTF-8", 0, ShpEncoding::of(Encoding::Utf8)},
    };
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(std::string(c.ogr_encoding) + " language byte " +
                     std::to_string(c.language_byte));
        // A new directory for each case, so that a .cpg or .dbf from one encoding can't influence
        // the next.
        TempDir dir;
        const auto src = dir.put("src.geojson", kSource);
        const std::string shp = dir.at("t.shp");
        const auto made = orvella::tests::run_gdal(
            "ogr2ogr", {"-f", "ESRI Shapefile", "-lco", std::string("ENCODING=") + c.ogr_encoding,
                        shp, src.string()});
        ASSERT_TRUE(made) << made.error();
        if (c.language_byte != 0) {
            // The code page named by the header byte alone.
            std::filesystem::remove(dir.dir / "t.cpg");
            std::string dbf = TempDir::read(dir.dir / "t.dbf");
            // Byte 29 of the header is the language driver, the value that `layout_from_bytes`
            // reports as `language_driver`.
            dbf[29] = static_cast<char>(c.language_byte);
            std::filesystem::remove(dir.dir / "t.dbf");
            dir.put("t.dbf", dbf);
        }
        // Runs after the header byte is patched, so that GDAL and the reader under test see the
        // same files. /vsistdout/ is GDAL's name for standard output, which puts the GeoJSON into
        // the captured text.
        const auto json_text =
            orvella::tests::run_gdal("ogr2ogr", {"-f", "GeoJSON", "/vsistdout/", shp});
        ASSERT_TRUE(json_text) << json_text.error();
        // `ordered_json` keeps the properties in the order they were written. The default type
        // sorts its keys, which would break the pairing by position below.
        const auto peer = nlohmann::ordered_json::parse(*json_text);

        std::vector<std::string> warnings;
        const auto cpg = shp::read_cpg(shp, warnings);
        const auto layout = read_layout(dir.dir / "t.dbf");
        ASSERT_TRUE(layout) << layout.error().to_text();
        // With the .cpg removed only the language byte can lead to the wanted encoding. Both calls
        // append to the same `warnings`, so the check below covers the two of them.
        const ShpEncoding encoding = shp::choose_encoding(cpg, layout->language_driver, warnings);
        EXPECT_EQ(encoding, c.want);
        EXPECT_TRUE(warnings.empty());
        const auto names = read_field_names(dir.dir / "t.dbf", layout->fields.size(), encoding);
        ASSERT_TRUE(names);
        // Read again from disk, since the copy patched above exists only inside its branch.
        const std::string dbf = TempDir::read(dir.dir / "t.dbf");
        const auto& features = peer["features"];
        ASSERT_EQ(features.size(), layout->record_count);
        for (std::uint32_t i = 0; i < layout->record_count; ++i) {
            // The `std::size_t` keeps the product from being computed in 32 bits.
            const std::size_t at = layout->header_length + std::size_t{i} * layout->record_length;
            // A fatal check, because the span built next points straight into `dbf` and has no
            // bounds check of its own.
            ASSERT_LE(at + layout->record_length, dbf.size());
            // The span starts at the deletion flag, not at the first cell, as `row_values`
            // expects.
            const auto row = std::span(reinterpret_cast<const std::uint8_t*>(dbf.data()) + at,
                                       layout->record_length);
            const auto values = row_values(row, layout->fields, encoding);
            const auto& props = features[i]["properties"];
            // Must hold before the loop: `k` indexes both `names` and `values` while the iterator
            // walks the properties.
            ASSERT_EQ(props.size(), names->size());
            std::size_t k = 0;
            for (auto it = props.begin(); it != props.end(); ++it, ++k) {
                EXPECT_EQ((*names)[k], it.key());
                const Value& v = values[k];
                const auto& p = it.value();
                if (p.is_null()) {
                    EXPECT_TRUE(v.is_null()) << it.key() << " row " << i << ": " << v.to_text();
                } else if (p.is_string()) {
                    EXPECT_EQ(v, Value::text(p.get<std::string>()))
                        << it.key() << " row " << i << " gave " << v.to_text();
                } else if (p.is_boolean()) {
                    EXPECT_EQ(v, Value::boolean(p.get<bool>()))
                        << it.key() << " row " << i << " gave " << v.to_text();
                } else if (p.is_number_integer()) {
                    // The parser stores positive whole numbers as unsigned, and
                    // `is_number_integer` is true for those too, so 42 and -7 both arrive here.
                    EXPECT_EQ(v, Value::integer(p.get<std::int64_t>()))
                        << it.key() << " row " << i << " gave " << v.to_text();
                } else if (p.is_number_float()) {
                    EXPECT_EQ(v, Value::real(p.get<double>()))
                        << it.key() << " row " << i << " gave " << v.to_text();
                } else {
                    // An array or object has no counterpart among the cell values, so it fails the
                    // test and doesn't slip by uncompared.
                    ADD_FAILURE() << "unexpected peer value " << p.dump();
                }
            }
        }
    }
}

}  // namespace dbf_table_test
}  // namespace orvella::data::dbf

// The LAS reader over uncompressed files made here: header checks, the
// variable-length records, the coordinate system, sampling, colours, the
// file form, and the LiDAR source's queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "data/las/las.hpp"
#include "laz_encoder.hpp"
#include "temp_dir.hpp"

namespace las_reader_test {

namespace od = orvella::data;
namespace las = orvella::data::las;
namespace enc = orvella::data::las::lazenc;
namespace geom = orvella::geom;
using enc::Bytes;

// Writes small LAS files in memory, patches or cuts their bytes at fixed header offsets, and
// compares the reader's dataset, warnings or error text with the expected ones. simple_records
// makes predictable points, with x equal to the index, y to twice the index and z to 7, and the
// later tests derive their numbers from that. A spec adds the scale and bounds, the writer joins
// both into a file, and ok or error_text unpacks the result. The last tests take the points on
// into LidarSource and its box queries.
std::vector<Bytes> simple_records(std::uint8_t format, std::size_t n,
                                  std::uint16_t colour_max = 0) {
    std::vector<Bytes> out;
    for (std::size_t i = 0; i < n; ++i) {
        enc::RecordFields f;
        f.x = static_cast<std::int32_t>(i);
        f.y = static_cast<std::int32_t>(2 * i);
        f.z = 7;
        f.intensity = static_cast<std::uint16_t>(i % 1000);
        // The return number, 1 to 3, sits in the low bits and a 3 in the bits from the fourth up:
        // record 2 gets 1 + 2 + 24 = 27.
        f.flags = static_cast<std::uint8_t>(1 + (i % 3) + (3 << 3));
        f.classification = static_cast<std::uint8_t>(i % 10);
        f.rgb[0] = colour_max;
        // Integer division: 255 gives 127, and 65535 gives 32767.
        f.rgb[1] = static_cast<std::uint16_t>(colour_max / 2);
        f.rgb[2] = 0;
        out.push_back(enc::make_record(format, enc::min_record_length(format), f));
    }
    return out;
}

// The scale turns a raw x of 2 into 0.002. The bounds are set by hand and not taken from the
// records, so a test can change them alone to alter how the coordinates are judged.
enc::LasSpec lonlat_spec(std::uint8_t format) {
    enc::LasSpec s;
    s.format = format;
    s.scale[0] = s.scale[1] = s.scale[2] = 0.001;
    s.min[0] = 0, s.min[1] = 0, s.max[0] = 10, s.max[1] = 10;
    return s;
}

// Unwraps a result that should have succeeded. On an error it records a failure with the text and
// returns an empty LasRead, so the test goes on; a caller that indexes features has to assert
// their count first.
las::LasRead ok(std::variant<las::LasRead, od::DataError> r) {
    if (const auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return las::LasRead{};
    }
    return std::move(std::get<las::LasRead>(r));
}

// An accepted file gives "(read)", which equals none of the expected error texts, so a refusal
// that didn't happen shows up in the comparison.
std::string error_text(const std::variant<las::LasRead, od::DataError>& r) {
    if (const auto* e = std::get_if<od::DataError>(&r)) return e->to_text();
    return "(read)";
}

// Each call builds a fresh file of three format 0 points, whose header is 227 bytes long.
Bytes base_header() {
    return enc::write_las(lonlat_spec(0), simple_records(0, 3));
}

// Each case spoils one thing in a good file, except the one that spoils two to show which is told
// first. The cut files end inside a field or just before it, so each names the first field that
// can't be read whole.
TEST(LasHeader, RefusalsInOrder) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    std::vector<Case> cases;
    Bytes h = base_header();
    cases.push_back(
        {"no signature", Bytes{'L', 'A', 'S'}, "not a readable LAS file (no LASF signature)"});
    {
        Bytes b = h;
        b[0] = 'X';
        cases.push_back({"wrong signature", b, "not a readable LAS file (no LASF signature)"});
    }
    // Offset 24, the major version, is still there; offset 25, the minor version, is not.
    cases.push_back(
        {"25 bytes", Bytes(h.begin(), h.begin() + 25), "not a readable LAS file (version)"});
    {
        Bytes b = h;
        b[25] = 5;
        cases.push_back({"LAS 1.5", b, "unsupported file type: LAS 1.5"});
        // Each patch starts again from the good header, so an earlier change can't cause the
        // refusal.
        b = h;
        b[24] = 2, b[25] = 0;
        cases.push_back({"LAS 2.0", b, "unsupported file type: LAS 2.0"});
    }
    // The header size takes offsets 94 and 95, so 95 bytes hold only its first half.
    cases.push_back(
        {"95 bytes", Bytes(h.begin(), h.begin() + 95), "not a readable LAS file (header size)"});
    // The point data offset takes offsets 96 to 99, and its last byte is cut off.
    cases.push_back({"99 bytes", Bytes(h.begin(), h.begin() + 99),
                     "not a readable LAS file (point data offset)"});
    cases.push_back(
        {"104 bytes", Bytes(h.begin(), h.begin() + 104), "not a readable LAS file (point format)"});
    {
        Bytes b = h;
        b[104] = 11;
        cases.push_back({"format 11", b, "unsupported file type: LAS point format 11"});
        // The format byte as written, its compression bits named.
        b[104] = 99;
        // 99 is 64 + 35: the low six bits give format 35, and a set bit above them marks
        // compression.
        cases.push_back({"format byte 99", b,
                         "unsupported file type: LAS point format 99 (format 35, compressed)"});
        b[104] = 128 + 11;
        cases.push_back({"format byte 139", b,
                         "unsupported file type: LAS point format 139 (format 11, compressed)"});
    }
    // The record length takes offsets 105 and 106; only the first of them is left.
    cases.push_back({"106 bytes", Bytes(h.begin(), h.begin() + 106),
                     "not a readable LAS file (record length)"});
    {
        Bytes b = enc::write_las(lonlat_spec(2), simple_records(2, 1));
        // A format 2 record needs 26 bytes, so 25 is one too few.
        b[105] = 25, b[106] = 0;
        cases.push_back(
            {"short records", b, "not a readable LAS file (records shorter than their format)"});
    }
    // The 32-bit point count takes offsets 107 to 110, and its last byte is missing.
    cases.push_back(
        {"110 bytes", Bytes(h.begin(), h.begin() + 110), "not a readable LAS file (point count)"});
    // The first scale starts at offset 131, so this cut falls inside it.
    cases.push_back({"140 bytes", Bytes(h.begin(), h.begin() + 140),
                     "not a readable LAS file (scale, offset or bounds)"});
    {
        Bytes b = h;
        const double nan = std::nan("");
        // Offset 139 holds the y scale. It isn't aligned for a double, hence the memcpy.
        std::memcpy(b.data() + 139, &nan, 8);
        cases.push_back({"NaN scale", b, "not a readable LAS file (scale, offset or bounds)"});
        b = h;
        const double zero = 0;
        std::memcpy(b.data() + 147, &zero, 8);
        // Zero is finite and so passes the check that refuses NaN and infinity; it has a message
        // of its own.
        cases.push_back({"zero scale", b, "not a readable LAS file (a zero scale)"});
        b = h;
        const double inf = INFINITY;
        std::memcpy(b.data() + 211, &inf, 8);
        cases.push_back({"infinite max z", b, "not a readable LAS file (scale, offset or bounds)"});
        b = h;
        std::memcpy(b.data() + 163, &nan, 8);
        cases.push_back({"NaN offset", b, "not a readable LAS file (scale, offset or bounds)"});
    }
    // All scales and offsets are present here, but the cut falls inside the bounds, at the maximum
    // y.
    cases.push_back({"200 bytes", Bytes(h.begin(), h.begin() + 200),
                     "not a readable LAS file (scale, offset or bounds)"});
    {
        Bytes b = h;
        // 200 is less than the 227 bytes that this header takes up.
        b[94] = 200, b[95] = 0;
        cases.push_back({"header size 200", b, "not a readable LAS file (header size)"});
        b = h;
        // Offsets 96 to 99 now say 100, which lies before the end of the 227-byte header.
        b[96] = 100, b[97] = 0, b[98] = 0, b[99] = 0;
        cases.push_back(
            {"points inside the header", b, "not a readable LAS file (point data offset)"});
        // Both wrong: the header size is told first.
        b[94] = 200, b[95] = 0;
        cases.push_back({"both", b, "not a readable LAS file (header size)"});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(error_text(las::read_bytes(c.bytes, "a.las", std::nullopt)), c.text) << c.what;
    }
}

TEST(LasHeader, FormatByteAndCounts) {
    Bytes h = base_header();
    // 131 is 128 + 3, which is format 3 with the compression bit set.
    h[104] = 131;
    // 34 bytes is the least a format 3 record takes; the old length of 20 would be refused. Only
    // the header is parsed here, so the records behind it don't matter.
    h[105] = 34, h[106] = 0;
    auto parsed = las::parse_header(h);
    ASSERT_TRUE(std::holds_alternative<las::LasHeader>(parsed));
    EXPECT_EQ(std::get<las::LasHeader>(parsed).point_format, 3);
    EXPECT_TRUE(std::get<las::LasHeader>(parsed).compressed);

    // A 1.4 header whose 64-bit count is 0 uses the legacy count.
    enc::LasSpec s = lonlat_spec(0);
    s.minor = 4;
    Bytes b = enc::write_las(s, simple_records(0, 5));
    // The 64-bit count of a 1.4 header takes the eight bytes from offset 247.
    std::memset(b.data() + 247, 0, 8);
    b[107] = 5;
    auto h14 = las::parse_header(b);
    ASSERT_TRUE(std::holds_alternative<las::LasHeader>(h14));
    EXPECT_EQ(std::get<las::LasHeader>(h14).point_count, 5u);
    EXPECT_EQ(ok(las::read_bytes(b, "a.las", std::nullopt)).dataset.feature_count(), 5u);
    // A non-zero 64-bit count replaces the legacy one.
    b[247] = 4;
    // The legacy count still says 5, so a result of 4 can only come from the 64-bit field.
    EXPECT_EQ(std::get<las::LasHeader>(las::parse_header(b)).point_count, 4u);
}

TEST(LasRead, FieldsValuesAndIds) {
    // Formats with and without colour, from both the older layouts and those that start at format
    // 6.
    for (std::uint8_t format : {0, 1, 2, 3, 6, 7, 8, 10}) {
        auto recs = simple_records(format, 4, 200);
        const Bytes file = enc::write_las(lonlat_spec(format), recs);
        const auto& r = ok(las::read_bytes(file, "pts", std::nullopt));
        const bool colour =
            format == 2 || format == 3 || format == 7 || format == 8 || format == 10;
        // The four fields common to all formats, plus red, green and blue where the format has
        // colour.
        ASSERT_EQ(r.dataset.fields.size(), colour ? 7u : 4u) << int(format);
        EXPECT_EQ(r.dataset.fields[0].name, "z");
        EXPECT_EQ(r.dataset.fields[0].ty, od::FieldType::Double);
        EXPECT_EQ(r.dataset.fields[3].name, "return");
        EXPECT_EQ(r.dataset.geometry_type, geom::GeometryType::Point);
        EXPECT_FALSE(r.dataset.crs.has_value());
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        ASSERT_EQ(r.dataset.feature_count(), 4u);
        const auto& f = r.dataset.features()[2];
        EXPECT_EQ(f.id, 2u);
        // Record 2 has raw x 2 and y 4, each times the scale of 0.001.
        EXPECT_EQ(f.geometry, geom::Geometry::point(0.002, 0.004));
        EXPECT_EQ(f.attrs[0], od::Value::real(0.007));
        EXPECT_EQ(f.attrs[1], od::Value::integer(2));
        EXPECT_EQ(f.attrs[2], od::Value::integer(2));
        // 27 is 11011 in binary: its low three bits give 3 and its low four bits give 11.
        EXPECT_EQ(
            f.attrs[3],
            od::Value::integer(format <= 5 ? 3 : 11));  // byte 27: 3 bits, or 4 bits from format 6
        if (colour) {
            // No channel in the file is above 255, so the values come through unscaled: 200, and
            // half of it, 100.
            EXPECT_EQ(f.attrs[4], od::Value::integer(200));
            EXPECT_EQ(f.attrs[5], od::Value::integer(100));
        }
    }
}

TEST(LasRead, ColourScale) {
    for (std::uint16_t top : {255, 65535}) {
        const Bytes file = enc::write_las(lonlat_spec(2), simple_records(2, 3, top));
        const auto& r = ok(las::read_bytes(file, "c", std::nullopt));
        const auto& f = r.dataset.features()[0];
        // Either way the same shown values: 255 stays 255 when nothing is
        // above it, and 65535's high byte is 255 (32767's is 127).
        EXPECT_EQ(f.attrs[4], od::Value::integer(255)) << top;
        EXPECT_EQ(f.attrs[5], od::Value::integer(127)) << top;
    }
    // 300 is above 255: the high byte, 1.
    const Bytes file = enc::write_las(lonlat_spec(2), simple_records(2, 1, 300));
    // The second channel, 150, would fit in a byte; it is the 300 that makes the file count as
    // 16-bit.
    EXPECT_EQ(ok(las::read_bytes(file, "c", std::nullopt)).dataset.features()[0].attrs[4],
              od::Value::integer(1));
}

TEST(LasRead, StrideAndThinningWarning) {
    struct Case {
        std::size_t points;
        std::size_t features;
        bool warned;
    };
    // Keeping every third of 5000001 points gives records 0, 3 and so on to 4999998, which is
    // 1666667 points. Every second would have left 2500001.
    for (const Case c : {Case{2000000, 2000000, false}, Case{5000001, 1666667, true}}) {
        enc::LasSpec s = lonlat_spec(0);
        // Written without points and then grown by hand, which spares building millions of
        // separate records.
        Bytes file = enc::write_las(s, {});
        const std::size_t head = file.size();
        // 20 bytes for each format 0 record, all zero except the x filled in below.
        file.resize(head + c.points * 20, 0);
        for (std::size_t i = 0; i < c.points; ++i) {
            const auto x = static_cast<std::uint32_t>(i);
            std::memcpy(file.data() + head + i * 20, &x, 4);
        }
        // The writer was given no points, so the count has to be put in by hand, low byte first:
        // 5000001 is 0x4C4B41 and gives 41, 4B, 4C, 00.
        file[107] = std::uint8_t(c.points), file[108] = std::uint8_t(c.points >> 8);
        file[109] = std::uint8_t(c.points >> 16), file[110] = std::uint8_t(c.points >> 24);
        const auto& r = ok(las::read_bytes(file, "big", std::nullopt));
        EXPECT_EQ(r.dataset.feature_count(), c.features);
        if (c.warned) {
            ASSERT_EQ(r.warnings.size(), 1u);
            EXPECT_EQ(r.warnings[0], "big: 1666667 of its 5000001 points are shown, evenly spread");
            // The second feature is record 3 of the file, so its x is 3 times 0.001.
            EXPECT_EQ(r.dataset.features()[1].geometry, geom::Geometry::point(0.003, 0));
            // Ids number the kept points and not the records of the file, so this one is 1 and not
            // 3.
            EXPECT_EQ(r.dataset.features()[1].id, 1u);
        } else {
            EXPECT_TRUE(r.warnings.empty());
        }
    }
}

TEST(LasRead, CountsTheFileCannotHoldAreTheHeaders) {
    // A file cut short, and headers whose counts (legacy 32-bit, and the
    // 64-bit one of LAS 1.4) are far past what the bytes hold: the records
    // there are read, and the header's count is told as its claim.
    const Bytes ten = enc::write_las(lonlat_spec(0), simple_records(0, 10));
    enc::LasSpec s14 = lonlat_spec(0);
    s14.minor = 4;
    const Bytes ten14 = enc::write_las(s14, simple_records(0, 10));
    // Takes the file by value and returns the patched copy, so the good one stays usable for the
    // next case. The value is written low byte first.
    const auto with = [](Bytes b, std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return b;
    };
    // Cutting 30 of the 200 record bytes leaves 170, which is eight whole records and a part that
    // isn't read. The count of 2^62 times 20 bytes is 5 times 2^64, which wraps to 0 in 64 bits,
    // so a size check that simply multiplied would let it through.
    const struct {
        const char* what;
        Bytes file;
        std::uint64_t claimed;
        std::uint64_t held;
    } cases[] = {
        {"cut", Bytes(ten.begin(), ten.end() - 30), 10, 8},
        {"32-bit count", with(ten, 107, 4'000'000'000u, 4), 4'000'000'000u, 10},
        {"64-bit count", with(ten14, 247, std::uint64_t{1} << 62, 8), std::uint64_t{1} << 62, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& r = ok(las::read_bytes(c.file, "p", std::nullopt));
        EXPECT_EQ(r.dataset.feature_count(), c.held);
        // Compares the whole list, so a second warning would fail the test as well.
        EXPECT_EQ(r.warnings,
                  std::vector<std::string>{"p: the header says " + std::to_string(c.claimed) +
                                           " points, more than the file can hold: it holds " +
                                           std::to_string(c.held)});
    }
    // A true count is no claim.
    EXPECT_TRUE(ok(las::read_bytes(ten, "p", std::nullopt)).warnings.empty());
}

TEST(LasRead, NoCoordinateSystem) {
    // Bounds in degrees: read as longitude/latitude without a warning.
    const auto& a = ok(
        las::read_bytes(enc::write_las(lonlat_spec(0), simple_records(0, 2)), "a", std::nullopt));
    EXPECT_TRUE(a.warnings.empty());
    // Bounds in metres: kept and warned about.
    enc::LasSpec s = lonlat_spec(0);
    // Only the header's bound changes; the two records are the same as before. So it is the bounds
    // that decide whether the coordinates can be degrees.
    s.max[0] = 500000;
    const auto& b = ok(las::read_bytes(enc::write_las(s, simple_records(0, 2)), "b", std::nullopt));
    ASSERT_EQ(b.warnings.size(), 1u);
    EXPECT_EQ(b.warnings[0],
              "b: the file doesn't say its coordinate system; coordinates are kept as they are");
    EXPECT_EQ(b.dataset.features()[1].geometry, geom::Geometry::point(0.001, 0.002));
}

// Builds a GeoTIFF key directory: a header of four 16-bit numbers, the last being the key count,
// then four numbers for each key (id, location, count, value). One key makes 16 bytes. Only the
// low byte of the count is set, which limits a directory to 255 keys.
Bytes geokeys(std::vector<std::array<std::uint16_t, 4>> keys) {
    Bytes p(8 + 8 * keys.size(), 0);
    p[0] = 1, p[2] = 1;
    p[6] = static_cast<std::uint8_t>(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (int j = 0; j < 4; ++j) {
            // Low byte first: 3072 is 0x0C00 and is stored as 00, 0C.
            p[8 + 8 * i + 2 * j] = std::uint8_t(keys[i][j]);
            p[9 + 8 * i + 2 * j] = std::uint8_t(keys[i][j] >> 8);
        }
    }
    return p;
}

TEST(LasCrs, GeoKeysProjectedWins) {
    const auto utm = od::Crs::from_code(32633);
    ASSERT_TRUE(utm.has_value());
    for (bool projected_first : {true, false}) {
        std::vector<std::array<std::uint16_t, 4>> keys = {{2048, 0, 1, 4326}, {3072, 0, 1, 32633}};
        // Tried in both orders, so the projected key has to win by its id and not by its place.
        if (projected_first) std::swap(keys[0], keys[1]);
        // A LasVlr takes the data before the record number, while the specs given to the writer
        // take the number first.
        std::vector<las::LasVlr> vlrs = {{"LASF_Projection", geokeys(keys), 34735}};
        auto found = las::crs_from_vlrs(vlrs);
        ASSERT_TRUE(std::holds_alternative<std::optional<od::Crs>>(found));
        EXPECT_EQ(std::get<std::optional<od::Crs>>(found), utm);
    }
    // Values 0 and 32767 and keys kept elsewhere (location not 0) don't count.
    std::vector<las::LasVlr> none = {
        {"LASF_Projection", geokeys({{3072, 0, 1, 32767}, {2048, 0, 1, 0}, {3072, 34736, 1, 0}}),
         34735}};
    // The result has three outcomes: a system, an empty optional when nothing names one, and a
    // string when one is named but can't be used.
    auto nothing = las::crs_from_vlrs(none);
    ASSERT_TRUE(std::holds_alternative<std::optional<od::Crs>>(nothing));
    EXPECT_FALSE(std::get<std::optional<od::Crs>>(nothing).has_value());
    // An unknown code is an error text.
    std::vector<las::LasVlr> unknown = {{"LASF_Projection", geokeys({{3072, 0, 1, 1}}), 34735}};
    auto bad = las::crs_from_vlrs(unknown);
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad), "EPSG:1 isn't a coordinate system Orvella converts");
}

// The same system as EPSG:32633, written out so that it can be parsed alone or put inside a
// compound system.
const char* kUtmWkt =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
    "84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_"
    "Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_"
    "factor\",0.9996],"
    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
    "AUTHORITY[\"EPSG\",\"32633\"]]";

// Copies by length, so zero bytes inside or after the text are kept.
Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(LasCrs, CompoundWktKeepsItsHorizontalPart) {
    // The name holds a bracket pair within its quotes, so finding the end of the horizontal part
    // by counting brackets has to skip quoted text.
    const std::string compound =
        std::string("COMPD_CS[\"UTM + height [m]\",") + kUtmWkt +
        ",VERT_CS[\"EGM96 height\",VERT_DATUM[\"EGM96\",2005],UNIT[\"metre\",1]]]";
    // Three zero bytes follow the text, and they must not spoil the parse.
    std::vector<las::LasVlr> vlrs = {
        {"LASF_Projection", text_bytes(compound + std::string(3, '\0')), 2112}};
    auto found = las::crs_from_vlrs(vlrs);
    auto direct = od::Crs::parse(kUtmWkt);
    // Checked before *direct is used further down, since dereferencing an empty result is
    // undefined.
    ASSERT_TRUE(direct.has_value()) << direct.error();
    ASSERT_TRUE(std::holds_alternative<std::optional<od::Crs>>(found))
        << std::get<std::string>(found);
    EXPECT_EQ(std::get<std::optional<od::Crs>>(found), std::optional<od::Crs>(*direct));
    // An empty WKT record gives way to the GeoTIFF keys.
    std::vector<las::LasVlr> empty = {{"x", text_bytes("  \n"), 2112},
                                      {"LASF_Projection", geokeys({{2048, 0, 1, 4326}}), 34735}};
    auto keys = las::crs_from_vlrs(empty);
    ASSERT_TRUE(std::holds_alternative<std::optional<od::Crs>>(keys));
    EXPECT_EQ(std::get<std::optional<od::Crs>>(keys), od::Crs::from_code(4326));
}

TEST(LasCrs, ProjectedFileIsConvertedAndBadSystemWarns) {
    enc::LasSpec s = lonlat_spec(0);
    s.scale[0] = s.scale[1] = 1;
    // Record 0 has raw x and y of 0, so it lies at easting 500000 and northing 0. In UTM zone 33
    // that is the central meridian, 15 degrees east, on the equator.
    s.offset[0] = 500000;
    s.max[0] = 600000, s.max[1] = 6000000;
    s.vlrs.push_back({"LASF_Projection", 34735, geokeys({{3072, 0, 1, 32633}})});
    auto recs = simple_records(0, 2);
    const auto& r = ok(las::read_bytes(enc::write_las(s, recs), "u", std::nullopt));
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.dataset.feature_count(), 2u);
    const auto& g = std::get<geom::Point>(r.dataset.features()[0].geometry->value);
    EXPECT_NEAR(g.c.x, 15.0, 1e-6);
    EXPECT_NEAR(g.c.y, 0.0, 1e-6);

    // Replaces the list and doesn't add to it, so the unknown code is the only system the file
    // names.
    s.vlrs = {{"LASF_Projection", 34735, geokeys({{3072, 0, 1, 1}})}};
    const auto& w = ok(las::read_bytes(enc::write_las(s, recs), "u", std::nullopt));
    ASSERT_EQ(w.warnings.size(), 1u);
    EXPECT_EQ(
        w.warnings[0],
        "u: EPSG:1 isn't a coordinate system Orvella converts; coordinates are kept as they are");
}

TEST(LasVlrs, CutAndStrayRecords) {
    // A kept record cut by the end of the file fails with the i/o error.
    enc::LasSpec s = lonlat_spec(0);
    s.vlrs.push_back({"LASF_Projection", 34735, geokeys({{3072, 0, 1, 32633}})});
    Bytes file = enc::write_las(s, {});
    // The 227-byte header, the record's own 54-byte header, and only 4 of its 16 bytes of data.
    Bytes cut(file.begin(), file.begin() + 227 + 54 + 4);
    EXPECT_EQ(las::read_vlrs(cut, 227, 1, false, false, 0).index(), 1u);
    EXPECT_EQ(std::get<od::DataError>(las::read_vlrs(cut, 227, 1, false, false, 0)).to_text(),
              "i/o: failed to fill whole buffer");
    // A record running past the point data is dropped with the stop, kept without.
    auto stopped = las::read_vlrs(file, 227, 1, false, true, 227 + 54);
    ASSERT_EQ(stopped.index(), 0u);
    EXPECT_TRUE(std::get<0>(stopped).empty());
    // The file has no points, so here the limit is the end of the file, and a record that stays
    // within it is kept.
    auto whole = las::read_vlrs(file, 227, 1, false, true, file.size());
    ASSERT_EQ(std::get<0>(whole).size(), 1u);
    EXPECT_EQ(std::get<0>(whole)[0].user_id, "LASF_Projection");
    // A header past the end ends the list without an error; a count of
    // millions reads only what is there.
    EXPECT_TRUE(std::get<0>(las::read_vlrs(file, 227, 5000000, false, false, 0)).size() == 1);
}

TEST(LasRead, MissingLaszipRecord) {
    Bytes file = enc::write_las(lonlat_spec(0), simple_records(0, 2));
    // 128 is format 0 with the compression bit set; the file has no record that describes the
    // compression.
    file[104] = 128;
    EXPECT_EQ(error_text(las::read_bytes(file, "z", std::nullopt)),
              "not a readable LAS file (a LAZ file without its laszip record)");
    EXPECT_EQ(las::missing_laszip_error().to_text(),
              "not a readable LAS file (a LAZ file without its laszip record)");
}

TEST(LasRead, FileFormMatchesBytes) {
    orvella::tests::TempDir dir;
    enc::LasSpec s = lonlat_spec(3);
    // 30000 records of 34 bytes are about a million bytes. The colour maximum of 1000 is above
    // 255, so both forms also have to choose the same colour scale.
    auto recs = simple_records(3, 30000, 1000);
    const Bytes file = enc::write_las(s, recs);
    const auto path = dir.put("p.las", std::string(file.begin(), file.end()));
    const auto& a = ok(las::read_bytes(file, "p", std::nullopt));
    auto b = las::read_file(path.string(), "p", std::nullopt);
    ASSERT_EQ(b.index(), 0u);
    // Compares all features, ids and attributes included, so the two ways of reading can't drift
    // apart unnoticed.
    EXPECT_EQ(a.dataset.features(), std::get<las::LasRead>(b).dataset.features());
    EXPECT_EQ(a.warnings, std::get<las::LasRead>(b).warnings);
    EXPECT_EQ(std::get<od::DataError>(las::read_file(dir.at("none.las"), "p", std::nullopt)).kind(),
              od::DataError::Kind::Io);
}

TEST(LasNotes, StripPrefix) {
    // The prefix is the name, a colon and a space: the first note loses it, the second belongs to
    // another name, and the third has no space after its colon and stays whole.
    const std::vector<std::string> notes = {"a.las: 10 of its 30 points are shown, evenly spread",
                                            "b.las: the file ends before its last points",
                                            "a.las:x"};
    EXPECT_EQ(las::strip_note_prefix(notes, "a.las"),
              (std::vector<std::string>{"10 of its 30 points are shown, evenly spread",
                                        "b.las: the file ends before its last points", "a.las:x"}));
}

TEST(LidarSelect, BoxRules) {
    const geom::Extent box{0, 0, 10, 10};
    // In order: a point on the corner of the box, a line wholly to its left, a polygon that
    // surrounds it without a vertex inside, a feature without geometry, and a point just past the
    // right edge.
    std::vector<std::optional<geom::Geometry>> page = {
        geom::Geometry::point(10, 0), geom::Geometry(geom::MultiLineString{{{{-5, 5}, {-1, 5}}}}),
        geom::Geometry(geom::MultiPolygon{{{{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}}}}}),
        std::nullopt, geom::Geometry::point(10.5, 0)};
    auto picked = las::select_in_box(page, box);
    ASSERT_EQ(picked.size(), 2u);
    // The result holds pointers into page and no copies, so page has to outlive it and must not be
    // resized meanwhile.
    EXPECT_EQ(picked[0], &page[0]);
    EXPECT_EQ(picked[1], &page[2]);
    // Without a box nothing is filtered, and even the entry without geometry is returned.
    EXPECT_EQ(las::select_in_box(page, std::nullopt).size(), 5u);
    EXPECT_TRUE(las::select_in_box(page, geom::Extent{10, 0, 0, 10}).empty());
}

// Lays the points out in rows of 100, so id 999 lies at x 99, y 9. The division is done on
// integers, before the conversion to double. One warning carries the dataset's own name as its
// prefix and one doesn't.
las::LidarSource source_of(std::size_t n) {
    las::LasRead read;
    read.dataset = od::Dataset("s", geom::GeometryType::Point, {});
    std::vector<od::Feature> fs;
    for (std::size_t i = 0; i < n; ++i)
        fs.push_back({i, geom::Geometry::point(double(i % 100), double(i / 100)), {}});
    read.dataset.set_features(fs);
    read.warnings = {"s: one", "other: two"};
    return las::LidarSource(std::move(read));
}

TEST(LidarSource, QueryThinsEvenly) {
    const auto src = source_of(1000);
    EXPECT_EQ(src.info().kind, "LiDAR");
    EXPECT_EQ(src.info().crs, "EPSG:4326");
    EXPECT_EQ(src.info().feature_count, 1000u);
    // The source's own prefix is removed, while a note under another name stays as it was.
    EXPECT_EQ(src.info().warnings, (std::vector<std::string>{"one", "other: two"}));
    EXPECT_EQ(src.info().extent, (geom::Extent{0, 0, 99, 9}));
    struct Case {
        std::uint64_t limit;
        std::size_t returned;
        bool complete;
        std::uint64_t second_id;
    };
    // For a limit of 300, every third of 1000 points would still give 334, so every fourth is
    // taken: 250 points, ids 0, 4 and so on to 996. A limit of 0 still returns one point here, and
    // the result is marked incomplete.
    for (const Case c :
         {Case{300, 250, false, 4}, Case{1000, 1000, true, 1}, Case{0, 1, false, 0}}) {
        auto r = std::get<od::FeatureQueryResult>(src.query({std::nullopt, c.limit}));
        EXPECT_EQ(r.features.size(), c.returned) << c.limit;
        EXPECT_EQ(r.complete, c.complete) << c.limit;
        // The total counts the matches before thinning, so it stays the same for each limit.
        EXPECT_EQ(r.estimated_total, 1000u);
        // With a limit of 0 there is no second feature to look at.
        if (r.features.size() > 1) {
            EXPECT_EQ(r.features[1].id, c.second_id);
        }
        if (c.limit == 300) {
            EXPECT_EQ(r.features.back().id, 996u);
        }
    }
    // Through the budgeted view a limit of 0 gives nothing.
    auto view = std::get<od::FeatureQueryResult>(src.load_view({std::nullopt, 0}, 1 << 20));
    EXPECT_TRUE(view.features.empty());
    // An inverted box: nothing, complete.
    auto inv = std::get<od::FeatureQueryResult>(src.query({geom::Extent{5, 0, 1, 9}, 10}));
    EXPECT_TRUE(inv.features.empty());
    EXPECT_EQ(inv.estimated_total, 0u);
    EXPECT_TRUE(inv.complete);
    // Edges count.
    auto edge = std::get<od::FeatureQueryResult>(src.query({geom::Extent{99, 9, 120, 20}, 10}));
    ASSERT_EQ(edge.features.size(), 1u);
    EXPECT_EQ(edge.features[0].id, 999u);
    // No points: an empty extent.
    const auto none = source_of(0);
    EXPECT_EQ(none.info().feature_count, 0u);
    EXPECT_TRUE(none.info().extent.is_empty());
}

TEST(LidarSource, OpenFile) {
    orvella::tests::TempDir dir;
    const Bytes file = enc::write_las(lonlat_spec(0), simple_records(0, 3));
    const auto path = dir.put("o.las", std::string(file.begin(), file.end()));
    // Opening gives either a source or an error; index 0 is the source, and the std::get below
    // relies on that check.
    auto src = las::LidarSource::open_file(path.string(), "o");
    ASSERT_EQ(src.index(), 0u);
    EXPECT_EQ(std::get<las::LidarSource>(src).info().feature_count, 3u);
    EXPECT_EQ(
        std::get<od::DataError>(las::LidarSource::open_file(dir.at("missing.las"), "o")).kind(),
        od::DataError::Kind::Io);
}

}  // namespace las_reader_test

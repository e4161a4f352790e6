// The FlatGeobuf reader against files GDAL's ogr2ogr writes, with ogrinfo's
// report as the reference, and against hand-built hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "data/fgb/source.hpp"
#include "data/fgb/steps.hpp"
#include "data/io/sources.hpp"
#include "data/provider.hpp"
#include "fgb/feature_generated.h"
#include "fgb/header_generated.h"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace fgb_reader_test {

namespace od = orvella::data;
namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;
using orvella::tests::TempDir;

using Bytes = std::vector<std::uint8_t>;

// ---- fixtures written by ogr2ogr ----

enum class Shape { Points, Lines, Polygons, MultiPoints, MultiLines, MultiPolygons };

// Grid positions: 12 columns by 10 rows, 0.05 degrees apart from (14, 45).
constexpr int kCols = 12;
constexpr int kRows = 10;
// Feature i sits at column i % 12 and row i / 12, so the grid gives 120 features. The thinning
// test's expected 40 and 30 features follow from this number, so a change to the grid means
// working those out again.
constexpr int kFeatures = kCols * kRows;

// Seventeen significant digits are enough to read any finite double back unchanged. The
// coordinates in the GeoJSON and the box edges given to ogrinfo are therefore the same doubles the
// test compares with.
std::string num(double v) {
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
}

std::string pos(double x, double y) {
    return "[" + num(x) + "," + num(y) + "]";
}

// One feature's geometry at a grid cell; every shape stays within 0.02
// degrees of the cell's corner, so a box whose edges lie 0.035 past grid
// lines never cuts one (the box test and a true intersection agree).
std::string geometry_json(Shape s, double x, double y) {
    // The ring lists five positions because GeoJSON wants a polygon ring closed, with the first
    // position repeated at the end.
    const std::string square = "[" + pos(x, y) + "," + pos(x + 0.01, y) + "," +
                               pos(x + 0.01, y + 0.01) + "," + pos(x, y + 0.01) + "," + pos(x, y) +
                               "]";
    // The second square starts where the first one ends, at x + 0.01, so the pair spans 0.02
    // degrees and still has its lowest corner at (x, y). The extent checks rely on that corner for
    // every shape.
    const std::string square2 = "[" + pos(x + 0.01, y) + "," + pos(x + 0.02, y) + "," +
                                pos(x + 0.02, y + 0.01) + "," + pos(x + 0.01, y + 0.01) + "," +
                                pos(x + 0.01, y) + "]";
    switch (s) {
        case Shape::Points:
            return R"({"type":"Point","coordinates":)" + pos(x, y) + "}";
        case Shape::Lines:
            return R"({"type":"LineString","coordinates":[)" + pos(x, y) + "," + pos(x + 0.01, y) +
                   "," + pos(x + 0.02, y) + "]}";
        case Shape::Polygons:
            return R"({"type":"Polygon","coordinates":[)" + square + "]}";
        case Shape::MultiPoints:
            return R"({"type":"MultiPoint","coordinates":[)" + pos(x, y) + "," + pos(x + 0.001, y) +
                   "]}";
        case Shape::MultiLines:
            return R"({"type":"MultiLineString","coordinates":[[)" + pos(x, y) + "," +
                   pos(x + 0.01, y) + "],[" + pos(x + 0.01, y) + "," + pos(x + 0.02, y) + "]]}";
        case Shape::MultiPolygons:
            return R"({"type":"MultiPolygon","coordinates":[[)" + square + "],[" + square2 + "]]}";
    }
    // Reached only for a value outside the enumeration, since each shape returns above. JSON null
    // is a legal GeoJSON geometry, so the text would still parse.
    return "null";
}

// Feature 13 is in column 13 % 12 = 1 and row 13 / 12 = 1, which puts it at (14.05, 45.05). Both
// functions take the source number n, not the feature's place in the written file.
double cell_x(int i) {
    return 14.0 + 0.05 * (i % kCols);
}
double cell_y(int i) {
    return 45.0 + 0.05 * (i / kCols);
}

// Attribute n is the feature's number in the source; name is null on every
// 7th feature, x on every 5th.
std::string source_geojson(Shape s) {
    // The order of the properties here is the order of the fields the tests read by index: n,
    // name, x, big, flag, when. The big values start at 5000000000000, past the 32-bit range, so a
    // reader that narrows integers would be caught.
    std::string out = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < kFeatures; ++i) {
        if (i) out += ",";
        out += R"({"type":"Feature","properties":{"n":)" + std::to_string(i) + R"(,"name":)" +
               (i % 7 == 0 ? std::string("null") : "\"f" + std::to_string(i) + "\"") + R"(,"x":)" +
               (i % 5 == 0 ? std::string("null") : num(i * 0.5)) + R"(,"big":)" +
               std::to_string(5000000000000LL + i) + R"(,"flag":)" + (i % 2 ? "true" : "false") +
               R"(,"when":"2024-01-02"},"geometry":)" + geometry_json(s, cell_x(i), cell_y(i)) +
               "}";
    }
    return out + "]}";
}

// Runs ogr2ogr; empty text on success.
std::string ogr2ogr(const std::vector<std::string>& args) {
    // The result holds a value on success and the error text otherwise; flattening it to one
    // string lets a caller compare with the empty string and see the message on a mismatch.
    auto run = orvella::tests::run_gdal("ogr2ogr", args);
    return run ? std::string() : run.error();
}

// Writes the source GeoJSON and converts it; the .fgb path.
std::string make_fgb(const TempDir& dir, const std::string& stem, Shape s, bool index,
                     const std::string& srs) {
    // The stem names both files, and the layer name in the .fgb header comes from the output file,
    // so tests that compare the layer name depend on the stem.
    const std::string src = dir.put(stem + ".geojson", source_geojson(s)).string();
    const std::string out = dir.at(stem + ".fgb");
    std::vector<std::string> args = {"-f", "FlatGeobuf", "-lco",
                                     index ? "SPATIAL_INDEX=YES" : "SPATIAL_INDEX=NO"};
    // The source is in longitude/latitude, so a reprojection is asked for only when the target
    // differs. Both systems are given explicitly.
    if (srs != "EPSG:4326") args.insert(args.end(), {"-s_srs", "EPSG:4326", "-t_srs", srs});
    // ogr2ogr takes the destination before the source, so the order of these two matters.
    args.insert(args.end(), {out, src});
    const std::string err = ogr2ogr(args);
    // An EXPECT and not an ASSERT, because ASSERT macros need a function that returns void. After
    // a failed conversion the path is still returned, and the caller then fails on opening or
    // summarising it.
    EXPECT_EQ(err, "");
    return out;
}

// The n attributes of the features `ogrinfo -spat` reports.
std::set<std::int64_t> ogr_box(const std::string& path, const geom::Extent& box) {
    // A set is used because ogrinfo's order of features need not match the reader's; only which
    // features meet the box is compared.
    std::set<std::int64_t> out;
    const auto listed =
        orvella::tests::run_gdal("ogrinfo", {"-ro", "-al", "-q", "-spat", num(box.min_x),
                                             num(box.min_y), num(box.max_x), num(box.max_y), path});
    // The message after << is evaluated only when the expectation fails, so error() is not asked
    // of a successful result. The value_or below then lets a failed run end as an empty set.
    EXPECT_TRUE(listed) << listed.error();
    std::istringstream in(listed.value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
        // A wanted line looks like "  n (Integer) = 17". The name must be the first thing after
        // the leading spaces, or a field such as "column (Integer) = 5" would match at its last
        // letter. The text searched for is 14 characters long, so the number starts 14 past the
        // match.
        const auto at = line.find("n (Integer) = ");
        if (at != std::string::npos && line.find_first_not_of(' ') == at)
            out.insert(std::stoll(line.substr(at + 14)));
    }
    return out;
}

// Maps the type names ogrinfo prints to the reader's field types. Whatever is not listed falls to
// Text, which covers String and also the Date type of the "when" column.
od::FieldType ogr_field_type(const std::string& t) {
    if (t == "Integer" || t == "Integer64") return od::FieldType::Integer;
    if (t == "Real") return od::FieldType::Double;
    if (t == "Integer(Boolean)") return od::FieldType::Boolean;
    return od::FieldType::Text;
}

// Returns null after recording the failure, so a caller must assert on the pointer before using
// it.
std::unique_ptr<od::FeatureProvider> open_path(const std::string& path) {
    auto opened = od::open_chunked_source(path, std::nullopt);
    if (auto* e = std::get_if<od::DataError>(&opened)) {
        ADD_FAILURE() << e->to_text();
        return nullptr;
    }
    // The variant is moved so that std::get yields an rvalue; a unique_ptr cannot be copied out of
    // it.
    return std::get<std::unique_ptr<od::FeatureProvider>>(std::move(opened));
}

// For queries that must succeed: an error is recorded as a test failure and an empty result comes
// back, so the caller carries on with its checks. Tests that expect an error call query themselves
// and look at the variant.
od::FeatureQueryResult run(const od::FeatureProvider& p, std::optional<geom::Extent> box,
                           std::uint64_t limit) {
    auto r = p.query(od::FeatureQuery{box, limit});
    if (auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        return {};
    }
    return std::get<od::FeatureQueryResult>(std::move(r));
}

// Works because source_geojson writes n first, which makes it attribute 0. A value that is not an
// integer gives -1, which is no feature's number; a feature without attributes makes at() throw.
std::int64_t n_of(const od::Feature& f) {
    return f.attrs.at(0).as_int().value_or(-1);
}

// ---- hand-built files ----

struct HeaderSpec {
    std::string name = "built";
    // Written as given when not empty, whatever its length, so a test can store an envelope of two
    // numbers. Empty leaves the field out of the header.
    std::vector<double> envelope;
    // 1 is Point. With 0 or 7 the header does not settle the kind of geometry, and the reader
    // looks at the features instead.
    std::uint8_t geometry_type = 1;
    std::vector<std::pair<std::string, std::uint8_t>> columns;
    // 0 stands for a header that gives no count, in which case the reader counts the features
    // itself.
    std::uint64_t count = 0;
    // 0 means the file has no index. Another value has to go with matching index bytes passed to
    // build_file, unless the mismatch is what the test is after.
    std::uint16_t node_size = 0;
    // While this is false no coordinate system table is written, and org, code and wkt below have
    // no effect.
    bool crs = false;
    // Unset leaves the organisation out of the table, which is a different case from storing an
    // empty string.
    std::optional<std::string> org;
    std::int32_t code = 0;
    std::optional<std::string> wkt;
};

// Serves both as a feature and, inside parts, as a nested geometry. For a nested one only type,
// xy, ends and parts are read, as geometry_of looks at nothing else; properties, own_columns and
// the geometry flag matter at the top only.
struct FeatureSpec {
    std::uint8_t type = 0;  // the geometry's own type (0: the header's)
    // X and y values alternating. The list is written unchecked, so an odd number of values makes
    // a feature with half a position.
    std::vector<double> xy;
    std::vector<std::uint32_t> ends;
    // Raw property bytes: for each property a 16-bit column index followed by its value, with a
    // 32-bit length before text and binary values. PropertyConversions shows how to build them
    // with put.
    Bytes properties;
    std::vector<std::pair<std::string, std::uint8_t>> own_columns;
    // False leaves the geometry table out altogether, even when xy or parts are filled.
    bool geometry = true;
    std::vector<FeatureSpec> parts;
};

// The column tables have to be finished before the header or feature table that refers to them is
// started, because a FlatBufferBuilder cannot build one table inside another. Callers therefore
// run this before their Create call. The cast lets through type numbers the enumeration does not
// name.
std::vector<flatbuffers::Offset<FlatGeobuf::Column>> columns_of(
    flatbuffers::FlatBufferBuilder& b,
    const std::vector<std::pair<std::string, std::uint8_t>>& cols) {
    std::vector<flatbuffers::Offset<FlatGeobuf::Column>> out;
    for (const auto& [name, type] : cols)
        out.push_back(FlatGeobuf::CreateColumnDirect(b, name.c_str(),
                                                     static_cast<FlatGeobuf::ColumnType>(type)));
    return out;
}

Bytes header_bytes(const HeaderSpec& h) {
    flatbuffers::FlatBufferBuilder b;
    auto cols = columns_of(b, h.columns);
    // An offset of 0 means no table, and the builder then leaves the field out.
    flatbuffers::Offset<FlatGeobuf::Crs> crs = 0;
    if (h.crs)
        crs = FlatGeobuf::CreateCrsDirect(b, h.org ? h.org->c_str() : nullptr, h.code, nullptr,
                                          nullptr, h.wkt ? h.wkt->c_str() : nullptr);
    auto header = FlatGeobuf::CreateHeaderDirect(
        b, h.name.c_str(), h.envelope.empty() ? nullptr : &h.envelope,
        static_cast<FlatGeobuf::GeometryType>(h.geometry_type), false, false, false, false,
        h.columns.empty() ? nullptr : &cols, h.count, h.node_size, crs);
    // The size prefix is a 32-bit length in front of the table. With the 8 signature bytes before
    // it, the length sits at offset 8 and the table starts at offset 12; the tests that patch
    // bytes rely on both numbers.
    b.FinishSizePrefixed(header);
    // The signature is "fgb", the major version 3, "fgb" again and a patch number. Byte 3 is the
    // one the version test changes.
    Bytes out = {'f', 'g', 'b', 3, 'f', 'g', 'b', 1};
    out.insert(out.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    return out;
}

flatbuffers::Offset<FlatGeobuf::Geometry> geometry_of(flatbuffers::FlatBufferBuilder& b,
                                                      const FeatureSpec& f) {
    // The recursion finishes each part before its parent is started, as FlatBuffers needs children
    // written first. Parts nest to whatever depth the spec has, which gives collections holding
    // multipolygons.
    std::vector<flatbuffers::Offset<FlatGeobuf::Geometry>> parts;
    for (const FeatureSpec& p : f.parts) parts.push_back(geometry_of(b, p));
    // Empty lists are passed as null, so the fields are absent and not present with length zero.
    // The four nulls in a row are the optional extra coordinate arrays, which these fixtures do
    // not use.
    return FlatGeobuf::CreateGeometryDirect(
        b, f.ends.empty() ? nullptr : &f.ends, f.xy.empty() ? nullptr : &f.xy, nullptr, nullptr,
        nullptr, nullptr, static_cast<FlatGeobuf::GeometryType>(f.type),
        parts.empty() ? nullptr : &parts);
}

Bytes feature_bytes(const FeatureSpec& f) {
    flatbuffers::FlatBufferBuilder b;
    // As in the header, offset 0 leaves the field out. This is how a feature without geometry is
    // made.
    auto g = f.geometry ? geometry_of(b, f) : 0;
    auto cols = columns_of(b, f.own_columns);
    auto feature =
        FlatGeobuf::CreateFeatureDirect(b, g, f.properties.empty() ? nullptr : &f.properties,
                                        f.own_columns.empty() ? nullptr : &cols);
    // Features carry the same 32-bit length prefix as the header and follow one another without
    // padding or separators, so the size of this result is also the distance to the next feature.
    b.FinishSizePrefixed(feature);
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// A file without an index (the header's node size is written as given, so a
// caller asking for an index must add the index bytes itself).
Bytes build_file(const HeaderSpec& h, const std::vector<FeatureSpec>& features,
                 const Bytes& index = {}) {
    // The order is fixed by the format: signature and header, then the index, then the features.
    // Offsets in the index count from the first feature's length prefix, not from the start of the
    // file.
    Bytes out = header_bytes(h);
    out.insert(out.end(), index.begin(), index.end());
    for (const FeatureSpec& f : features) {
        const Bytes fb = feature_bytes(f);
        out.insert(out.end(), fb.begin(), fb.end());
    }
    return out;
}

// The geometry's own type stays 0, so the header must say Point for this to be read as one. Under
// a header of unknown type the caller has to set type to 1 itself.
FeatureSpec point(double x, double y, Bytes props = {}) {
    FeatureSpec f;
    f.xy = {x, y};
    f.properties = std::move(props);
    return f;
}

// Appends the value's bytes in the host's order, without alignment. The width written is that of
// T, so callers name the type explicitly: put<std::uint16_t>(out, 0) adds two bytes where a plain
// literal would add four.
template <class T>
void put(Bytes& out, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

// The bytes are copied into a shared buffer, so the caller may change or drop its own afterwards.
// The name is what the source is called when the header has only a blank one.
std::variant<fgb::FlatGeobufSource, od::DataError> open_built(const Bytes& bytes,
                                                              std::string name = "fallback") {
    return fgb::FlatGeobufSource::open_bytes(std::make_shared<const Bytes>(bytes), std::move(name));
}

// Returns a reference into the variant it is given. A temporary may be passed within a single
// expression, but a reference kept for longer needs the variant in a variable that outlives it.
const fgb::FlatGeobufSource& opened(const std::variant<fgb::FlatGeobufSource, od::DataError>& r) {
    if (const auto* e = std::get_if<od::DataError>(&r)) {
        ADD_FAILURE() << e->to_text();
        static const auto fallback = fgb::FlatGeobufSource::open_bytes(
            std::make_shared<const Bytes>(build_file(HeaderSpec{}, {})), "x");
        return std::get<fgb::FlatGeobufSource>(fallback);
    }
    return std::get<fgb::FlatGeobufSource>(r);
}

// Gives a fixed text when the open succeeded, so comparing with an expected error fails with a
// readable message and needs no separate check.
std::string error_text(const std::variant<fgb::FlatGeobufSource, od::DataError>& r) {
    const auto* e = std::get_if<od::DataError>(&r);
    return e ? e->to_text() : std::string("(opened)");
}

// ---- tests against GDAL's files ----

struct GdalCase {
    // Used as the test's name suffix and as part of the file name, so it must be unique among the
    // cases and hold only letters, digits and underscores.
    const char* what;
    Shape shape;
    bool index;
    const char* srs;
    geom::GeometryType kind;
};

class FlatGeobufGdal : public ::testing::TestWithParam<GdalCase> {};

// Writes one layer with ogr2ogr, reads it back, and checks the description, the complete contents
// and four box queries. The expected values come partly from ogrinfo and partly from the formulas
// that made the source, so an error shared by the reader and ogrinfo would still show.
TEST_P(FlatGeobufGdal, DescriptionFeaturesAndBoxesMatchOgrinfo) {
    const GdalCase c = GetParam();
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir dir;
    const std::string path = make_fgb(dir, std::string("layer_") + c.what, c.shape, c.index, c.srs);
    const auto ogr = orvella::tests::ogrinfo_summary(path);
    ASSERT_TRUE(ogr) << ogr.error();
    auto source = open_path(path);
    ASSERT_TRUE(source);
    const od::SourceInfo& info = source->info();

    EXPECT_EQ(info.name, std::string("layer_") + c.what);
    EXPECT_EQ(info.kind, "FlatGeobuf");
    EXPECT_EQ(info.crs, c.srs);
    EXPECT_TRUE(info.warnings.empty());
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(ogr->count));
    // Ties ogrinfo's own count to the source, so a conversion that dropped features cannot pass by
    // both sides agreeing on the smaller number.
    EXPECT_EQ(ogr->count, std::uint64_t{kFeatures});
    EXPECT_EQ(info.has_index, c.index);
    EXPECT_EQ(info.geometry_type, c.kind);
    // An ASSERT, because the loop below indexes both lists by the same i.
    ASSERT_EQ(info.fields.size(), ogr->fields.size());
    for (std::size_t i = 0; i < ogr->fields.size(); ++i) {
        EXPECT_EQ(info.fields[i].name, ogr->fields[i].name);
        EXPECT_EQ(info.fields[i].ty, ogr_field_type(ogr->fields[i].type)) << ogr->fields[i].name;
    }
    // The extent: ogrinfo's in longitude/latitude; for the projected file it
    // holds every feature once converted back.
    const geom::Extent data{14.0, 45.0, cell_x(kCols - 1) + 0.02, cell_y(kFeatures - 1) + 0.01};
    // With the grid as it is, data reaches from (14, 45) to (14.57, 45.46). The longitude/latitude
    // files can be held to ogrinfo's extent directly; the projected ones are only bounded, since a
    // box converted back from metres does not keep its exact edges.
    if (std::string(c.srs) == "EPSG:4326") {
        EXPECT_NEAR(info.extent.min_x, ogr->extent.min_x, 1e-6);
        EXPECT_NEAR(info.extent.min_y, ogr->extent.min_y, 1e-6);
        EXPECT_NEAR(info.extent.max_x, ogr->extent.max_x, 1e-6);
        EXPECT_NEAR(info.extent.max_y, ogr->extent.max_y, 1e-6);
    } else {
        EXPECT_LE(info.extent.min_x, 14.0 + 1e-6);
        EXPECT_LE(info.extent.min_y, 45.0 + 1e-6);
        // The 0.02 added above is taken off again because point features reach only to the cell
        // corner, here 14.55, and this bound has to hold for points and polygons alike.
        EXPECT_GE(info.extent.max_x, data.max_x - 0.02 - 1e-6);
        EXPECT_GE(info.extent.max_y, cell_y(kFeatures - 1) - 1e-6);
        // The data is little more than half a degree wide. An extent left in metres, or one
        // widened to the whole world, would pass the four bounds above and fail here.
        EXPECT_LT(info.extent.max_x - info.extent.min_x, 1.0);
    }

    // Everything: every source feature once, values and positions as written.
    const od::FeatureQueryResult all = run(*source, std::nullopt, 1000000);
    EXPECT_TRUE(all.complete);
    EXPECT_EQ(all.estimated_total, ogr->count);
    EXPECT_EQ(all.unreadable, 0u);
    ASSERT_EQ(all.features.size(), ogr->count);
    // With a set, a feature returned twice would leave the size below 120 even though the number
    // of results is right.
    std::set<std::int64_t> seen;
    for (std::size_t i = 0; i < all.features.size(); ++i) {
        const od::Feature& f = all.features[i];
        // The id is the 1-based position in the .fgb file. An indexed file is stored in the
        // index's order and not the source's, so id and n differ there, and the expected values
        // below are worked out from n.
        EXPECT_EQ(f.id, i + 1);
        const std::int64_t n = n_of(f);
        ASSERT_GE(n, 0);
        seen.insert(n);
        ASSERT_EQ(f.attrs.size(), 6u);
        // Feature 35 has both name and x null, feature 7 only name, and feature 5 only x, so nulls
        // are met alone and together.
        if (n % 7 == 0)
            EXPECT_TRUE(f.attrs[1].is_null());
        else
            EXPECT_EQ(f.attrs[1], od::Value::text("f" + std::to_string(n)));
        if (n % 5 == 0)
            EXPECT_TRUE(f.attrs[2].is_null());
        else
            EXPECT_EQ(f.attrs[2], od::Value::real(n * 0.5));
        EXPECT_EQ(f.attrs[3], od::Value::integer(5000000000000LL + n));
        EXPECT_EQ(f.attrs[4], od::Value::boolean(n % 2 == 1));
        // Checked first because as_text gives a null pointer for a value that is not text, and the
        // next line dereferences it. Only the date part is looked for, which leaves room for a
        // different way of writing the rest.
        ASSERT_NE(f.attrs[5].as_text(), nullptr);
        EXPECT_NE(f.attrs[5].as_text()->find("2024-01-02"), std::string::npos);
        ASSERT_TRUE(f.geometry);
        // For each shape the lowest corner is the cell's own corner, so the same two checks fit
        // all of them. The tolerance of 1e-7 degrees, about a centimetre, leaves room for the way
        // to UTM and back.
        const geom::Extent e = f.geometry->extent();
        EXPECT_NEAR(e.min_x, cell_x(static_cast<int>(n)), 1e-7);
        EXPECT_NEAR(e.min_y, cell_y(static_cast<int>(n)), 1e-7);
    }
    EXPECT_EQ(seen.size(), std::size_t{kFeatures});

    // Boxes, compared with what ogrinfo -spat finds in the longitude/latitude
    // file (the projected one holds the same features).
    const std::string reference =
        std::string(c.srs) == "EPSG:4326"
            ? path
            : make_fgb(dir, std::string("ref_") + c.what, c.shape, false, "EPSG:4326");
    // Edges lie 0.035 past a grid line, in the gap between cells. The first box spans 14.085 to
    // 14.235 and 45.085 to 45.185, so it takes the columns at 14.10, 14.15 and 14.20 and the rows
    // at 45.10 and 45.15: six features. An edge that touched a shape could make the reader and
    // ogrinfo differ.
    const std::vector<geom::Extent> boxes = {
        {14.085, 45.085, 14.235, 45.185},  // a few cells
        {13.0, 44.0, 14.035, 45.035},      // the corner cell only
        {20.0, 50.0, 21.0, 51.0},          // nothing
        {13.0, 44.0, 16.0, 47.0},          // everything
    };
    for (const geom::Extent& box : boxes) {
        const std::set<std::int64_t> expected = ogr_box(reference, box);
        const od::FeatureQueryResult r = run(*source, box, 1000000);
        std::set<std::int64_t> got;
        for (const od::Feature& f : r.features) got.insert(n_of(f));
        EXPECT_EQ(got, expected) << box.min_x << " " << box.min_y;
        // The limit is far above 120, so nothing is thinned and the estimate must equal the exact
        // number of matches.
        EXPECT_EQ(r.estimated_total, expected.size());
        EXPECT_TRUE(r.complete);
    }
}

// The cases cover the six shapes, files with and without an index, and a projected system in both
// forms. Single and multi shapes expect the same geometry kind, such as Polyline for lines and
// multilines. The lambda at the end names each test after its what member.
INSTANTIATE_TEST_SUITE_P(
    Files, FlatGeobufGdal,
    ::testing::Values(
        GdalCase{"points_indexed", Shape::Points, true, "EPSG:4326", geom::GeometryType::Point},
        GdalCase{"points_plain", Shape::Points, false, "EPSG:4326", geom::GeometryType::Point},
        GdalCase{"lines_indexed", Shape::Lines, true, "EPSG:4326", geom::GeometryType::Polyline},
        GdalCase{"polygons_plain", Shape::Polygons, false, "EPSG:4326",
                 geom::GeometryType::Polygon},
        GdalCase{"multipoints_indexed", Shape::MultiPoints, true, "EPSG:4326",
                 geom::GeometryType::Point},
        GdalCase{"multilines_plain", Shape::MultiLines, false, "EPSG:4326",
                 geom::GeometryType::Polyline},
        GdalCase{"multipolygons_indexed", Shape::MultiPolygons, true, "EPSG:4326",
                 geom::GeometryType::Polygon},
        GdalCase{"utm_points_indexed", Shape::Points, true, "EPSG:32633",
                 geom::GeometryType::Point},
        GdalCase{"utm_polygons_plain", Shape::Polygons, false, "EPSG:32633",
                 geom::GeometryType::Polygon}),
    [](const ::testing::TestParamInfo<GdalCase>& i) { return std::string(i.param.what); });

TEST(FlatGeobufReader, OpensFromBytesByName) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir dir;
    const std::string path = make_fgb(dir, "roads", Shape::Lines, true, "EPSG:4326");
    const std::string text = TempDir::read(path);
    auto bytes = std::make_shared<const Bytes>(text.begin(), text.end());
    // The extension is matched whatever its case. The name given here also differs from the
    // layer's in case, so the check on info().name shows that the header wins over the file name.
    auto opened = od::open_indexed_source("Roads.FGB", bytes, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<od::FeatureProvider>>(opened));
    // A reference to the provider owned by opened, which therefore has to stay alive and unmoved
    // until the end of the test.
    const auto& source = *std::get<std::unique_ptr<od::FeatureProvider>>(opened);
    // The header names the layer after the file it was written as.
    EXPECT_EQ(source.info().name, "roads");
    EXPECT_TRUE(source.info().has_index);
    // The box ends at 14.035, past the first cell's 14.02 and short of the next cell at 14.05, so
    // it meets a single feature.
    EXPECT_EQ(run(source, geom::Extent{14.0, 45.0, 14.035, 45.035}, 10).features.size(), 1u);

    // Unknown extensions keep their refusal.
    auto other = od::open_indexed_source("archive.tar.gz", bytes, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<od::DataError>(other));
    // The bytes are a valid FlatGeobuf file, so the refusal rests on the name alone, and the
    // extension reported is what follows the last dot.
    EXPECT_EQ(std::get<od::DataError>(other).to_text(), "unsupported file type: gz");
}

TEST(FlatGeobufReader, ThinsEvenlyAndViewsWithinBudget) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir dir;
    const std::string indexed = make_fgb(dir, "thin_indexed", Shape::Points, true, "EPSG:4326");
    const std::string plain = make_fgb(dir, "thin_plain", Shape::Points, false, "EPSG:4326");
    for (const std::string& path : {indexed, plain}) {
        auto source = open_path(path);
        ASSERT_TRUE(source);
        // Without a box: stride ceil(120 / 50) = 3, ids 1, 4, 7, ...
        const od::FeatureQueryResult stride = run(*source, std::nullopt, 50);
        // Taking every third of 120 features gives 40, within the limit of 50. A stride of 2 would
        // give 60, which is too many.
        ASSERT_EQ(stride.features.size(), 40u);
        for (std::size_t i = 0; i < stride.features.size(); ++i)
            EXPECT_EQ(stride.features[i].id, 3 * i + 1);
        EXPECT_FALSE(stride.complete);
        EXPECT_EQ(stride.estimated_total, 120u);

        // A box meeting all 120 with a limit of 50: halved twice (matches at
        // positions divisible by 4), 30 kept.
        const od::FeatureQueryResult boxed = run(*source, geom::Extent{13.0, 44.0, 16.0, 47.0}, 50);
        // 120 matches are over the limit of 50, and so are the 60 left after one halving; the
        // second halving leaves 30. A box query can thus return fewer features than a stride over
        // the same data, and the numbers here differ from the ones above for that reason.
        EXPECT_EQ(boxed.features.size(), 30u);
        // The estimate counts the matches before thinning, which is how a caller learns how much
        // was left out.
        EXPECT_EQ(boxed.estimated_total, 120u);
        EXPECT_FALSE(boxed.complete);

        // A limit of 0 gives at most one feature.
        EXPECT_EQ(run(*source, std::nullopt, 0).features.size(), 1u);
        EXPECT_EQ(run(*source, geom::Extent{13.0, 44.0, 16.0, 47.0}, 0).features.size(), 1u);

        auto view = source->load_view(od::FeatureQuery{std::nullopt, 1000}, 64ull << 20);
        ASSERT_TRUE(std::holds_alternative<od::FeatureQueryResult>(view));
        EXPECT_EQ(std::get<od::FeatureQueryResult>(view).features.size(), 120u);
        auto chunks =
            source->for_each_chunk(od::FeatureQuery{std::nullopt, 10}, 1 << 20,
                                   [](std::vector<od::Feature>&&) { return std::nullopt; });
        // This source does not offer traversal in chunks and answers with the shared
        // kNoChunkTraversal text. The callback is never expected to run.
        ASSERT_TRUE(std::holds_alternative<od::DataError>(chunks));
        EXPECT_EQ(std::get<od::DataError>(chunks).to_text(), od::kNoChunkTraversal);
    }
}

TEST(FlatGeobufReader, SharedBetweenThreads) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    TempDir dir;
    auto source = open_path(make_fgb(dir, "shared", Shape::Polygons, true, "EPSG:32633"));
    ASSERT_TRUE(source);
    // The box is in longitude/latitude while the file is in UTM, so the threads exercise the
    // coordinate conversion along with the index and the file reading.
    const geom::Extent box{14.085, 45.085, 14.335, 45.285};
    const od::FeatureQueryResult alone = run(*source, box, 1000);
    ASSERT_FALSE(alone.features.empty());
    // Sized before the threads start and not resized while they run. Each thread writes only its
    // own element, so no lock is needed.
    std::vector<std::size_t> counts(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 5; ++k) {
                // Five queries per thread are compared in full with the answer obtained before the
                // threads existed. An error or a differing result leaves that thread's count below
                // 5.
                auto r = source->query(od::FeatureQuery{box, 1000});
                if (auto* ok = std::get_if<od::FeatureQueryResult>(&r);
                    ok && ok->features == alone.features)
                    ++counts[t];
            }
        });
    // Joining comes before the counts are read; it also makes the threads' writes visible here.
    for (auto& th : threads) th.join();
    for (std::size_t c : counts) EXPECT_EQ(c, 5u);
}

TEST(FlatGeobufReader, MissingFileIsAnInputOutputError) {
    TempDir dir;
    auto opened = od::open_chunked_source(dir.at("gone.fgb"), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<od::DataError>(opened));
    EXPECT_EQ(std::get<od::DataError>(opened).kind(), od::DataError::Kind::Io);
}

// ---- hand-built headers ----

TEST(FlatGeobufHeader, CoordinateSystemWarnings) {
    struct Case {
        const char* what;
        std::optional<std::string> org;
        std::int32_t code;
        std::optional<std::string> wkt;
        std::string crs;
        std::vector<std::string> warnings;
    };
    const std::string esri =
        "its coordinate system is defined by ESRI, not EPSG; read as longitude/latitude";
    const std::string no_code =
        "its coordinate system has no EPSG code; read as longitude/latitude";
    // The rules the table pins down: an organisation is compared without regard to case and a
    // missing one counts as EPSG; code 0 is accepted silently when the WKT is WGS 84 or absent;
    // another authority gives a warning of its own, ahead of the one about the missing code. When
    // nothing usable is found the file still opens, as EPSG:4326.
    const std::vector<Case> cases = {
        {"epsg in capitals", "EPSG", 4326, std::nullopt, "EPSG:4326", {}},
        {"epsg in lower case, projected", "epsg", 32633, std::nullopt, "EPSG:32633", {}},
        {"no organisation", std::nullopt, 3857, std::nullopt, "EPSG:3857", {}},
        {"esri", "ESRI", 102100, std::nullopt, "EPSG:4326", {esri}},
        {"code 0 with WGS 84", "EPSG", 0, "GEOGCS[\"WGS 84\"]", "EPSG:4326", {}},
        {"code 0 with another datum", "EPSG", 0, "GEOGCS[\"NAD27\"]", "EPSG:4326", {no_code}},
        {"esri with another datum", "ESRI", 0, "GEOGCS[\"NAD27\"]", "EPSG:4326", {esri, no_code}},
        {"nothing usable", std::nullopt, 0, std::nullopt, "EPSG:4326", {}},
        {"a long authority is cut in the warning",
         std::string(300, 'A'),
         0,
         std::nullopt,
         "EPSG:4326",
         {"its coordinate system is defined by " + std::string(64, 'A') +
          "…, not EPSG; read as longitude/latitude"}},
        {"unknown code",
         "EPSG",
         999999,
         std::nullopt,
         "EPSG:4326",
         {"unknown coordinate system EPSG:999999; read as longitude/latitude"}},
    };
    for (const Case& c : cases) {
        HeaderSpec h;
        // Without this flag the three fields below would not be written, and the cases would all
        // read as a file without a coordinate system.
        h.crs = true;
        h.org = c.org;
        h.code = c.code;
        h.wkt = c.wkt;
        const auto r = open_built(build_file(h, {}));
        const od::SourceInfo& info = opened(r).info();
        EXPECT_EQ(info.crs, c.crs) << c.what;
        EXPECT_EQ(info.warnings, c.warnings) << c.what;
    }
}

TEST(FlatGeobufHeader, NameExtentCountAndIndexFlag) {
    HeaderSpec h;
    // A name of spaces only counts as no name, so the one given to open_built is used. The name
    // with spaces around it further down is kept exactly as stored, not trimmed.
    h.name = "   ";
    // An envelope needs four numbers; one with two is ignored and leaves the extent empty without
    // refusing the file.
    h.envelope = {1, 2};
    EXPECT_EQ(opened(open_built(build_file(h, {}))).info().name, "fallback");
    EXPECT_TRUE(opened(open_built(build_file(h, {}))).info().extent.is_empty());
    h.name = "  roads  ";
    h.envelope = {1, 2, 3, 4};
    const auto r = open_built(build_file(h, {}));
    EXPECT_EQ(opened(r).info().name, "  roads  ");
    EXPECT_EQ(opened(r).info().extent, (geom::Extent{1, 2, 3, 4}));
    // No count in the header: the features are counted, none here.
    EXPECT_EQ(opened(r).info().feature_count, std::optional<std::uint64_t>(0));
    EXPECT_FALSE(opened(r).info().has_index);

    // An inverted envelope in a projected system gives no extent.
    h.crs = true;
    h.code = 32633;
    // The order is min x, min y, max x, max y, so the smallest x here, 500000, lies beyond the
    // largest, 400000.
    h.envelope = {500000, 5000000, 400000, 5100000};
    EXPECT_TRUE(opened(open_built(build_file(h, {}))).info().extent.is_empty());
}

TEST(FlatGeobufHeader, SignatureAndHeaderLengthRefusals) {
    const Bytes good = build_file(HeaderSpec{}, {point(1, 2)});
    // Overwrites the 32-bit header length, which follows the 8 signature bytes, and leaves the
    // rest of the file as it was.
    auto with_length = [&](std::uint32_t n) {
        Bytes b = good;
        std::memcpy(b.data() + 8, &n, 4);
        return b;
    };
    Bytes major4 = good;
    major4[3] = 4;
    Bytes bad_magic = good;
    bad_magic[1] = 'x';
    Bytes bad_table = good;
    bad_table[12] = 0xFF;  // the root offset points far away
    bad_table[13] = 0xFF;
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // A 10-byte file ends before the header length is complete and gets the same message as a
    // wrong signature. The limit on the length is 10 x 1048576 = 10485760 bytes, so the case uses
    // one more. A length equal to the file's size cannot fit either, since the header starts 12
    // bytes in.
    const std::vector<Case> cases = {
        {"empty", {}, "FlatGeobuf: Missing magic bytes. Is this an fgb file?"},
        {"cut inside the signature", Bytes(good.begin(), good.begin() + 10),
         "FlatGeobuf: Missing magic bytes. Is this an fgb file?"},
        {"major version 4", major4, "FlatGeobuf: Missing magic bytes. Is this an fgb file?"},
        {"bad magic", bad_magic, "FlatGeobuf: Missing magic bytes. Is this an fgb file?"},
        {"length 7", with_length(7), "FlatGeobuf: Illegal header size: 7"},
        {"length over 10 MiB", with_length(10485761), "FlatGeobuf: Illegal header size: 10485761"},
        {"length past the file", with_length(static_cast<std::uint32_t>(good.size())),
         "FlatGeobuf: the header runs past the end of the file"},
        {"truncated header", Bytes(good.begin(), good.begin() + 20),
         "FlatGeobuf: the header runs past the end of the file"},
        {"unverifiable header", bad_table, "FlatGeobuf: the header is not a valid header table"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text(open_built(c.bytes)), c.error) << c.what;
    // The unpatched file opens, which shows that the refusals above come from the patched bytes
    // and not from the fixture.
    EXPECT_EQ(opened(open_built(good)).info().geometry_type, geom::GeometryType::Point);
}

TEST(FlatGeobufHeader, ImpossibleCountsAreRefusedBeforeAnyAllocation) {
    // A count whose index the file cannot hold.
    HeaderSpec h;
    // 2^60 features would need an index far beyond the file's size. The check has to come before
    // space for the index is reserved, and the message repeats the count so it can be compared
    // with the header.
    h.count = std::uint64_t{1} << 60;
    h.node_size = 16;
    EXPECT_EQ(
        error_text(open_built(build_file(h, {point(1, 2)}))),
        "FlatGeobuf: the header says 1152921504606846976 features, more than the file can hold");
    // With one child per node a level is never shorter than the one below it, so the tree would
    // not narrow to a root. The count of 3 is harmless here; it is the node size that is refused.
    h.node_size = 1;
    h.count = 3;
    EXPECT_EQ(error_text(open_built(build_file(h, {point(1, 2)}))),
              "FlatGeobuf: an index node size of 1 lays out no index");
    // Without an index the count is only a claim. One the file's size can
    // hold is the count (the walk still stops at the end); one it cannot is
    // told as the header's and the features are counted as they are read.
    h.node_size = 0;
    // The file holds two features. A claim of 3 is wrong too, but a file of this size could hold
    // three, so it is passed on without a warning; only the claims of 2^60 and 2^62 are replaced
    // by a real count.
    const struct {
        std::uint64_t count;
        bool untrue;
    } claims[] = {
        {2, false}, {3, false}, {std::uint64_t{1} << 60, true}, {std::uint64_t{1} << 62, true}};
    for (const auto& c : claims) {
        SCOPED_TRACE(c.count);
        h.count = c.count;
        const auto r = open_built(build_file(h, {point(1, 2), point(3, 4)}));
        const auto& info = opened(r).info();
        const std::vector<std::string> told = {
            "the header says " + std::to_string(c.count) +
            " features, more than the file can hold: it holds 2"};
        EXPECT_EQ(info.warnings, c.untrue ? told : std::vector<std::string>{});
        // For the claim of 3 this expects 3, although the query below returns two features.
        // Without an index, feature_count is thus an upper claim and not a promise of how many
        // will be read.
        EXPECT_EQ(info.feature_count, c.untrue ? 2u : c.count);
        const auto all = run(opened(r), std::nullopt, 1000);
        EXPECT_EQ(all.features.size(), 2u);
        if (c.untrue) EXPECT_EQ(all.estimated_total, 2u);
        const auto boxed = run(opened(r), geom::Extent{0, 0, 10, 10}, 1000);
        EXPECT_EQ(boxed.features.size(), 2u);
    }
}

TEST(FlatGeobufHeader, AnUntrueCountOfAGdalFileIsTold) {
    if (!orvella::tests::gdal_program("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    // ogr2ogr's file without an index, its header's count raised to 2^62:
    // the features it holds are counted as ogrinfo counts the original.
    TempDir dir;
    const std::string path = make_fgb(dir, "points", Shape::Points, false, "EPSG:4326");
    auto summary = orvella::tests::ogrinfo_summary(path);
    ASSERT_TRUE(summary) << summary.error();
    std::string text = TempDir::read(path);
    Bytes bytes(text.begin(), text.end());
    // The signature and the length prefix take 12 bytes, which must be there before the header is
    // read in place.
    ASSERT_GT(bytes.size(), 12u);
    const auto* header = FlatGeobuf::GetSizePrefixedHeader(bytes.data() + 8);
    ASSERT_EQ(header->features_count(), summary->count);
    // Gives the address of the stored count inside the bytes, or null when the builder left the
    // field out for holding its default. Writing over it in place keeps the file's length and the
    // other offsets unchanged.
    const auto* field = reinterpret_cast<const flatbuffers::Table*>(header)->GetAddressOf(
        FlatGeobuf::Header::VT_FEATURES_COUNT);
    ASSERT_NE(field, nullptr);
    const std::uint64_t untrue = std::uint64_t{1} << 62;
    // The field pointer is const, so its distance from the start of the buffer is used to write
    // through the vector itself.
    std::memcpy(bytes.data() + (field - bytes.data()), &untrue, sizeof untrue);
    const auto r = open_built(bytes);
    const auto& info = opened(r).info();
    EXPECT_EQ(info.feature_count, summary->count);
    EXPECT_EQ(info.warnings, std::vector<std::string>{
                                 "the header says 4611686018427387904 features, more than the "
                                 "file can hold: it holds " +
                                 std::to_string(summary->count)});
    EXPECT_EQ(run(opened(r), std::nullopt, 1'000'000).features.size(), summary->count);
}

TEST(FlatGeobufQuery, HostileFeaturesGiveErrors) {
    const Bytes good = build_file(HeaderSpec{}, {point(1, 2), point(3, 4)});
    // These files have no index, so the header's size is also the position of the first feature's
    // length prefix.
    const std::size_t first = header_bytes(HeaderSpec{}).size();
    Bytes long_feature = good;
    // About 4 GB, far past the end of the file. The value is also close enough to the 32-bit limit
    // that adding to it in 32 bits would wrap round to a small number.
    const std::uint32_t huge = 0xFFFFFFF0u;
    std::memcpy(long_feature.data() + first, &huge, 4);
    Bytes cut = good;
    // Takes three bytes from the second feature, so the first is whole and the walk fails only on
    // the last one.
    cut.resize(cut.size() - 3);
    Bytes garbled = good;
    // The length prefix takes four bytes, so the feature's root offset starts at first + 4.
    garbled[first + 4] = 0xEE;  // the root offset of the first feature
    garbled[first + 5] = 0xEE;
    // The headers are intact, so the files open, and the damage has to surface as an error from
    // the query. It fails the query as a whole, unlike a feature that is well formed but cannot be
    // decoded, which is only counted.
    for (const Bytes& b : {long_feature, cut, garbled}) {
        const auto r = open_built(b);
        ASSERT_TRUE(std::holds_alternative<fgb::FlatGeobufSource>(r)) << error_text(r);
        auto q = std::get<fgb::FlatGeobufSource>(r).query(od::FeatureQuery{std::nullopt, 100});
        ASSERT_TRUE(std::holds_alternative<od::DataError>(q));
        // rfind with position 0 tests for a prefix. The wording after it is left open, since the
        // three kinds of damage need not give the same message.
        EXPECT_EQ(std::get<od::DataError>(q).to_text().rfind("FlatGeobuf: ", 0), 0u);
    }
}

// Builds the packed tree of `boxes` with node size `node_size` over features
// whose byte offsets are given; leaves in the given order.
Bytes index_bytes(const std::vector<geom::Extent>& boxes, const std::vector<std::uint64_t>& offsets,
                  std::uint16_t node_size) {
    // Levels come leaves first, while the nodes are stored root first, so the leaves' end is the
    // total number of nodes. For 40 boxes and node size 16 the levels are [4, 44), [1, 4) and [0,
    // 1), 44 nodes in all. The result is dereferenced unchecked, so boxes must not be empty and
    // node_size must be at least 2.
    const auto levels = *fgb::level_bounds(boxes.size(), node_size);
    const std::uint64_t total = levels.front().second;
    std::vector<std::pair<geom::Extent, std::uint64_t>> nodes(total);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        nodes[levels.front().first + i] = {boxes[i], offsets[i]};
    // Runs from just above the leaves up to the root, because a parent's box is the union of its
    // children's boxes and those must be filled first.
    for (std::size_t li = 1; li < levels.size(); ++li) {
        const auto [start, end] = levels[li];
        const auto child = levels[li - 1];
        for (std::uint64_t k = start; k < end; ++k) {
            // The first child of node k. With 40 boxes and node size 16, node 2 starts at 4 + 1 x
            // 16 = 20, and node 3 at 36; node 3's children stop at 44, the end of the level, and
            // not at 52.
            const std::uint64_t c = child.first + (k - start) * node_size;
            geom::Extent e;
            for (std::uint64_t j = c; j < std::min<std::uint64_t>(c + node_size, child.second); ++j)
                e.include(nodes[j].first);
            // An inner node stores the index of its first child node, whereas a leaf stores a byte
            // offset into the features. The two share one field, and the level tells which is
            // meant.
            nodes[k] = {e, c};
        }
    }
    Bytes out;
    // Each node takes 40 bytes: four doubles and a 64-bit offset. The break_inner option below
    // depends on this layout.
    for (const auto& [e, off] : nodes) {
        put(out, e.min_x);
        put(out, e.min_y);
        put(out, e.max_x);
        put(out, e.max_y);
        put(out, off);
    }
    return out;
}

// 40 points on a line, with an index of the given node size.
Bytes indexed_points(std::uint16_t node_size, bool break_inner = false,
                     bool leaves_at_zero = false) {
    std::vector<FeatureSpec> features;
    std::vector<geom::Extent> boxes;
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 0;
    for (int i = 0; i < 40; ++i) {
        features.push_back(point(i, i));
        boxes.push_back(geom::Extent{double(i), double(i), double(i), double(i)});
        offsets.push_back(leaves_at_zero ? 0 : at);
        // Offsets are the running sum of the encoded sizes. build_file encodes the same specs
        // again and gets the same bytes, so the sums fit the file.
        at += feature_bytes(features.back()).size();
    }
    Bytes index = index_bytes(boxes, offsets, node_size);
    if (break_inner) {
        // The root's child offset points back at the root.
        const std::uint64_t zero = 0;
        // The root is node 0, and its child offset follows the four doubles of its box, at byte
        // 32. Its children's level starts at node 1, so a value of 0 falls outside it.
        std::memcpy(index.data() + 32, &zero, 8);
    }
    HeaderSpec h;
    // The count must equal the number of leaves, since the reader works out the index's size from
    // the count and the node size.
    h.count = 40;
    h.node_size = node_size;
    return build_file(h, features, index);
}

TEST(FlatGeobufQuery, IndexSearchAndScanAgree) {
    for (std::uint16_t node_size : {std::uint16_t{16}, std::uint16_t{8}, std::uint16_t{2}}) {
        const auto r = open_built(indexed_points(node_size));
        const fgb::FlatGeobufSource& s = opened(r);
        // Only node size 16 is reported as an index. The files with 8 and 2 must still give the
        // same answers, which also shows that the index bytes are stepped over correctly to reach
        // the features.
        EXPECT_EQ(s.info().has_index, node_size == 16);
        // The box holds the points 10 to 20, eleven of them; the point at 20 lies on the box's
        // edge and counts as inside.
        const auto q = run(s, geom::Extent{9.5, 9.5, 20, 20}, 100);
        ASSERT_EQ(q.features.size(), 11u) << node_size;
        for (std::size_t i = 0; i < q.features.size(); ++i) {
            EXPECT_EQ(q.features[i].id, 11 + i);  // 1-based positions: the points 10 to 20
            EXPECT_EQ(q.features[i].geometry, geom::Geometry::point(10.0 + i, 10.0 + i));
        }
        EXPECT_EQ(run(s, std::nullopt, 100).features.size(), 40u);
    }
    const auto broken = open_built(indexed_points(16, true));
    auto q = opened(broken).query(od::FeatureQuery{geom::Extent{0, 0, 50, 50}, 10});
    ASSERT_TRUE(std::holds_alternative<od::DataError>(q));
    EXPECT_EQ(std::get<od::DataError>(q).to_text(),
              "FlatGeobuf: an index node points outside its level");

    // Every leaf naming the first feature would have it read once per leaf.
    const auto repeated = open_built(indexed_points(16, false, true));
    q = opened(repeated).query(od::FeatureQuery{geom::Extent{0, 0, 50, 50}, 10});
    ASSERT_TRUE(std::holds_alternative<od::DataError>(q));
    // The 40 leaves share offset 0, so the second match does not lie after the first. Requiring
    // increasing offsets keeps one feature from being read many times.
    EXPECT_EQ(std::get<od::DataError>(q).to_text(),
              "FlatGeobuf: the index's features are out of order");
    // A box meeting one leaf only is still answered.
    q = opened(repeated).query(od::FeatureQuery{geom::Extent{2.5, 2.5, 3.5, 3.5}, 10});
    // Between 2.5 and 3.5 only the leaf of point 3 matches, and a single offset has nothing to be
    // out of order with.
    ASSERT_TRUE(std::holds_alternative<od::FeatureQueryResult>(q));
}

// ---- tables shared by many entries ----

// A header whose columns are `entries` references to one column table named
// by `name_bytes` bytes.
Bytes shared_column_header(std::size_t name_bytes, std::size_t entries) {
    // The name is stored once and each further entry costs only a 4-byte reference, so a small
    // header can describe a very large amount of copied text.
    flatbuffers::FlatBufferBuilder b;
    const std::string name(name_bytes, 'c');
    const auto column =
        FlatGeobuf::CreateColumnDirect(b, name.c_str(), static_cast<FlatGeobuf::ColumnType>(5));
    // A vector holding the same offset throughout; FlatBuffers allows several references to one
    // table, so such a header is well formed.
    const std::vector<flatbuffers::Offset<FlatGeobuf::Column>> cols(entries, column);
    const auto header = FlatGeobuf::CreateHeaderDirect(b, "shared", nullptr,
                                                       static_cast<FlatGeobuf::GeometryType>(1),
                                                       false, false, false, false, &cols);
    b.FinishSizePrefixed(header);
    Bytes out = {'f', 'g', 'b', 3, 'f', 'g', 'b', 1};
    out.insert(out.end(), b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
    return out;
}

// A feature of type `type` whose parts are `entries` references to one
// polygon of `points` points.
Bytes shared_part_feature(std::uint8_t type, std::size_t points, std::size_t entries) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<double> xy;
    // The positions cycle with periods 7 and 5 and begin at (0, 0), so the extra (0, 0) appended
    // after the loop closes the ring. The part therefore has one position more than the points
    // argument says.
    for (std::size_t i = 0; i < points; ++i) {
        xy.push_back(double(i % 7));
        xy.push_back(double(i % 5));
    }
    xy.push_back(0);
    xy.push_back(0);
    const auto ring =
        FlatGeobuf::CreateGeometryDirect(b, nullptr, &xy, nullptr, nullptr, nullptr, nullptr,
                                         static_cast<FlatGeobuf::GeometryType>(3));
    // As in the header case, the ring is stored once and referred to repeatedly.
    const std::vector<flatbuffers::Offset<FlatGeobuf::Geometry>> parts(entries, ring);
    const auto g =
        FlatGeobuf::CreateGeometryDirect(b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         static_cast<FlatGeobuf::GeometryType>(type), &parts);
    b.FinishSizePrefixed(FlatGeobuf::CreateFeatureDirect(b, g));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

TEST(FlatGeobufHostile, HeaderRepeatingOneColumnIsRefused) {
    // Copied out per entry, this 400 KB name would ask for 60 GB.
    const Bytes bomb = shared_column_header(400000, 150000);
    // The header is about 1 MB, 400 KB of name and 600 KB of references, so it is well under the
    // 10 MiB limit. It is the repetition that gets it refused, when the file is opened.
    EXPECT_EQ(error_text(open_built(bomb)), "FlatGeobuf: the header repeats its tables");
    // A few repeats of a short name still fit the header's own bytes.
    const auto fine = open_built(shared_column_header(4, 3));
    ASSERT_EQ(opened(fine).info().fields.size(), 3u);
    EXPECT_EQ(opened(fine).info().fields[2].name, "cccc");
}

TEST(FlatGeobufHostile, GeometryRepeatingOnePartIsUnreadable) {
    // 6 is a multipolygon and 7 a collection; both take their content from parts, and both need
    // the limit.
    for (std::uint8_t type : {std::uint8_t{6}, std::uint8_t{7}}) {
        HeaderSpec h;
        h.geometry_type = 0;  // Unknown: the open itself decodes features
        // 20,000 points shared by 60,000 parts would write 19 GB.
        Bytes file = build_file(h, {});
        const Bytes bomb = shared_part_feature(type, 20000, 60000);
        file.insert(file.end(), bomb.begin(), bomb.end());
        const auto r = open_built(file);
        const fgb::FlatGeobufSource& s = opened(r);
        // The open looked at the feature to find the kind and could not decode it, so the kind is
        // None; the open itself still succeeds.
        EXPECT_EQ(s.info().geometry_type, geom::GeometryType::None) << int(type);
        const auto all = run(s, std::nullopt, 10);
        EXPECT_EQ(all.features.size(), 0u);
        // Unlike the header case this is not an error for the whole query: the feature is skipped
        // and counted, and others in the same file would still be returned.
        EXPECT_EQ(all.unreadable, 1u);

        // Three references to a small part are within the budget and read.
        Bytes small = build_file(h, {});
        const Bytes three = shared_part_feature(type, 3, 3);
        small.insert(small.end(), three.begin(), three.end());
        const auto r3 = open_built(small);
        // Finding Polygon here shows that sharing a part is not refused as such, only when the
        // total written out grows too large for the feature.
        EXPECT_EQ(opened(r3).info().geometry_type, geom::GeometryType::Polygon) << int(type);
        const auto q = run(opened(r3), std::nullopt, 10);
        EXPECT_EQ(q.unreadable, 0u);
        ASSERT_EQ(q.features.size(), 1u);
        ASSERT_TRUE(q.features[0].geometry.has_value());
    }
}

TEST(FlatGeobufReader, FileChangedSinceOpenIsRefused) {
    TempDir dir;
    const std::string path = dir.at("changing.fgb");
    // An ASSERT inside the lambda leaves only the lambda, not the test, so a failed write shows up
    // as a recorded failure followed by failing checks below.
    auto write = [&](const Bytes& b) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
    write(build_file(HeaderSpec{}, {point(1, 2), point(3, 4)}));
    const auto r = fgb::FlatGeobufSource::open_file(path, "changing");
    const fgb::FlatGeobufSource& s = opened(r);
    // Querying before the rewrite shows that the source works, so the later error can only come
    // from the change.
    EXPECT_EQ(run(s, std::nullopt, 10).features.size(), 2u);
    EXPECT_EQ(s.detect_geometry_type(), geom::GeometryType::Point);
    // The new file is itself valid and one feature longer than the old one, so the refusal is
    // about the change and not about broken contents.
    write(build_file(HeaderSpec{}, {point(1, 2), point(3, 4), point(5, 6)}));
    const auto q = s.query(od::FeatureQuery{std::nullopt, 10});
    ASSERT_TRUE(std::holds_alternative<od::DataError>(q));
    EXPECT_EQ(std::get<od::DataError>(q).to_text(),
              "FlatGeobuf: the file changed since it was opened");
    // detect_geometry_type has no way to return an error, so a changed file gives None where it
    // gave Point before.
    EXPECT_EQ(s.detect_geometry_type(), geom::GeometryType::None);
}

TEST(FlatGeobufQuery, GeometryKindFromFeatures) {
    FeatureSpec poly;
    poly.type = 6;
    FeatureSpec part;
    // A closed triangle whose own type stays 0; it is read as a polygon because its parent is a
    // multipolygon.
    part.xy = {0, 0, 1, 0, 1, 1, 0, 0};
    poly.parts = {part};
    FeatureSpec none;
    none.geometry = false;
    HeaderSpec h;
    h.geometry_type = 7;  // a collection: the features tell
    // The first feature has no geometry and is passed over, so the kind comes from the second.
    EXPECT_EQ(opened(open_built(build_file(h, {none, poly}))).info().geometry_type,
              geom::GeometryType::Polygon);
    // The same multipolygon inside a collection.
    FeatureSpec collection;
    // The collection's own type is 0, so it takes the header's 7, while the multipolygon nested in
    // it carries its own 6.
    collection.parts = {poly};
    EXPECT_EQ(opened(open_built(build_file(h, {none, collection}))).info().geometry_type,
              geom::GeometryType::Polygon);
    // The polygon is the 18th feature, behind 17 without geometry. The search for a kind gives up
    // before it gets there, which bounds the work done on opening a large file.
    std::vector<FeatureSpec> blanks(17, none);
    blanks.push_back(poly);
    EXPECT_EQ(opened(open_built(build_file(h, blanks))).info().geometry_type,
              geom::GeometryType::None);
    h.geometry_type = 0;
    FeatureSpec line;
    line.type = 2;
    line.xy = {0, 0, 1, 1};
    EXPECT_EQ(opened(open_built(build_file(h, {line}))).info().geometry_type,
              geom::GeometryType::Polyline);
}

TEST(FlatGeobufQuery, UnreadableFeaturesAreCounted) {
    HeaderSpec h;
    h.geometry_type = 0;
    FeatureSpec no_geometry;
    no_geometry.geometry = false;
    FeatureSpec odd;
    odd.type = 2;
    // Three numbers make one position and half of another.
    odd.xy = {0, 0, 1};
    FeatureSpec curve;
    curve.type = 8;
    curve.xy = {0, 0, 1, 1, 2, 0};
    FeatureSpec bad_ends;
    bad_ends.type = 3;
    bad_ends.xy = {0, 0, 1, 0, 1, 1, 0, 0};
    // The ends must not go down; 3 followed by 2 would give the second ring a negative length.
    bad_ends.ends = {3, 2};
    FeatureSpec good = point(5, 5);
    // Needed because the header's type is 0 here, and point leaves the geometry's own type unset.
    good.type = 1;
    const auto r = open_built(build_file(h, {no_geometry, odd, curve, bad_ends, good}));
    const auto all = run(opened(r), std::nullopt, 100);
    EXPECT_EQ(all.unreadable, 4u);
    ASSERT_EQ(all.features.size(), 1u);
    // Unreadable features keep their place in the numbering, so the fifth feature has id 5
    // although it is the only one returned.
    EXPECT_EQ(all.features[0].id, 5u);

    // A coordinate that does not convert to longitude/latitude.
    HeaderSpec utm;
    utm.crs = true;
    utm.code = 32633;
    const auto far = open_built(build_file(utm, {point(1e300, 1e300), point(500000, 5000000)}));
    const auto converted = run(opened(far), std::nullopt, 100);
    EXPECT_EQ(converted.unreadable, 1u);
    ASSERT_EQ(converted.features.size(), 1u);
    // 500000 is the easting of the central meridian in a UTM zone, and for EPSG:32633 that
    // meridian is 15 degrees east, so the expected longitude is exact.
    EXPECT_NEAR(std::get<geom::Point>(converted.features[0].geometry->value).c.x, 15.0, 1e-9);
}

TEST(FlatGeobufQuery, PropertyConversions) {
    HeaderSpec h;
    // The number after each name is the column's type code. The position in this list is the index
    // that the property bytes below refer to.
    h.columns = {{"u", 8}, {"d", 10}, {"bin", 14}, {"s", 11}, {"b", 0}, {"f", 9}, {"flag", 2}};
    Bytes props;
    put<std::uint16_t>(props, 0);
    // One past the largest signed 64-bit value, so it cannot be kept as an integer.
    put<std::uint64_t>(props, std::uint64_t{1} << 63);
    // Column 1 is skipped, so the first feature has no value for "d" and the test expects Null
    // there.
    put<std::uint16_t>(props, 2);
    put<std::uint32_t>(props, 3);
    props.insert(props.end(), {1, 2, 3});
    put<std::uint16_t>(props, 3);
    put<std::uint32_t>(props, 2);
    props.insert(props.end(), {'h', 'i'});
    put<std::uint16_t>(props, 4);
    put<std::int8_t>(props, -5);
    put<std::uint16_t>(props, 5);
    put<float>(props, 1.5f);
    put<std::uint16_t>(props, 6);
    put<std::uint8_t>(props, 1);
    FeatureSpec a = point(0, 0, props);

    // A feature with its own columns: an Int value in the Double field comes
    // as Float; a property beyond the header's fields is ignored.
    Bytes own;
    put<std::uint16_t>(own, 1);
    put<std::int32_t>(own, 7);
    put<std::uint16_t>(own, 7);
    put<std::int32_t>(own, 9);
    // Its own columns type "s" as Int and "flag" as Text: values that have no
    // place in the header's Text and Boolean fields are Null.
    put<std::uint16_t>(own, 3);
    put<std::int32_t>(own, 12);
    put<std::uint16_t>(own, 6);
    put<std::uint32_t>(own, 3);
    own.insert(own.end(), {'y', 'e', 's'});
    put<std::uint16_t>(own, 5);
    put<float>(own, 2.5f);
    FeatureSpec b = point(0, 0, own);
    // These columns replace the header's when this feature's bytes are decoded, so "d" is read as
    // four bytes and not eight. The results still have to land in the header's fields, by type as
    // well as by position.
    b.own_columns = {{"u", 8}, {"d", 5}, {"bin", 14},  {"s", 5},
                     {"b", 0}, {"f", 9}, {"flag", 11}, {"extra", 5}};

    // A property naming a column that does not exist cannot be read.
    Bytes bad;
    put<std::uint16_t>(bad, 40);
    put<std::int32_t>(bad, 1);
    // A string longer than the properties.
    Bytes cut;
    put<std::uint16_t>(cut, 3);
    // Claims 1000 bytes of text with none following, so the length has to be checked against what
    // is left of the properties.
    put<std::uint32_t>(cut, 1000);
    const auto r = open_built(build_file(h, {a, b, point(0, 0, bad), point(0, 0, cut)}));
    const fgb::FlatGeobufSource& s = opened(r);
    // The header's seven columns make the fields; the "extra" column of the second feature adds
    // none.
    ASSERT_EQ(s.info().fields.size(), 7u);
    EXPECT_EQ(s.info().fields[0].ty, od::FieldType::Integer);
    EXPECT_EQ(s.info().fields[2].ty, od::FieldType::Text);
    const auto all = run(s, std::nullopt, 10);
    EXPECT_EQ(all.unreadable, 2u);
    ASSERT_EQ(all.features.size(), 2u);
    // An unsigned value past the signed range comes as a Float.
    const std::vector<od::Value> expected_a = {od::Value::real(9223372036854775808.0),
                                               od::Value::null(),
                                               od::Value::null(),  // binary
                                               od::Value::text("hi"),
                                               od::Value::integer(-5),
                                               od::Value::real(1.5),
                                               od::Value::boolean(true)};
    EXPECT_EQ(all.features[0].attrs, expected_a);
    EXPECT_EQ(all.features[1].attrs[1], od::Value::real(7.0));
    EXPECT_TRUE(all.features[1].attrs[0].is_null());
    EXPECT_TRUE(all.features[1].attrs[3].is_null());
    EXPECT_TRUE(all.features[1].attrs[6].is_null());
    EXPECT_EQ(all.features[1].attrs[5], od::Value::real(2.5));
    // Checks the general rule on the values that came back: a value that is not Null has the kind
    // its field's type promises. The one exception let through is the first feature's oversized
    // unsigned value, a Float in an Integer field.
    for (const od::Feature& f : all.features) {
        for (std::size_t i = 0; i < f.attrs.size(); ++i) {
            const auto k = f.attrs[i].kind();
            if (k == od::Value::Kind::Null) continue;
            const od::FieldType ty = s.info().fields[i].ty;
            EXPECT_TRUE((ty == od::FieldType::Integer &&
                         (k == od::Value::Kind::Int || (i == 0 && f.id == 1))) ||
                        (ty == od::FieldType::Double && k == od::Value::Kind::Float) ||
                        (ty == od::FieldType::Text && k == od::Value::Kind::Text) ||
                        (ty == od::FieldType::Boolean && k == od::Value::Kind::Bool))
                << f.id << " " << i;
        }
    }
}

// ---- small steps ----

TEST(FlatGeobufSteps, ColumnTypesAndHeaderKinds) {
    // The byte, integer and unsigned codes tried here become Integer, and both floating widths
    // Double. Binary, and a code the format does not define such as 20, fall to Text, so an
    // unfamiliar column does not stop a file from opening.
    const std::vector<std::pair<std::uint8_t, od::FieldType>> types = {
        {0, od::FieldType::Integer}, {6, od::FieldType::Integer}, {8, od::FieldType::Integer},
        {2, od::FieldType::Boolean}, {9, od::FieldType::Double},  {10, od::FieldType::Double},
        {11, od::FieldType::Text},   {12, od::FieldType::Text},   {13, od::FieldType::Text},
        {14, od::FieldType::Text},   {20, od::FieldType::Text},
    };
    for (auto [code, ty] : types) EXPECT_EQ(fgb::column_field_type(code), ty) << int(code);
    EXPECT_EQ(fgb::column_field("a b", 5),
              (od::Field{"a b", od::FieldType::Integer, std::nullopt}));
    EXPECT_EQ(fgb::header_geometry_kind(4), geom::GeometryType::Point);
    EXPECT_EQ(fgb::header_geometry_kind(2), geom::GeometryType::Polyline);
    EXPECT_EQ(fgb::header_geometry_kind(6), geom::GeometryType::Polygon);
    // No value means that the header does not decide, and the source then looks at the features.
    // This differs from GeometryType::None, which is the answer when the features did not tell
    // either.
    EXPECT_EQ(fgb::header_geometry_kind(0), std::nullopt);
    EXPECT_EQ(fgb::header_geometry_kind(7), std::nullopt);
}

TEST(FlatGeobufSteps, LevelBoundsAndChildRanges) {
    using R = std::vector<fgb::NodeRange>;
    // Levels are half-open node ranges, leaves first. Even a single feature has a separate root
    // above it, so the index has two nodes.
    EXPECT_EQ(fgb::level_bounds(1, 16), (R{{1, 2}, {0, 1}}));
    EXPECT_EQ(fgb::level_bounds(40, 16), (R{{4, 44}, {1, 4}, {0, 1}}));
    // 17 leaves need two parents, as 16 fit under one, and those two need a root: 17 + 2 + 1 = 20
    // nodes.
    EXPECT_EQ(fgb::level_bounds(17, 16), (R{{3, 20}, {1, 3}, {0, 1}}));
    EXPECT_EQ(fgb::level_bounds(0, 16), std::nullopt);
    // One feature more than 2^40 is refused, which keeps the node sums and the byte sizes made
    // from them well inside 64 bits.
    EXPECT_EQ(fgb::level_bounds((std::uint64_t{1} << 40) + 1, 16), std::nullopt);
    EXPECT_EQ(fgb::level_bounds(5, 1), std::nullopt);
    const std::uint64_t offsets[] = {96, 100, 105, 110};
    // Offset 100 would run to 116 and is cut to the level's end at 110, as is 105. The offsets 96,
    // before the level, and 110, at its open end, are dropped, which is how a search can tell that
    // a node points outside its level.
    EXPECT_EQ(fgb::child_ranges(offsets, 16, {100, 110}), (R{{100, 110}, {105, 110}}));
    // 2^64 - 4 plus a node size of 16 would wrap round to 12. The range has to stop at the level's
    // end, so the end must be worked out without overflowing.
    const std::uint64_t top[] = {~std::uint64_t{0} - 3};
    EXPECT_EQ(fgb::child_ranges(top, 16, {0, ~std::uint64_t{0}}),
              (R{{~std::uint64_t{0} - 3, ~std::uint64_t{0}}}));
}

}  // namespace fgb_reader_test

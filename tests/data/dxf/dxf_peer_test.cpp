// The DXF reader beside GDAL's DXF driver, on drawings that ezdxf makes at
// test time (tests/data/dxf/make_fixtures.py, run into a temporary folder) and
// on small malformed drawings written here by hand. Compared: the features by
// geometry family, the layer of each, the texts of text points, and the
// extents per family and overall, wherever both readers follow the same rules.
//
// GDAL runs as `ogr2ogr -f GeoJSON` with DXF_MERGE_BLOCK_GEOMETRIES=FALSE: by
// default it merges each block copy into one GeometryCollection feature where
// this reader gives one feature per placed entity. Its other defaults stay:
// DXF_INLINE_BLOCKS=TRUE places block copies as this reader does (arrays,
// nesting, layer "0" taking the inserting entity's layer),
// DXF_TRANSLATE_ESCAPE_SEQUENCES=TRUE turns %%c and \U+ codes into characters,
// DXF_CLOSED_LINE_AS_POLYGON=FALSE keeps closed polylines as lines. Both give
// TEXT and MTEXT as points carrying their text, HATCH, SOLID and 3DFACE as
// polygons (a hatch's hole as an inner ring), and CIRCLE, ARC, ELLIPSE,
// SPLINE and LWPOLYLINE as lines; curves are cut into different numbers of
// vertices, so extents (overall, by family and by layer) agree to 1/10000 of
// the drawing's size.
//
// Where the readers part (GDAL 3.6), kept out of the comparison and checked
// on their own:
//
// | drawing             | what                          | this reader                       | GDAL
// |
// |---------------------|-------------------------------|-----------------------------------|-----------------------------------|
// | site                | MTEXT paragraph \P            | a space                           | a
// line feed (texts are compared   | |                     |                               | | with
// white space runs collapsed)  | | dims                | DIMENSION whose block is gone | 3 lines
// (dimension line, two      | its own drawing: 1 multiline, 2   | |                     | |
// extension lines) and a point      | arrowhead polygons and a point    | |                     |
// | labelled "40 mm"; a rotated       | "9.70 mm"; it ignores the angle   | |                     |
// | dimension's lines at its angle    | and leaves the definition points  | | dims                |
// DIMENSION with its *D block   | the block's entities              | the same | | paper | layout
// entities (67 = 1)      | left out with a note, drawn with  | drawn, PaperSpace = 1             |
// |                     |                               | the paper-space option            | | |
// binary              | binary DXF                    | refused: unsupported file type    |
// GDAL 3.6 does not open it either  | | hand: bad group code| a code line "1x"              | read
// up to it, with a note        | reads on past it (2 + 1 lines)    | | hand: cut off       | the
// text ends inside a LINE   | the entities before it; the cut   | the entities before it, then an |
// |                     |                               | LINE counted unreadable           | error
// (-skipfailures keeps them)  | | hand: no radius     | CIRCLE without group 40       | unreadable,
// counted               | a circle of radius 0              | | hand: blocks        | INSERT of a
// missing block; a  | both left out and counted; the    | the same (with warnings)          | | |
// block that inserts itself     | block's own line drawn once       | | | hand: no SECTION    |
// pairs without sections        | "not a DXF drawing"               | not opened | | hand: CR LF,
// Latin-1| a 0xB0 byte in a TEXT         | the degree sign                   | the same |
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/dxf/dxf.hpp"
#include "data/dxf/dxf_fixtures.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace dxf_peer_test {

namespace od = orvella::data;
namespace dxf = orvella::data::dxf;
namespace geom = orvella::geom;
using orvella::tests::TempDir;

constexpr const char* kPython = "/usr/bin/python3";
constexpr std::array<const char*, 3> kFamilies{"points", "lines", "polygons"};

// Features by family (points, lines, polygons).
using Counts = std::array<std::uint64_t, 3>;

// What one reader drew of one drawing, split into the features both readers
// draw alike and those each draws by its own rules.
struct Drawn {
    Counts counts{};
    std::array<geom::Extent, 3> extents{};
    geom::Extent extent;
    std::multiset<std::pair<int, std::string>> layers;  // (family, layer) per feature
    std::map<std::pair<int, std::string>, geom::Extent> layer_extents;
    std::multiset<std::string> texts;  // the texts of points that carry one
    Counts apart{};
    geom::Extent apart_extent;
    std::vector<std::string> apart_texts;
};

// Runs of white space made one space, none at the ends.
std::string collapse(const std::string& text) {
    std::istringstream in(text);
    std::string word, out;
    while (in >> word) out += (out.empty() ? "" : " ") + word;
    return out;
}

void include_xy(const nlohmann::json& c, geom::Extent& e) {
    if (c.is_array() && !c.empty() && c[0].is_number()) {
        e.include(geom::Coord{c[0].get<double>(), c[1].get<double>()});
        return;
    }
    for (const auto& part : c) include_xy(part, e);
}

std::optional<int> gdal_family(const std::string& type) {
    if (type == "Point" || type == "MultiPoint") return 0;
    if (type == "LineString" || type == "MultiLineString") return 1;
    if (type == "Polygon" || type == "MultiPolygon") return 2;
    return std::nullopt;
}

// The ezdxf fixtures, made once for the whole program.
struct Fixtures {
    std::unique_ptr<TempDir> dir;
    std::string skip;     // why the fixtures cannot be made here
    std::string failure;  // the script failed
};

const Fixtures& fixtures() {
    static const Fixtures made = [] {
        Fixtures f;
        if (!std::filesystem::exists(kPython)) {
            f.skip = "/usr/bin/python3 is not installed";
            return f;
        }
        if (!orvella::tests::run_program(kPython, {"-c", "import ezdxf"}).exited) {
            f.skip = "ezdxf is not installed for /usr/bin/python3 (Debian package python3-ezdxf)";
            return f;
        }
        const std::string script =
            (std::filesystem::path(ORVELLA_TEST_DATA).parent_path() / "data/dxf/make_fixtures.py")
                .string();
        f.dir = std::make_unique<TempDir>();
        auto run = orvella::tests::run_program(kPython, {script, f.dir->dir.string()});
        if (!run.exited) f.failure = script + " failed: " + run.output;
        return f;
    }();
    return made;
}

#define NEED_FIXTURES()                                                \
    do {                                                               \
        if (!fixtures().skip.empty()) GTEST_SKIP() << fixtures().skip; \
        ASSERT_EQ(fixtures().failure, "");                             \
    } while (0)

#define NEED_GDAL()                                                \
    do {                                                           \
        if (!orvella::tests::gdal_program("ogr2ogr"))              \
            GTEST_SKIP() << "ogr2ogr (gdal-bin) is not installed"; \
    } while (0)

std::string read_file(const std::string& path) {
    return TempDir::read(path);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// GDAL's features of a drawing; `paper_space` says whether its layout
// features count as shared. None (and a test failure) when ogr2ogr fails.
std::optional<Drawn> gdal_drawn(const TempDir& dir, const std::string& path, bool paper_space,
                                bool skip_failures) {
    const std::string out = dir.at(std::filesystem::path(path).stem().string() +
                                   (paper_space ? ".paper" : "") + ".geojson");
    std::filesystem::remove(out);
    std::vector<std::string> args = {"--config", "DXF_MERGE_BLOCK_GEOMETRIES", "FALSE", "-f",
                                     "GeoJSON"};
    if (skip_failures) args.push_back("-skipfailures");
    args.insert(args.end(), {out, path});
    auto r = orvella::tests::run_gdal("ogr2ogr", args);
    if (!r) {
        ADD_FAILURE() << path << ": " << r.error();
        return std::nullopt;
    }
    const auto j = nlohmann::json::parse(TempDir::read(out));
    Drawn d;
    for (const auto& f : j["features"]) {
        const auto& g = f["geometry"];
        if (g.is_null()) continue;
        const auto family = gdal_family(g["type"].get<std::string>());
        if (!family) {
            ADD_FAILURE() << path << ": GDAL gave a " << g["type"] << " (merged blocks?)";
            continue;
        }
        const auto& p = f["properties"];
        const bool dimension =
            p.value("SubClasses", std::string()).find("AcDbDimension") != std::string::npos;
        const bool layout =
            p.contains("PaperSpace") && p["PaperSpace"].is_boolean() && p["PaperSpace"].get<bool>();
        geom::Extent e;
        include_xy(g["coordinates"], e);
        std::string text =
            p.contains("Text") && p["Text"].is_string() ? p["Text"].get<std::string>() : "";
        if (dimension || (layout && !paper_space)) {
            ++d.apart[*family];
            d.apart_extent.include(e);
            if (!text.empty()) d.apart_texts.push_back(collapse(text));
            continue;
        }
        ++d.counts[*family];
        d.extents[*family].include(e);
        d.extent.include(e);
        d.layers.emplace(*family, p.value("Layer", std::string()));
        d.layer_extents[{*family, p.value("Layer", std::string())}].include(e);
        if (*family == 0 && !text.empty()) d.texts.insert(collapse(text));
    }
    return d;
}

std::size_t field_index(const od::Dataset& ds, const std::string& name) {
    for (std::size_t i = 0; i < ds.fields.size(); ++i)
        if (ds.fields[i].name == name) return i;
    ADD_FAILURE() << ds.name << " has no field " << name;
    return 0;
}

int our_family(geom::GeometryType t) {
    switch (t) {
        case geom::GeometryType::Point:
            return 0;
        case geom::GeometryType::Polyline:
            return 1;
        case geom::GeometryType::Polygon:
            return 2;
        default:
            return -1;
    }
}

// This reader's features of its layers, split as `gdal_drawn` splits GDAL's.
Drawn our_drawn(const std::vector<od::OpenedLayer>& layers) {
    Drawn d;
    for (const auto& layer : layers) {
        const od::Dataset& ds = layer.read.dataset;
        const int family = our_family(ds.geometry_type);
        EXPECT_GE(family, 0) << ds.name;
        if (family < 0) continue;
        const std::size_t layer_at = field_index(ds, "layer"),
                          entity_at = field_index(ds, "entity"), text_at = field_index(ds, "text");
        for (const auto& f : ds.features()) {
            EXPECT_TRUE(f.geometry) << ds.name << " feature " << f.id;
            if (!f.geometry) continue;
            const geom::Extent e = f.geometry->extent();
            const std::string* text = f.attrs[text_at].as_text();
            const std::string* entity = f.attrs[entity_at].as_text();
            const bool dimension = entity && *entity == "DIMENSION";
            // Layout features are drawn only when asked for, and are then
            // compared with GDAL's.
            if (dimension) {
                ++d.apart[family];
                d.apart_extent.include(e);
                if (text && !text->empty()) d.apart_texts.push_back(*text);
                continue;
            }
            ++d.counts[family];
            d.extents[family].include(e);
            d.extent.include(e);
            const std::string* layer_name = f.attrs[layer_at].as_text();
            d.layers.emplace(family, layer_name ? *layer_name : std::string());
            d.layer_extents[{family, layer_name ? *layer_name : std::string()}].include(e);
            if (family == 0 && text && !text->empty()) d.texts.insert(collapse(*text));
        }
    }
    return d;
}

std::string show(const geom::Extent& e) {
    std::ostringstream o;
    o << "(" << e.min_x << ", " << e.min_y << ") - (" << e.max_x << ", " << e.max_y << ")";
    return o.str();
}

std::string show(const Counts& c) {
    return std::to_string(c[0]) + " points, " + std::to_string(c[1]) + " lines, " +
           std::to_string(c[2]) + " polygons";
}

void expect_near(const geom::Extent& ours, const geom::Extent& theirs, double tol,
                 const std::string& what) {
    ASSERT_EQ(ours.is_empty(), theirs.is_empty())
        << what << ": ours " << show(ours) << ", GDAL " << show(theirs);
    if (ours.is_empty()) return;
    EXPECT_NEAR(ours.min_x, theirs.min_x, tol) << what;
    EXPECT_NEAR(ours.min_y, theirs.min_y, tol) << what;
    EXPECT_NEAR(ours.max_x, theirs.max_x, tol) << what;
    EXPECT_NEAR(ours.max_y, theirs.max_y, tol) << what;
}

// Compares what both readers draw alike: counts, layers, texts and extents.
void expect_same(const Drawn& ours, const Drawn& theirs, const std::string& what) {
    EXPECT_EQ(show(ours.counts), show(theirs.counts)) << what;
    EXPECT_EQ(ours.layers, theirs.layers) << what;
    EXPECT_EQ(ours.texts, theirs.texts) << what;
    const double size = theirs.extent.is_empty()
                            ? 1.0
                            : std::max({1.0, theirs.extent.max_x - theirs.extent.min_x,
                                        theirs.extent.max_y - theirs.extent.min_y});
    const double tol = 1e-4 * size;
    expect_near(ours.extent, theirs.extent, tol, what + " extent");
    for (std::size_t i = 0; i < 3; ++i)
        expect_near(ours.extents[i], theirs.extents[i], tol, what + " " + kFamilies[i]);
    // By layer too, so that each kind of curve is placed where GDAL places it.
    for (const auto& [key, extent] : theirs.layer_extents) {
        const auto at = ours.layer_extents.find(key);
        if (at == ours.layer_extents.end()) continue;  // the layer lists differ: reported above
        expect_near(
            at->second, extent, tol,
            what + " " + kFamilies[static_cast<std::size_t>(key.first)] + " on " + key.second);
    }
}

TEST(DxfPeer, EzdxfDrawingsReadAsGdalReadsThem) {
    NEED_FIXTURES();
    NEED_GDAL();
    struct Case {
        const char* name;
        bool paper_space;
        Counts shared;      // drawn alike by both (so a reader drawing nothing fails)
        Counts ours_apart;  // this reader's own DIMENSION features
        Counts gdal_apart;  // GDAL's own DIMENSION drawing and its layout features
    };
    const Case cases[] = {
        // 2 POINTs, 2 TEXTs, 1 MTEXT; 4 LINEs, 3 LWPOLYLINEs, 2 CIRCLEs, 2
        // ARCs, 1 SPLINE, 2 ELLIPSEs; 2 HATCHes, 1 SOLID, 1 3DFACE.
        {"site", false, {5, 14, 4}, {}, {}},
        // Two trees of a trunk and three leaves (a circle, a line and a point
        // each), a 4 x 3 array of marks and one more mark (a square and a
        // point each), a line.
        {"blocks", false, {6 + 13, 2 * 7 + 13 + 1, 0}, {}, {}},
        // The outline; two dimension blocks of 4 lines, 2 arrowheads, a text
        // and 3 definition points each.
        {"dims", false, {8, 9, 4}, {1, 3, 0}, {1, 1, 2}},
        {"ocs", false, {1, 4, 0}, {}, {}},
        {"paper", false, {0, 2, 0}, {}, {1, 2, 0}},
        {"paper", true, {1, 4, 0}, {}, {}},
    };
    const TempDir out;
    for (const Case& c : cases) {
        const std::string what = std::string(c.name) + (c.paper_space ? " with paper space" : "");
        SCOPED_TRACE(what);
        const std::string path = fixtures().dir->at(std::string(c.name) + ".dxf");
        const std::string bytes = read_file(path);
        ASSERT_LT(bytes.size(), 100u * 1024u);
        dxf::DxfOptions options;
        options.paper_space = c.paper_space;
        auto read = dxf::DxfReader::read(path, bytes_of(bytes), options);
        ASSERT_TRUE(read) << read.error().to_text();
        const Drawn ours = our_drawn(*read);
        const auto theirs = gdal_drawn(out, path, c.paper_space, false);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(show(theirs->counts), show(c.shared)) << "GDAL";
        EXPECT_EQ(show(theirs->apart), show(c.gdal_apart)) << "GDAL";
        EXPECT_EQ(show(ours.apart), show(c.ours_apart));
        expect_same(ours, *theirs, what);
        // Nothing this reader read was left out or unreadable.
        EXPECT_EQ(read->front().read.skipped, 0u);
    }
}

// One ezdxf drawing read without options.
od::DataResult<std::vector<od::OpenedLayer>> read_fixture(const std::string& name) {
    const std::string path = fixtures().dir->at(name + ".dxf");
    const std::string bytes = read_file(path);
    return dxf::DxfReader::read(path, bytes_of(bytes), {});
}

TEST(DxfPeer, DimensionWithoutItsBlockIsDrawnFromItsDefinitionPoints) {
    NEED_FIXTURES();
    // The third dimension of dims.dxf measures (0, 20) to (40, 20) with its
    // line at y = 30 and the text "<> mm"; ezdxf's *D block of it was deleted.
    auto read = read_fixture("dims");
    ASSERT_TRUE(read) << read.error().to_text();
    const Drawn ours = our_drawn(*read);
    EXPECT_EQ(show(ours.apart), show(Counts{1, 3, 0}));
    expect_near(ours.apart_extent, geom::Extent{0, 20, 40, 30}, 1e-9, "dimension");
    EXPECT_EQ(ours.apart_texts, std::vector<std::string>{"40 mm"});
}

TEST(DxfPeer, LayoutEntitiesAreLeftOutWithANote) {
    NEED_FIXTURES();
    auto read = read_fixture("paper");
    ASSERT_TRUE(read) << read.error().to_text();
    const auto& notes = read->front().read.warnings;
    EXPECT_NE(
        std::find(
            notes.begin(), notes.end(),
            "3 entities of the drawing's layouts (paper space) were left out; add the drawing with "
            "\"paperSpace\" to draw them"),
        notes.end());
}

TEST(DxfPeer, LayerNamesAreTheLayersEzdxfWrote) {
    NEED_FIXTURES();
    const auto listed = nlohmann::json::parse(read_file(fixtures().dir->at("layers.json")));
    ASSERT_EQ(listed.size(), 5u);
    for (const auto& [name, layers] : listed.items()) {
        SCOPED_TRACE(name);
        std::vector<std::string> expected = layers.get<std::vector<std::string>>();
        std::sort(expected.begin(), expected.end(), dxf::layer_name_before);
        const std::string path = fixtures().dir->at(name + ".dxf");
        const std::string bytes = read_file(path);
        auto got = dxf::layer_names(path, bytes_of(bytes));
        ASSERT_TRUE(got) << got.error().to_text();
        EXPECT_EQ(*got, expected);
    }
    // The table's Walls stands for an entity's WALLS; Loose (no table entry)
    // comes from an entity, Stakes from a block's entity.
    const auto site = listed["site"].get<std::vector<std::string>>();
    EXPECT_EQ(std::count(site.begin(), site.end(), "Walls"), 1);
    EXPECT_EQ(std::count(site.begin(), site.end(), "WALLS"), 0);
    EXPECT_EQ(std::count(site.begin(), site.end(), "Loose"), 1);
    const auto blocks = listed["blocks"].get<std::vector<std::string>>();
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), "Stakes"), 1);
}

TEST(DxfPeer, BinaryDrawingIsRefused) {
    NEED_FIXTURES();
    const std::string path = fixtures().dir->at("binary.dxf");
    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.rfind("AutoCAD Binary DXF", 0), 0u);
    auto read = dxf::DxfReader::read(path, bytes_of(bytes), {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), od::DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(read.error().text(),
              path + ": a binary DXF (save it as an ASCII DXF to read it here)");
    auto names = dxf::layer_names(path, bytes_of(bytes));
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), read.error());
}

using orvella::tests::dxf_text::concat;
using orvella::tests::dxf_text::Pairs;
const auto pairs_text = orvella::tests::dxf_text::text_of;

Pairs line_at(double x, const std::string& layer = "A") {
    const std::string a = std::to_string(x), b = std::to_string(x + 1);
    return {{0, "LINE"}, {8, layer}, {10, a}, {20, "0"}, {30, "0"}, {11, b}, {21, "1"}, {31, "0"}};
}

const Pairs kHeader = {{0, "SECTION"}, {2, "HEADER"}, {0, "ENDSEC"}};
const Pairs kEntities = {{0, "SECTION"}, {2, "ENTITIES"}};
const Pairs kEnd = {{0, "ENDSEC"}, {0, "EOF"}};
const std::string kLeftOut =
    " entities couldn't be read or placed (missing blocks, blocks nested too deep or in a cycle) "
    "and were left out";

TEST(DxfPeer, MalformedDrawingsBesideGdal) {
    NEED_GDAL();
    const std::string bad_code_head =
        pairs_text(concat({kHeader, kEntities, line_at(0), line_at(5)}));
    const std::size_t bad_line =
        static_cast<std::size_t>(std::count(bad_code_head.begin(), bad_code_head.end(), '\n')) + 1;
    std::string crlf = pairs_text(concat(
        {kHeader,
         kEntities,
         line_at(0),
         {{0, "TEXT"}, {8, "A"}, {10, "3"}, {20, "4"}, {30, "0"}, {40, "1"}, {1, "45\xB0 north"}},
         kEnd}));
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.insert(at, "\r");

    struct Case {
        const char* name;
        std::string text;
        Counts ours;                      // this reader's features
        std::optional<std::string> note;  // one of the first layer's notes
        std::uint64_t left_out;           // the first layer's left-out count
        std::optional<Counts> gdal;       // GDAL's features; none when it does not open the drawing
        std::multiset<std::string> texts;  // the texts of this reader's points
    };
    const Case cases[] = {
        {"a code line that is no group code",
         bad_code_head + "1x\nfoo\n" + pairs_text(concat({line_at(10), kEnd})),
         {0, 2, 0},
         "line " + std::to_string(bad_line) +
             ": '1x' isn't a DXF group code: the drawing is read up to it",
         0,
         Counts{0, 3, 0},
         {}},
        {"a text cut off inside a LINE",
         pairs_text(concat({kHeader, kEntities, line_at(0), line_at(5)})) +
             "0\nLINE\n8\nA\n10\n9\n",
         {0, 2, 0},
         "1" + kLeftOut,
         1,
         Counts{0, 2, 0},
         {}},
        {"a CIRCLE without a radius",
         pairs_text(concat({kHeader,
                            kEntities,
                            line_at(0),
                            {{0, "CIRCLE"}, {8, "A"}, {10, "1"}, {20, "1"}, {30, "0"}},
                            kEnd})),
         {0, 1, 0},
         "1" + kLeftOut,
         1,
         Counts{0, 2, 0},
         {}},
        {"a missing block and a block that inserts itself",
         pairs_text(
             concat({kHeader,
                     {{0, "SECTION"},
                      {2, "BLOCKS"},
                      {0, "BLOCK"},
                      {2, "Loop"},
                      {10, "0"},
                      {20, "0"},
                      {30, "0"}},
                     line_at(0, "0"),
                     {{0, "INSERT"}, {8, "0"}, {2, "Loop"}, {10, "5"}, {20, "0"}, {30, "0"}},
                     {{0, "ENDBLK"}, {0, "ENDSEC"}},
                     kEntities,
                     line_at(0),
                     {{0, "INSERT"}, {8, "A"}, {2, "Nowhere"}, {10, "1"}, {20, "1"}, {30, "0"}},
                     {{0, "INSERT"}, {8, "A"}, {2, "Loop"}, {10, "20"}, {20, "0"}, {30, "0"}},
                     kEnd})),
         {0, 2, 0},
         "2" + kLeftOut,
         2,
         Counts{0, 2, 0},
         {}},
        {"CR LF line ends and a Latin-1 byte",
         crlf,
         {1, 1, 0},
         std::nullopt,
         0,
         Counts{1, 1, 0},
         {"45\u00B0 north"}},
    };
    const TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.put("case" + std::to_string(n++) + ".dxf", c.text).string();
        auto read = dxf::DxfReader::read(path, bytes_of(c.text), {});
        ASSERT_TRUE(read) << read.error().to_text();
        const Drawn ours = our_drawn(*read);
        EXPECT_EQ(show(ours.counts), show(c.ours));
        EXPECT_EQ(ours.texts, c.texts);
        const auto& first = read->front().read;
        if (c.note) {
            EXPECT_NE(std::find(first.warnings.begin(), first.warnings.end(), *c.note),
                      first.warnings.end())
                << ::testing::PrintToString(first.warnings);
        }
        EXPECT_EQ(first.skipped, c.left_out);
        const auto theirs = gdal_drawn(dir, path, false, true);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(show(theirs->counts), show(*c.gdal)) << "GDAL";
        if (c.gdal == c.ours) expect_same(ours, *theirs, c.name);
    }

    // Pairs without any section: neither reader takes it.
    const std::string bare = pairs_text(concat({line_at(0), {{0, "EOF"}}}));
    const std::string path = dir.put("bare.dxf", bare).string();
    auto read = dxf::DxfReader::read(path, bytes_of(bare), {});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_text(), path + ": not a DXF drawing");
    EXPECT_FALSE(orvella::tests::run_gdal("ogrinfo", {"-ro", "-so", path}));
}

}  // namespace dxf_peer_test

/*
 * Checks how files and in-memory sources become map layers. The layer.addData command runs on
 * files written to a temporary folder, while add_datasets, add_provider_layers and
 * add_provider_layers_with are called directly with datasets and providers built here. The helpers
 * make small inputs with known feature counts, and the tests repeat those counts as literals, so
 * the two have to change together. Tests check the answer or its error text and, in many cases,
 * the session it leaves: layers, active layer, undo stack, log. Several tests run many steps in
 * one session, so later layer counts, name suffixes and log positions depend on the order of those
 * steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/external/duckdb.hpp"
#include "data/external/gdal.hpp"
#include "data/provider.hpp"
#include "data/spreadsheet/workbook_builders.hpp"
#include "data/zip/zip.hpp"
#include "engine/adding/adding.hpp"
#include "engine/lookups.hpp"
#include "engine/project/document.hpp"
#include "engine/session.hpp"
#include "map/style/renderer.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace {

using nlohmann::json;
using namespace orvella;

// Point i lies at (i, i) with v = i, so n = 2 gives points at [0,0] and [1,1]. The comma goes
// before every feature but the first, and n = 0 still yields valid JSON with an empty features
// array.
std::string layer_add_points_geojson(int n) {
    std::string s = R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += R"({"type":"Feature","properties":{"v":)" + std::to_string(i) +
             R"(},"geometry":{"type":"Point","coordinates":[)" + std::to_string(i) + "," +
             std::to_string(i) + "]}}";
    }
    return s + "]}";
}

// Copies byte for byte through the iterator range, so zero bytes inside a zipped workbook survive;
// a C-string copy would stop at the first one.
std::string layer_add_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// An xlsx workbook of one sheet: lon, lat and two rows.
std::string layer_add_xlsx() {
    // Cells with t="s" hold an index into the shared strings, so A1's 0 reads as lon and B1's 1 as
    // lat. Swapping the two si entries would swap the column headers.
    return layer_add_text(tests::workbook_xlsx(
        tests::bytes_of(
            "<worksheet><sheetData>"
            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
            "<row r=\"2\"><c r=\"A2\"><v>10</v></c><c r=\"B2\"><v>20</v></c></row>"
            "<row r=\"3\"><c r=\"A3\"><v>11</v></c><c r=\"B3\"><v>21</v></c></row>"
            "</sheetData></worksheet>"),
        "<sst><si><t>lon</t></si><si><t>lat</t></si></sst>"));
}

// An ods workbook of two sheets: "A" with one point, "B" with x/y columns
// named e and n holding three points.
std::string layer_add_ods() {
    // Each cell is written as a string, numbers included, so the coordinates have to be read from
    // text. The cell text goes into the XML unescaped, so pass no &, < or >.
    auto row = [](std::vector<std::string> cells) {
        std::string r = "<table:table-row>";
        for (auto& c : cells)
            r += "<table:table-cell office:value-type=\"string\"><text:p>" + c +
                 "</text:p></table:table-cell>";
        return r + "</table:table-row>";
    };
    // The sheets hold different numbers of points, 1 and 3, so the feature count alone tells a
    // test which sheet was read.
    return layer_add_text(tests::ods_with_content(
        "<table:table table:name=\"A\">" + row({"lon", "lat"}) + row({"1", "2"}) +
        "</table:table><table:table table:name=\"B\">" + row({"e", "n"}) + row({"1", "2"}) +
        row({"3", "4"}) + row({"5", "6"}) + "</table:table>"));
}

// Two named objects holding 2 and 1 points, 3 in all. "pts" stands first in the text, yet
// ContentFilesAddEachDatasetAndPickByLayer expects "one" to be added first, so the order of the
// layers doesn't follow the order written here. Points carry their own coordinates, so arcs can
// stay empty.
const std::string kLayerAddTopology =
    R"({"type":"Topology","objects":{"pts":{"type":"GeometryCollection","geometries":[)"
    R"({"type":"Point","coordinates":[1,2]},{"type":"Point","coordinates":[3,4]}]},)"
    R"("one":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[5,6]}]}},"arcs":[]})";

// What a failed command must leave as it was.
struct LayerAddState {
    std::size_t layers = 0;
    std::size_t tables = 0;
    // A failed command has to push no undo step, or the next undo would appear to do nothing.
    std::size_t undo = 0;
    // Empty when no layer is active, which compares unequal to any id.
    std::optional<std::uint32_t> active;
    // The defaulted comparison covers each member, so a field added here joins the
    // before-and-after checks once layer_add_state fills it.
    bool operator==(const LayerAddState&) const = default;
};
// Take one before the command that should fail and compare it with another taken after. The
// initializers follow the order of the struct's members.
LayerAddState layer_add_state(const engine::Session& s) {
    return {s.map().layers.size(), s.project.tables.size(), s.history.undo_stack.size(),
            s.selection.active_layer};
}

// ---- scripted sources ----

class LayerAddProvider final : public data::FeatureProvider {
  public:
    // The count in info and the features held are independent: a test can claim 100001 features
    // while holding 3, and so reach the large-source path cheaply.
    LayerAddProvider(data::SourceInfo info, std::vector<data::Feature> features)
        : info_(std::move(info)), features_(std::move(features)) {}
    const data::SourceInfo& info() const override { return info_; }
    // Answers from the stored list and heeds nothing in the query but its limit, so extents or
    // filters asked for have no effect here.
    std::variant<data::FeatureQueryResult, data::DataError> query(
        const data::FeatureQuery& q) const override {
        data::FeatureQueryResult r;
        // A limit of 0 means no limit. With 3 features held, limit 0 takes 3, limit 2 takes 2 and
        // limit 10 takes 3, so the range copied below never runs past the end.
        const std::size_t take =
            std::min<std::size_t>(features_.size(), q.limit ? q.limit : features_.size());
        r.features.assign(features_.begin(), features_.begin() + static_cast<std::ptrdiff_t>(take));
        // The total of what is held, not of what was taken, so a caller can see that a limit cut
        // the answer short.
        r.estimated_total = features_.size();
        return r;
    }

  private:
    data::SourceInfo info_;
    std::vector<data::Feature> features_;
};

// An empty count stands for a source that can't say how many features it has. The kind can be
// replaced, as the point cloud and shapefile test does with "LiDAR" and "Shapefile".
data::SourceInfo layer_add_info(std::string name, std::optional<std::uint64_t> count,
                                std::string kind = "FlatGeobuf") {
    data::SourceInfo info;
    info.name = std::move(name);
    info.feature_count = count;
    info.kind = std::move(kind);
    info.crs = "EPSG:4326";
    info.geometry_type = geom::GeometryType::Point;
    info.extent = geom::Extent{10, 20, 11, 21};
    return info;
}

// Ids start at 1. The points all lie at (10, 20) and carry no attributes, which matches the
// SourceInfo of layer_add_info, where no fields are set.
std::vector<data::Feature> layer_add_points(std::size_t n) {
    std::vector<data::Feature> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(data::Feature{i + 1, geom::Geometry::point(10, 20), {}});
    return out;
}

// `count` is what the source claims and `features` is how many it really returns; they differ on
// purpose in the tests that tell a streamed answer from a loaded one.
std::shared_ptr<data::FeatureProvider> layer_add_provider(std::string name,
                                                          std::optional<std::uint64_t> count,
                                                          std::size_t features = 2) {
    return std::make_shared<LayerAddProvider>(layer_add_info(std::move(name), count),
                                              layer_add_points(features));
}

// Openers over a GeoPackage of `tables` tables of 5 features each.
engine::ProviderOpeners layer_add_geopackage(std::size_t tables) {
    // Starts from the standard openers and replaces just two of them. Neither replacement looks at
    // the path, so the file named by a test needn't exist.
    engine::ProviderOpeners o = engine::ProviderOpeners::standard();
    // Captures the number by value because the lambda is called after this function has returned.
    // Zero tables gives an empty list, which is a success and not an error.
    o.list_tables = [tables](const std::string&) -> base::Result<std::vector<std::string>> {
        std::vector<std::string> names;
        for (std::size_t i = 1; i <= tables; ++i) names.push_back("t" + std::to_string(i));
        return names;
    };
    // Opens any table name, listed or not, and names the source after it, so the layer's name
    // shows which table was asked for.
    o.open_file = [](const std::string&,
                     const std::optional<std::string>& table) -> data::ProviderResult {
        return std::make_unique<LayerAddProvider>(layer_add_info(table.value_or("none"), 5),
                                                  layer_add_points(5));
    };
    return o;
}

// ---- layer.addData over every kind the build reads ----

TEST(LayerAdd, EveryReadableKindLoads) {
    tests::TempDir dir;
    struct Case {
        std::string file;
        std::string content;
        // The sum over the layers added, not the count of one layer.
        std::size_t features;
        bool several;  // answered as datasets added at once
    };
    // The delimited files come without options, so the separator and the coordinate columns have
    // to be found from the content: commas, tabs, a semicolon in c.txt and a WKT column in w.csv.
    // That last file mixes a line with a point and still answers with a single layer.
    const std::vector<Case> cases{
        {"pts.geojson", layer_add_points_geojson(3), 3, false},
        {"pts.json", layer_add_points_geojson(4), 4, false},
        {"one.geojson",
         R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}})", 1,
         false},
        {"c.csv", "lon,lat,name\n1,2,a\n3,4,b\n", 2, false},
        {"c.tsv", "lon\tlat\n1\t2\n3\t4\n5\t6\n", 3, false},
        {"c.txt", "x;y\n1;2\n", 1, false},
        {"w.csv", "id,wkt\n1,\"LINESTRING (0 0, 1 1)\"\n2,\"POINT (3 4)\"\n", 2, false},
        {"topo.json", kLayerAddTopology, 3, true},  // a .json topology: every object
        {"topo.topojson", kLayerAddTopology, 3, true},
        {"book.xlsx", layer_add_xlsx(), 2, false},
        {"book.xlsm", layer_add_xlsx(), 2, false},
        {"book.ods", layer_add_ods(), 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A new session for each case, so the layer count, the active layer and the undo step
        // belong to that case alone.
        engine::Session s(engine::Project::create("P"));
        const auto path = dir.put(c.file, c.content).string();
        auto r = s.run("layer.addData", {{"path", path}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["features"], c.features) << r->dump();
        ASSERT_TRUE(r->contains("layer"));
        // A "layers" list appears just for the topologies; the other kinds answer with "layer"
        // alone.
        EXPECT_EQ(r->contains("layers"), c.several) << r->dump();
        // Summed over the layers because a topology splits its 3 features into layers of 1 and 2.
        std::size_t held = 0;
        for (const auto& l : s.map().layers) held += l.dataset.feature_count();
        EXPECT_EQ(held, c.features);
        // The layer added last is the active one.
        EXPECT_EQ(s.selection.active_layer,
                  (c.several ? (*r)["layers"].back() : (*r)["layer"]).get<std::uint32_t>());
        // One undo takes back all that the command added, so a topology's two layers have to form
        // a single undo step.
        EXPECT_TRUE(s.undo());
        EXPECT_TRUE(s.map().layers.empty());
    }
}

TEST(LayerAdd, ContentFilesAddEachDatasetAndPickByLayer) {
    // A topology picks alike whether it is named .topojson or .json.
    for (const char* file : {"t.topojson", "t.json"}) {
        SCOPED_TRACE(file);
        tests::TempDir dir;
        const auto path = dir.put(file, kLayerAddTopology).string();
        engine::Session s(engine::Project::create("P"));
        // The name is trimmed and goes to the first layer only; the second keeps its own name,
        // made of the file's stem and the object's name, "t pts".
        auto all = s.run("layer.addData", {{"path", path}, {"name", " First "}});
        ASSERT_TRUE(all) << all.error();
        EXPECT_EQ((*all)["layers"].size(), 2u);
        // With no dataset turned into a table the key is still there, as an empty array.
        EXPECT_EQ((*all)["tables"], json::array());
        EXPECT_EQ((*all)["layer"], (*all)["layers"][0]);
        EXPECT_EQ(s.map().find_layer((*all)["layers"][0].get<std::uint32_t>())->name, "First");
        EXPECT_EQ(s.map().find_layer((*all)["layers"][1].get<std::uint32_t>())->name, "t pts");

        // "layer" keeps the datasets of that name, ASCII case ignored.
        auto picked = s.run("layer.addData", {{"path", path}, {"layer", " T ONE "}});
        ASSERT_TRUE(picked) << picked.error();
        // A pick that leaves one dataset still answers with a "layers" list.
        EXPECT_EQ((*picked)["layers"].size(), 1u);
        // " T ONE " is trimmed and matched without case against the whole name "t one", stem
        // included. That object holds a single point.
        EXPECT_EQ((*picked)["features"], 1);

        // Taken after two successful adds, so the state to be kept already holds 3 layers (2 + 1),
        // an active layer and undo steps.
        const auto before = layer_add_state(s);
        auto none = s.run("layer.addData", {{"path", path}, {"layer", "nothing"}});
        ASSERT_FALSE(none);
        // The error gives the absolute path and lists the names that "layer" would accept.
        EXPECT_EQ(none.error(), std::filesystem::absolute(path).string() +
                                    ": no layer 'nothing' (layers: t one, t pts)");
        EXPECT_EQ(layer_add_state(s), before);
    }
}

TEST(LayerAdd, WorkbookSheetAndColumnsByParameters) {
    tests::TempDir dir;
    const auto path = dir.put("book.ods", layer_add_ods()).string();
    engine::Session s(engine::Project::create("P"));
    // Sheet B is picked by its trimmed name. Its headers e and n are named through x and y, and 3
    // features show that B was read rather than A, which has 1.
    auto r = s.run("layer.addData", {{"path", path}, {"layer", " B "}, {"x", "e"}, {"y", "n"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["features"], 3);
    // The path comes first in the message for an unknown sheet, while the bad delimiter below is
    // reported without any path.
    auto bad = s.run("layer.addData", {{"path", path}, {"layer", "Z"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with(path + ": ")) << bad.error();
    // The delimiter is rejected although this file is a workbook, so the parameter is checked
    // whatever the kind of file.
    auto delim = s.run("layer.addData", {{"path", path}, {"delimiter", "ab"}});
    ASSERT_FALSE(delim);
    // The message spells a tab as a backslash and a t, hence the doubled backslash in the literal.
    EXPECT_EQ(delim.error(), "delimiter 'ab': give one character, such as ; or \\t");
}

TEST(LayerAdd, DelimitedTextWithOptions) {
    tests::TempDir dir;
    const auto path = dir.put("p.csv", "a|b|c\n1|2|x\n3|4|y\n").string();
    engine::Session s(engine::Project::create("P"));
    // Column names are trimmed as well: " a " finds column a. The separator | has to be the one
    // given, and column c is left as an attribute.
    auto r = s.run("layer.addData", {{"path", path}, {"x", " a "}, {"y", "b"}, {"delimiter", "|"}});
    ASSERT_TRUE(r) << r.error();
    // Compares the whole answer, so an extra key such as "layers" or "streamed" would fail here.
    // The id is copied from the answer because its value isn't what is being checked.
    EXPECT_EQ(*r, json({{"features", 2}, {"layer", (*r)["layer"]}}));
    EXPECT_EQ(s.map().layers.front().name, "p");

    // Stands for both failures that follow; the comparison at the end covers the bad CRS and the
    // bad encoding together.
    const auto before = layer_add_state(s);
    auto crs =
        s.run("layer.addData", {{"path", path}, {"x", "a"}, {"y", "b"}, {"crs", "nonsense"}});
    ASSERT_FALSE(crs);
    EXPECT_FALSE(crs.error().starts_with(path))
        << "the parser's message passes unchanged: " << crs.error();
    // E9 opens a three-byte UTF-8 sequence, but a newline follows in place of a continuation byte,
    // so the text can't be valid UTF-8.
    const auto latin = dir.put("l.csv", "a,b\n1,\xE9\n").string();
    auto not_utf8 = s.run("layer.addData", {{"path", latin}, {"x", "a"}, {"y", "b"}});
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), latin + " is not UTF-8 text");
    EXPECT_EQ(layer_add_state(s), before);
}

TEST(LayerAdd, BadInputsGiveOneErrorAndChangeNothing) {
    tests::TempDir dir;
    // A folder without an extension, so nothing in its name or its empty contents tells a format.
    const auto folder = (dir.dir / "folder").string();
    std::filesystem::create_directories(folder);
    // Cut off inside the first feature, so the parser runs out of text. It is used twice below,
    // read whole and streamed, to show that both ways report the path.
    const auto corrupt =
        dir.put("bad.geojson", R"({"type":"FeatureCollection","features":[{)").string();
    const auto bad_book = dir.put("bad.xlsx", "not a workbook").string();
    const auto missing = (dir.dir / "missing.geojson").string();
    const auto asc = dir.put("g.asc", "ncols 1").string();
    const auto png = dir.put("p.png", "x").string();
    struct Case {
        json params;
        std::string error;  // exact, or the start when `prefix`
        bool prefix;
    };
    // A path of the wrong type gets the same answer as none at all. The two "as" cases differ:
    // "scan" is a known value that doesn't fit an .asc file, while "picture" is refused as a value
    // even for a PNG.
    const std::vector<Case> cases{
        {json::object(), "path is required", false},
        {{{"path", 3}}, "path is required", false},
        {{{"path", missing}}, missing + ": ", true},
        {{{"path", folder}},
         folder + ": unsupported file type: no extension in folder to tell its format",
         false},
        {{{"path", (dir.dir / "x.xyz").string()}},
         (dir.dir / "x.xyz").string() + ": unsupported file type: xyz",
         false},
        {{{"path", corrupt}}, corrupt + ": ", true},
        {{{"path", bad_book}}, bad_book + ": ", true},
        {{{"path", asc}, {"as", "scan"}},
         asc + ": \"as\": \"scan\" opens a TIFF, PNG or JPEG",
         false},
        {{{"path", png}, {"as", "picture"}}, "unknown \"as\": \"picture\" (\"scan\")", false},
        {{{"path", corrupt}, {"stream", true}}, corrupt + ": ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        engine::Session s(engine::Project::create("P"));
        // One layer is loaded first so that the state isn't empty; otherwise a command that wiped
        // the session on failure would pass unnoticed.
        ASSERT_TRUE(
            s.run("layer.addData", {{"path", dir.put("keep.csv", "lon,lat\n1,2\n").string()}}));
        const auto before = layer_add_state(s);
        auto r = s.run("layer.addData", c.params);
        ASSERT_FALSE(r);
        if (c.prefix) {
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
            // Something has to follow the path, so a bare "path: " with no reason fails. The
            // wording itself isn't pinned in these cases.
            EXPECT_GT(r.error().size(), c.error.size());
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(layer_add_state(s), before);
    }
}

TEST(LayerAdd, RoadsWithoutAReaderAnswerUnsupported) {
    tests::TempDir dir;
    // Declared before the session and kept to the end of the test, because the expected "not
    // installed" answers hold only while no outside reader can be found.
    tests::NoOutsidePrograms hidden;
    engine::Session s(engine::Project::create("P"));
    const auto gdb = dir.dir / "parcels.gdb";
    // The folder has to exist before the two table files are put into it.
    std::filesystem::create_directories(gdb);
    dir.put("parcels.gdb/a00000001.gdbtable", "x");
    const auto member = dir.put("parcels.gdb/a00000009.gdbtable", "x").string();
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases;
    // Roads whose outside program is not installed name what to install.
    const auto needs = [](const std::string& what) { return ": unsupported file type: " + what; };
    // Two extensions for each reader show that the answer comes from the missing program and not
    // from one special case.
    for (const char* f : {"r.jp2", "r.nc"}) {
        const auto p = dir.put(f, "x").string();
        cases.push_back({p, p + needs(data::gdal::kRasterMissing)});
    }
    for (const char* f : {"v.dwg", "v.geojsonl"}) {
        const auto p = dir.put(f, "x").string();
        cases.push_back({p, p + needs(data::gdal::kVectorMissing)});
    }
    const auto db = dir.put("d.duckdb", "x").string();
    cases.push_back({db, db + needs(data::duckdb::kMissing)});
    // A shapefile without its table, and a MIF file that is none, answer
    // their own readers' errors.
    const auto lone_shp = dir.put("s.shp", "x").string();
    // This message starts with the reader's name instead of the path of the .shp, and it names the
    // missing .dbf file.
    cases.push_back({lone_shp, "Shapefile: " + dir.at("s.dbf") + " is missing"});
    const auto mif = dir.put("m.mif", "x").string();
    cases.push_back({mif, mif + ": not a MIF file (no DATA section)"});
    const auto zip = dir.put("z.zip", "x").string();
    cases.push_back({zip, zip + ": not a zip archive (or a damaged one)"});
    // Readers of the program's own answer their own errors.
    const auto fgb = dir.put("s.fgb", "x").string();
    cases.push_back({fgb, fgb + ": FlatGeobuf: Missing magic bytes. Is this an fgb file?"});
    const auto parquet = dir.put("s.parquet", "x").string();
    cases.push_back({parquet, parquet + ": GeoParquet: not a Parquet file (too short)"});
    const auto las = dir.put("s.las", "x").string();
    cases.push_back({las, las + ": not a readable LAS file (no LASF signature)"});
    // The layer file's message carries no path at all. "x" isn't JSON, so parsing stops at the
    // first character.
    cases.push_back({dir.put("s.ovralyr", "x").string(),
                     "not an Orvella layer file: expected value at line 1 column 1"});
    // A file of a geodatabase stands for the whole folder.
    cases.push_back({member, gdb.string() + ": parcels: the system catalog has no row index"});
    // A raster the build reads answers its reader's own error.
    const auto tif = dir.put("r.tif", "x").string();
    cases.push_back({tif, tif + ": GeoTIFF: Cannot read TIFF header"});
    // A file that is no GeoPackage has no tables to list.
    const auto gpkg = dir.put("g.gpkg", "x").string();
    cases.push_back({gpkg, gpkg + ": not a GeoPackage: no such table: gpkg_geometry_columns"});
    // A text that is no drawing is told so by the DXF reader.
    const auto dxf = dir.put("d.dxf", "x").string();
    cases.push_back({dxf, dxf + ": not a DXF drawing"});
    // Whether photos can be added depends on the commands in the catalog, so the refusal is
    // expected only when layer.addPhotos is absent. The upper-case extension comes back as "jpg",
    // and the map.addTiles case below works the same way.
    if (!engine::commands::find(s.catalog, "layer.addPhotos")) {
        const auto p = dir.put("photo.JPG", "x").string();
        cases.push_back({p, p + ": unsupported file type: jpg"});
    }
    if (!engine::commands::find(s.catalog, "map.addTiles")) {
        const auto p = dir.put("tiles.PMTILES", "x").string();
        cases.push_back({p, p + ": unsupported file type: pmtiles"});
    }
    // One session serves all the cases: each failure has to leave the map empty, so a layer left
    // behind would show up at once.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = s.run("layer.addData", {{"path", c.path}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_TRUE(s.map().layers.empty());
    }
    // Files opened by their content answer the content reader's own error,
    // which names the file.
    for (const char* f : {"k.kml", "k.gpx"}) {
        const auto p = dir.put(f, "x").string();
        auto r = s.run("layer.addData", {{"path", p}});
        ASSERT_FALSE(r) << f;
        // Only the path at the start is checked, leaving the XML parser's own wording free.
        EXPECT_TRUE(r.error().starts_with(p + ": ")) << r.error();
        EXPECT_TRUE(s.map().layers.empty());
    }
    // The shapefile override is checked before the set is opened.
    const auto shp = dir.put("crs.shp", "x").string();
    auto bad_crs = s.run("layer.addData", {{"path", shp}, {"crs", "nonsense"}});
    ASSERT_FALSE(bad_crs);
    EXPECT_FALSE(bad_crs.error().starts_with(shp)) << bad_crs.error();
}

// ---- streaming ----

TEST(LayerAdd, GeoJsonStreamParameter) {
    tests::TempDir dir;
    const auto path = dir.put("pts.geojson", layer_add_points_geojson(3)).string();
    engine::Session s(engine::Project::create("P"));
    // Three features would be loaded whole by default; "stream": true forces reading in place
    // whatever the size.
    auto r = s.run("layer.addData", {{"path", path}, {"stream", true}, {"name", " Live "}});
    ASSERT_TRUE(r) << r.error();
    const auto id = (*r)["layer"].get<std::uint32_t>();
    // In this notation {id} is an array of one element, so "layers" is a list even for a single
    // layer.
    EXPECT_EQ(*r, json({{"features", 3}, {"layer", id}, {"layers", {id}}, {"streamed", true}}));
    const auto* l = s.map().find_layer(id);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->is_read_in_place());
    EXPECT_EQ(l->name, "Live");
    // The path is stored in absolute form, so the layer's source doesn't depend on the working
    // directory.
    EXPECT_EQ(l->source->path, std::filesystem::absolute(path).string());
    // The source is already open, not merely recorded by its path.
    EXPECT_TRUE(l->source->handle);
    EXPECT_EQ(s.selection.active_layer, id);
    // Searches the whole log, so the message may stand before or after others.
    const bool logged =
        std::any_of(s.log.entries.begin(), s.log.entries.end(), [](const engine::LogEntry& e) {
            return e.text ==
                   "Live: 3 features, read in place a view at a time (Load All Features loads them "
                   "into memory)";
        });
    EXPECT_TRUE(logged);

    // The string "no" doesn't turn streaming on: the file is loaded whole, and "streamed" is left
    // out of the answer rather than set to false.
    auto whole = s.run("layer.addData", {{"path", path}, {"stream", "no"}});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_FALSE(whole->contains("streamed"));
    EXPECT_FALSE(s.map().find_layer((*whole)["layer"].get<std::uint32_t>())->is_read_in_place());
    EXPECT_EQ(s.map().find_layer((*whole)["layer"].get<std::uint32_t>())->name, "pts");
}

TEST(LayerAdd, GeoJsonAbove32MiBOpensInPlace) {
    tests::TempDir dir;
    // Above 32 MiB mostly of blanks: large on disk, cheap to read.
    const std::string pad(26u << 20, ' ');
    const std::string point =
        R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]}})";
    // Writes head, features, 33 MiB of blanks (26 + 7) and tail. The blanks alone are 34,603,008
    // bytes against the 33,554,432 of 32 MiB, so even a file with no features is above the mark.
    // They stand between JSON tokens, where whitespace is allowed.
    const auto write = [&](const std::string& name, std::size_t features, const std::string& head,
                           const std::string& tail) {
        const auto path = (dir.dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out << head;
        for (std::size_t i = 0; i < features; ++i) out << (i ? "," : "") << point;
        out << pad << pad.substr(0, 7u << 20) << tail;
        // The stream is closed when the lambda returns, so the file is complete before its size is
        // checked or the command opens it.
        return path;
    };
    // 100001 is one more than the largest count that is still loaded whole, as
    // ProviderCountDecidesInPlaceOrWhole shows.
    const auto many =
        write("many.geojson", 100001, R"({"type":"FeatureCollection","features":[)", "]}");
    const auto few = write("few.geojson", 2, R"({"type":"FeatureCollection","features":[)", "]}");
    // The head is a Feature without its closing brace; the padding goes in before the tail closes
    // it. With 0 features the loop writes nothing.
    const auto single = write(
        "single.geojson", 0,
        R"({"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[1,2]})",
        "}");
    // Guards the test itself: were the padding to shrink below 32 MiB, the cases below would no
    // longer exercise the large-file path.
    ASSERT_GT(std::filesystem::file_size(few), 33554432u);

    engine::Session s(engine::Project::create("P"));
    auto r = s.run("layer.addData", {{"path", many}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, json({{"features", 100001},
                        {"layer", (*r)["layer"]},
                        {"layers", {(*r)["layer"]}},
                        {"streamed", true}}));
    EXPECT_TRUE(s.map().find_layer((*r)["layer"].get<std::uint32_t>())->is_read_in_place());
    // Opened in place, then a count this small is loaded whole.
    auto small = s.run("layer.addData", {{"path", few}});
    ASSERT_TRUE(small) << small.error();
    // "streamed" is present and false because the file was first opened in place. With "stream":
    // false, further down, that step is left out and the key is missing, and the exact comparison
    // there pins this difference.
    EXPECT_EQ((*small)["streamed"], false);
    EXPECT_EQ((*small)["features"], 2);
    EXPECT_FALSE(s.map().find_layer((*small)["layer"].get<std::uint32_t>())->is_read_in_place());
    auto whole = s.run("layer.addData", {{"path", few}, {"stream", false}});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, json({{"features", 2}, {"layer", (*whole)["layer"]}}));
    // A large single Feature is no collection to read in place: read whole.
    auto one = s.run("layer.addData", {{"path", single}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, json({{"features", 1}, {"layer", (*one)["layer"]}}));
}

// ---- several datasets at once ----

data::Dataset layer_add_dataset(std::string name, geom::GeometryType type, int n) {
    data::Dataset ds(std::move(name), type, {data::Field{"style", data::FieldType::Text, {}}});
    for (int i = 0; i < n; ++i) {
        // Starts as a point and is replaced for lines and polygons. Line i runs from (0, 0) to (1
        // + i, 1), and the polygon's ring repeats its first corner to close itself.
        geom::Geometry g = geom::Geometry::point(i, i);
        if (type == geom::GeometryType::Polyline)
            g = geom::Geometry(geom::MultiLineString{{{{0, 0}, {1.0 + i, 1}}}});
        if (type == geom::GeometryType::Polygon)
            g = geom::Geometry(geom::MultiPolygon{{{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}}});
        // Wrapping g in an optional gives both branches of the conditional a common type; nullopt
        // and a bare Geometry have none.
        ds.push_feature(type == geom::GeometryType::None ? std::nullopt : std::optional(g),
                        {data::Value::text("a")});
    }
    return ds;
}

// Null both when the layer doesn't exist and when its renderer is of another kind, so one
// ASSERT_TRUE covers both. The pointer leads into the session's own layer: read it before changing
// the session again.
const map::Renderer::Unique* layer_add_unique(const engine::Session& s, const json& id) {
    const auto* l = s.map().find_layer(id.get<std::uint32_t>());
    return l ? std::get_if<map::Renderer::Unique>(&l->renderer.kind) : nullptr;
}

// The rows hold "a", which matches no class value used here, so the classes have to come from the
// list passed in and not from the data.
TEST(LayerAdd, DatasetsGetStyleClassesByGeometry) {
    engine::Session s(engine::Project::create("P"));
    const map::Color red = map::Color::rgb(255, 0, 0);
    const map::Color blue = map::Color::rgb(0, 0, 255);
    std::vector<engine::StyledDataset> list;
    // The positions in a class, as the expectations below bear out: value, line width, point
    // scale, line colour, fill colour, filled or not, outlined or not, point colour. Empty ones
    // are left for add_datasets to settle.
    list.push_back({layer_add_dataset("lines", geom::GeometryType::Polyline, 2),
                    {},
                    {{"wide", 50.f, {}, red, {}, true, true, {}},
                     {"thin", 0.1f, {}, {}, {}, true, true, {}}}});
    // "edge" has a red fill but is marked as not filled, and "flat" is marked as not outlined. The
    // flag wins over the colour, and the switched-off part is expected with alpha 0.
    list.push_back({layer_add_dataset("areas", geom::GeometryType::Polygon, 1),
                    {},
                    {{"edge", 0.f, {}, blue, red, false, true, {}},
                     {"flat", {}, {}, {}, red, true, false, {}}}});
    list.push_back({layer_add_dataset("pts", geom::GeometryType::Point, 1),
                    {},
                    {{"big", {}, 10.f, {}, {}, true, true, red},
                     {"small", {}, 0.1f, {}, {}, true, true, {}}}});
    std::vector<engine::StyleClass> many;
    // Builds 65 classes. The dataset "many" gets a copy of them, so dropping one afterwards leaves
    // 64 for "enough" and doesn't touch the first list.
    for (int i = 0; i < 65; ++i)
        many.push_back({"v" + std::to_string(i), 2.f, {}, red, {}, true, true, {}});
    list.push_back({layer_add_dataset("many", geom::GeometryType::Polyline, 1), {}, many});
    many.pop_back();
    list.push_back({layer_add_dataset("enough", geom::GeometryType::Polyline, 1), {}, many});
    auto r = add_datasets(s, json::object(), "styles.kml", std::move(list), {});
    ASSERT_TRUE(r) << r.error();
    // The ids stand in the order of the list, so ids[0] is "lines" and ids[4] is "enough".
    const auto& ids = (*r)["layers"];
    ASSERT_EQ(ids.size(), 5u);

    const auto* lines = layer_add_unique(s, ids[0]);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->field, "style");
    ASSERT_EQ(lines->classes.size(), 2u);
    EXPECT_EQ(lines->classes[0].value, "wide");
    // Line widths are held between 0.3 and 20: 50 comes down to 20, and the 0.1 of "thin" goes up
    // to 0.3.
    EXPECT_EQ(lines->classes[0].symbol.stroke_width, 20.f);
    EXPECT_EQ(lines->classes[0].symbol.stroke, red);
    // A line class without a fill colour takes its line colour for the fill too.
    EXPECT_EQ(lines->classes[0].symbol.fill, red);
    EXPECT_FLOAT_EQ(lines->classes[1].symbol.stroke_width, 0.3f);

    const auto* areas = layer_add_unique(s, ids[1]);
    ASSERT_TRUE(areas);
    // A width of 0 on a polygon stays 0; the lower bound of 0.3 seen for lines isn't applied to
    // it.
    EXPECT_EQ(areas->classes[0].symbol.stroke_width, 0.f);
    EXPECT_EQ(areas->classes[0].symbol.fill.a, 0);  // outline only
    EXPECT_EQ(areas->classes[0].symbol.stroke, blue);
    EXPECT_EQ(areas->classes[1].symbol.fill, red);
    EXPECT_EQ(areas->classes[1].symbol.stroke.a, 0);

    const auto* pts = layer_add_unique(s, ids[2]);
    ASSERT_TRUE(pts);
    EXPECT_EQ(pts->classes[0].symbol.size, 40.f);  // 7 x 10 clamped
    EXPECT_EQ(pts->classes[0].symbol.fill, red);
    // 7 x 0.1 = 0.7 is below the lower bound for points and is raised to 2.
    EXPECT_EQ(pts->classes[1].symbol.size, 2.f);
    // Values outside the classes get the default point symbol, coloured by the layer's own id.
    EXPECT_EQ(pts->other,
              map::default_layer_symbol(geom::GeometryType::Point,
                                        map::palette_color(ids[2].get<std::uint32_t>())));

    EXPECT_TRUE(
        s.map().find_layer(ids[3].get<std::uint32_t>())->renderer.is_single());  // 65 classes
    const auto* enough = layer_add_unique(s, ids[4]);
    ASSERT_TRUE(enough);
    // 64 classes are kept while 65 fall back to a single symbol, so the limit lies exactly between
    // the two datasets.
    EXPECT_EQ(enough->classes.size(), 64u);
}

TEST(LayerAdd, DatasetsNameFirstCountTablesAndReportRasters) {
    engine::Session s(engine::Project::create("P"));
    std::vector<engine::StyledDataset> list;
    list.push_back({layer_add_dataset("a", geom::GeometryType::Polyline, 2), {}, {}});
    list.push_back({layer_add_dataset("b", geom::GeometryType::Polyline, 3), {}, {}});
    // No geometry, so this becomes a table and adds no layer. Its rows still count: 2 + 3 + 4 = 9
    // features in the answer.
    list.push_back({layer_add_dataset("rows", geom::GeometryType::None, 4), {"a note"}, {}});
    // A raster left at its defaults has no band and can't be added. Since other datasets succeed,
    // its failure goes to the log and the command still answers.
    std::vector<engine::NamedRaster> rasters(1);
    rasters[0].name = "overlay";
    const json params = {{"name", "  Parcels "}};
    auto r = add_datasets(s, params, "f.kmz", std::move(list), std::move(rasters));
    ASSERT_TRUE(r) << r.error();
    const auto& ids = (*r)["layers"];
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(*r,
              json({{"features", 9}, {"layer", ids[0]}, {"layers", ids}, {"tables", {"rows"}}}));
    EXPECT_EQ(s.map().find_layer(ids[0].get<std::uint32_t>())->name, "Parcels");
    EXPECT_EQ(s.map().find_layer(ids[1].get<std::uint32_t>())->name, "b");
    ASSERT_EQ(s.project.tables.size(), 1u);
    EXPECT_EQ(s.project.tables[0].dataset.name, "rows");
    // Stops the test when the log is empty, because back() on an empty container is undefined.
    ASSERT_FALSE(s.log.entries.empty());
    EXPECT_EQ(s.log.entries.back(),
              (engine::LogEntry{"f.kmz: overlay: GeoTIFF: the raster has no band 1",
                                engine::MessageLevel::Error}));

    // Nothing added at all: the failures are the error.
    std::vector<engine::NamedRaster> two(2);
    two[0].name = "r1";
    two[1].name = "r2";
    auto none = add_datasets(s, json::object(), "g.kmz", {}, std::move(two));
    ASSERT_FALSE(none);
    // As an error, the failures are joined with "; " and lack the file name that the log entry
    // above puts in front.
    EXPECT_EQ(none.error(),
              "r1: GeoTIFF: the raster has no band 1; r2: GeoTIFF: the raster has no band 1");
    // With no datasets and no rasters there is no failure to quote, so the message is one of its
    // own that names the file.
    auto empty = add_datasets(s, json::object(), "g.kmz", {}, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "g.kmz: nothing to add");
}

// ---- sources read through a provider ----

TEST(LayerAdd, ProviderCountDecidesInPlaceOrWhole) {
    struct Case {
        std::optional<std::uint64_t> count;
        json params;
        bool streamed;
    };
    // The limit lies between 100000, loaded whole, and 100001, read in place. An unknown count is
    // treated as large, and "stream" overrides the count both ways: 5 features are streamed and
    // 100001 are loaded.
    const std::vector<Case> cases{
        {100000, json::object(), false},      {100001, json::object(), true},
        {std::nullopt, json::object(), true}, {5, {{"stream", true}}, true},
        {100001, {{"stream", false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump() + " " + (c.count ? std::to_string(*c.count) : "unknown"));
        engine::Session s(engine::Project::create("P"));
        auto r = add_provider_layers(
            s, c.params, engine::ProviderSource{engine::ProviderSource::File{"/d/x.fgb"}},
            layer_add_provider("x", c.count, 3));
        ASSERT_TRUE(r) << r.error();
        // The key is present in both outcomes, so callers of this path can read it without
        // checking first.
        EXPECT_EQ((*r)["streamed"], c.streamed);
        const auto id = (*r)["layer"].get<std::uint32_t>();
        EXPECT_EQ(s.map().find_layer(id)->is_read_in_place(), c.streamed);
        // In place, the answer repeats the claimed count, or 0 when it is unknown. Loaded whole,
        // it counts what arrived: 3, even where the source claimed 100000.
        EXPECT_EQ((*r)["features"], c.streamed ? c.count.value_or(0) : 3);
        if (!c.streamed) {
            EXPECT_EQ(s.map().find_layer(id)->dataset.source, "/d/x.fgb");
        }
        // Without a count the log says "many features" where the GeoJSON test sees a number.
        if (!c.count) {
            EXPECT_EQ(s.log.entries.back().text,
                      "x: many features, read in place a view at a time (Load All Features loads "
                      "them into memory)");
        }
    }
}

TEST(LayerAdd, GeoPackageTablesUpTo32) {
    engine::Session s(engine::Project::create("P"));
    // The extension is in upper case on purpose: it still has to be taken for a GeoPackage.
    const engine::ProviderSource src{engine::ProviderSource::File{"/d/g.GPKG"}};
    // No provider is passed, so the tables have to come through the openers given as the last
    // argument.
    auto r =
        engine::add_provider_layers_with(s, json::object(), src, nullptr, layer_add_geopackage(40));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["layers"].size(), 32u);
    // Here "tables" is a number, the count of tables found, while add_datasets answers with a list
    // of names under the same key.
    EXPECT_EQ((*r)["tables"], 40);
    EXPECT_EQ((*r)["skippedCount"], 8);
    // What is left after the first 32 is named in listing order, so a caller can ask for one of
    // them through "layer".
    EXPECT_EQ((*r)["skipped"], json({"t33", "t34", "t35", "t36", "t37", "t38", "t39", "t40"}));
    // 32 tables of 5 features each; the 8 skipped ones aren't counted.
    EXPECT_EQ((*r)["features"], 160);
    EXPECT_EQ((*r)["streamed"], false);
    EXPECT_EQ(s.log.entries.back().text,
              "/d/g.GPKG: added the first 32 of 40 tables; add others by name with \"layer\" "
              "(info.fileLayers lists them)");

    // A new session, so that t2 and t3 don't meet layers of the same name and get a suffix.
    engine::Session named(engine::Project::create("P"));
    auto three = engine::add_provider_layers_with(named, {{"name", " Roads "}}, src, nullptr,
                                                  layer_add_geopackage(3));
    ASSERT_TRUE(three) << three.error();
    std::vector<std::string> names;
    for (const auto& id : (*three)["layers"])
        names.push_back(named.map().find_layer(id.get<std::uint32_t>())->name);
    // The trimmed name goes to the first table only; the others keep their table names.
    EXPECT_EQ(names, (std::vector<std::string>{"Roads", "t2", "t3"}));
    EXPECT_FALSE(three->contains("skipped"));

    // One table by "layer": no listing at all.
    auto one = engine::add_provider_layers_with(named, {{"layer", " t7 "}}, src, nullptr,
                                                layer_add_geopackage(0));
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(named.map().find_layer((*one)["layer"].get<std::uint32_t>())->name, "t7");

    // An empty listing is an error here, since no "layer" says which table to open.
    auto empty = engine::add_provider_layers_with(named, json::object(), src, nullptr,
                                                  layer_add_geopackage(0));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "/d/g.GPKG: no feature tables");
}

TEST(LayerAdd, ProviderSourcesWithoutOpenerAndZoom) {
    engine::Session s(engine::Project::create("P"));
    map::PostgisOrigin origin;
    origin.database = "postgres:host=h dbname=d";
    origin.table = "roads";
    // A database table needs a provider that is already open. With none, the error names the
    // database, unlike the bytes at the end of this test, which are opened from their file name.
    auto no_provider =
        add_provider_layers(s, json::object(), engine::ProviderSource{origin}, nullptr);
    ASSERT_FALSE(no_provider);
    EXPECT_EQ(no_provider.error(), "postgres:host=h dbname=d: the table isn't open");

    // Through a provider the database table stays read in place with its origin.
    const auto camera_before = s.map().camera;
    auto live = add_provider_layers(s, json::object(), engine::ProviderSource{origin},
                                    layer_add_provider("roads", std::nullopt));
    ASSERT_TRUE(live) << live.error();
    const auto* l = s.map().find_layer((*live)["layer"].get<std::uint32_t>());
    // Tests each pointer before the lines below follow it.
    ASSERT_TRUE(l && l->source && l->source->postgis);
    EXPECT_EQ(l->source->postgis->table, "roads");
    EXPECT_NE(s.map().camera.center,
              camera_before.center);  // the first layers of a map are zoomed to

    // The map now has a layer, so the next add has to leave both the centre and the resolution as
    // they are.
    const auto camera_after = s.map().camera;
    auto second = add_provider_layers(
        s, json::object(), engine::ProviderSource{engine::ProviderSource::File{"/d/x.fgb"}},
        layer_add_provider("roads", 10));
    ASSERT_TRUE(second) << second.error();
    // Both sources are called "roads", so the second layer gets a number to keep the names apart.
    EXPECT_EQ(s.map().find_layer((*second)["layer"].get<std::uint32_t>())->name, "roads (2)");
    EXPECT_EQ(s.map().camera.center, camera_after.center);
    EXPECT_EQ(s.map().camera.res, camera_after.res);

    // Bytes opened by the reader of their kind answer that reader's error.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(tests::bytes_of("x"));
    auto b = add_provider_layers(
        s, json::object(), engine::ProviderSource{engine::ProviderSource::Bytes{"f.fgb", bytes}},
        nullptr);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "f.fgb: FlatGeobuf: Missing magic bytes. Is this an fgb file?");
    // The failed bytes leave the two layers added above and nothing more.
    EXPECT_EQ(s.map().layers.size(), 2u);
}

TEST(LayerAdd, PointCloudAndShapefileSources) {
    // A cloud with classes 2 and 8: classification colours where the table has them.
    data::SourceInfo info = layer_add_info("cloud", 4, "LiDAR");
    // The order here has to match the attribute order in the features below: classification first,
    // then z.
    info.fields = {data::Field{"classification", data::FieldType::Integer, {}},
                   data::Field{"z", data::FieldType::Double, {}}};
    std::vector<data::Feature> pts;
    // Even i gets class 2 and odd i class 8, two points of each, with z rising from 0 to 3.
    for (std::uint64_t i = 0; i < 4; ++i)
        pts.push_back(data::Feature{
            i + 1,
            geom::Geometry::point(10, 20),
            {data::Value::integer(i % 2 ? 8 : 2), data::Value::real(static_cast<double>(i))}});
    engine::Session s(engine::Project::create("P"));
    auto r = add_provider_layers(s, json::object(),
                                 engine::ProviderSource{engine::ProviderSource::File{"/d/c.las"}},
                                 std::make_shared<LayerAddProvider>(info, pts));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["streamed"], true);  // small, but a point cloud
    const auto* unique = layer_add_unique(s, (*r)["layer"]);
    ASSERT_TRUE(unique);
    ASSERT_EQ(unique->classes.size(), 2u);
    EXPECT_EQ(unique->classes[0].value, "2");
    // Class 2 has a colour fixed by the classification table; the check after it only asks that
    // class 8 differs.
    EXPECT_EQ(unique->classes[0].symbol.fill, map::Color::from_rgb24(0xA67C52));
    EXPECT_NE(unique->classes[1].symbol.fill, map::Color::from_rgb24(0xA67C52));

    // One class only: graduated by height.
    for (auto& f : pts) f.attrs[0] = data::Value::integer(2);
    auto one = add_provider_layers(s, json::object(),
                                   engine::ProviderSource{engine::ProviderSource::File{"/d/c.las"}},
                                   std::make_shared<LayerAddProvider>(info, pts));
    ASSERT_TRUE(one) << one.error();
    EXPECT_TRUE(s.map().find_layer((*one)["layer"].get<std::uint32_t>())->renderer.is_graduated());

    // A cloud whose sample fails keeps its default symbol and the same answer.
    class FailingCloud final : public data::FeatureProvider {
      public:
        // Its info answers normally and just the queries fail, so the source opens, claims 4
        // features and breaks only when sampled.
        explicit FailingCloud(data::SourceInfo i) : info_(std::move(i)) {}
        const data::SourceInfo& info() const override { return info_; }
        std::variant<data::FeatureQueryResult, data::DataError> query(
            const data::FeatureQuery&) const override {
            return data::DataError::message("broken");
        }

      private:
        data::SourceInfo info_;
    };
    auto failed = add_provider_layers(
        s, json::object(), engine::ProviderSource{engine::ProviderSource::File{"/d/c.las"}},
        std::make_shared<FailingCloud>(info));
    ASSERT_TRUE(failed) << failed.error();
    // Comparing the whole answer shows that the failed sample leaves no trace in it: the count is
    // the 4 claimed by the info.
    EXPECT_EQ(*failed, json({{"features", 4},
                             {"layer", (*failed)["layer"]},
                             {"layers", {(*failed)["layer"]}},
                             {"streamed", true}}));
    EXPECT_TRUE(s.map().find_layer((*failed)["layer"].get<std::uint32_t>())->renderer.is_single());

    // A shapefile read in place records its override; a bad one fails as parsed.
    data::SourceInfo shp = layer_add_info("parcels", std::nullopt, "Shapefile");
    auto kept =
        add_provider_layers(s, {{"crs", " EPSG:2263 "}},
                            engine::ProviderSource{engine::ProviderSource::File{"/d/p.shp"}},
                            std::make_shared<LayerAddProvider>(shp, layer_add_points(1)));
    ASSERT_TRUE(kept) << kept.error();
    // The blanks around "EPSG:2263" are trimmed before parsing, and the parsed CRS is stored
    // rather than the text.
    EXPECT_EQ(s.map().find_layer((*kept)["layer"].get<std::uint32_t>())->source->shapefile_crs,
              data::Crs::epsg(2263));
    auto bad = add_provider_layers(s, {{"crs", "nonsense"}},
                                   engine::ProviderSource{engine::ProviderSource::File{"/d/p.shp"}},
                                   std::make_shared<LayerAddProvider>(shp, layer_add_points(1)));
    ASSERT_FALSE(bad);
    // The CRS parser's message comes back without the file's path in front, just as for delimited
    // text.
    EXPECT_FALSE(bad.error().starts_with("/d/p.shp")) << bad.error();
}

}  // namespace

namespace layer_add_files_test {

using namespace orvella;
using nlohmann::json;

// Sits in its own namespace but in the same LayerAdd suite, so its name has to differ from those
// of the tests above.
TEST(LayerAdd, LayerFilesTakeTheLayerFileRoad) {
    const tests::TempDir dir;
    data::Dataset ds("Wells", geom::GeometryType::Point,
                     {data::Field{"name", data::FieldType::Text, {}}});
    ds.push_feature(geom::Geometry::point(1, 2), {data::Value::text("a")});
    // Produced by the program's own writer, so the test follows the layer file format when that
    // changes.
    const std::string text =
        engine::document::write_layer_text(map::Layer::from_dataset(3, std::move(ds)));
    const std::string plain = dir.put("wells.ovralyr", text).string();
    // A zipped layer file is read as `layer.addLayerFile` reads it.
    auto zipped_bytes =
        data::zip::write_archive({data::zip::ZipMember{"wells.ovra", tests::bytes_of(text)}});
    ASSERT_TRUE(zipped_bytes) << zipped_bytes.error();
    const std::string zipped = dir.at("zipped.ovralyr");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the loop opens it. Binary mode keeps the zip bytes from being altered by newline
    // translation.
    std::ofstream(zipped, std::ios::binary)
        .write(reinterpret_cast<const char*>(zipped_bytes->data()),
               static_cast<std::streamsize>(zipped_bytes->size()));

    engine::Session s(engine::Project::create("P"));
    // Both files hold the same layer and go into one session, so only the start of the name is
    // checked: the second may get a suffix to set it apart.
    for (const std::string& path : {plain, zipped}) {
        auto r = s.run("layer.addData", json{{"path", path}});
        ASSERT_TRUE(r) << path << ": " << r.error();
        EXPECT_TRUE(
            s.map().find_layer((*r)["layer"].get<std::uint32_t>())->name.starts_with("Wells"))
            << path;
    }
    EXPECT_EQ(s.map().layers.size(), 2u);
    const std::string missing = dir.at("gone.ovralyr");
    auto r = s.run("layer.addData", json{{"path", missing}});
    ASSERT_FALSE(r);
    // The path may stand anywhere in this message, unlike the missing GeoJSON file above, whose
    // error has to start with it.
    EXPECT_NE(r.error().find(missing + ": "), std::string::npos) << r.error();
}

}  // namespace layer_add_files_test

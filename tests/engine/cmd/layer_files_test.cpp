/*
 * Checks two commands that look into a data file without adding it: info.fileLayers lists its
 * layer names, and info.fileColumns gives its header, the columns guessed for coordinates or
 * geometry, and the delimiter. The tests write small files into a temporary folder, then go
 * through a shared fixture that compares the answer or the exact error text. The fixture also
 * checks on each run that the session keeps no trace beyond the log entry of a failure. Large
 * inputs are sparse files, so limits can be tried without filling the disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/zip/zip.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella {
namespace {

using nlohmann::json;

// The end of the refusal for formats that need GDAL, shared by several tests. The callers put the
// path and ": " in front.
constexpr std::string_view kLayerFilesGdal =
    "unsupported file type: this format needs GDAL: install it (ogr2ogr and ogrinfo on the PATH, "
    "or "
    "ORVELLA_GDAL_BIN naming their folder) and add the file again";

// An xlsx workbook whose sheets hold the given rows of inline text cells.
std::vector<std::uint8_t> layer_files_xlsx(
    const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets) {
    // A workbook is a zip of XML parts. This one holds just the workbook list, its relationships
    // and one part per sheet, with the cell text inline so that no shared string table is needed.
    // Names and cells go in unescaped.
    std::string book =
        "<workbook "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels = "<Relationships>";
    std::vector<data::zip::ZipMember> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The number ties three places together: for the first sheet, rId1 in the workbook, rId1
        // in the relationships and the part s1.xml. If they disagreed, a sheet could not be found.
        const std::string id = std::to_string(i + 1);
        book += "<sheet name=\"" + sheets[i].first + "\" r:id=\"rId" + id + "\"/>";
        rels += "<Relationship Id=\"rId" + id + "\" Target=\"worksheets/s" + id + ".xml\"/>";
        std::string xml = "<worksheet><sheetData>";
        for (const auto& row : sheets[i].second) {
            xml += "<row>";
            for (const auto& cell : row)
                xml += "<c t=\"inlineStr\"><is><t>" + cell + "</t></is></c>";
            xml += "</row>";
        }
        xml += "</sheetData></worksheet>";
        parts.push_back({"xl/worksheets/s" + id + ".xml", tests::bytes_of(xml)});
    }
    parts.push_back({"xl/workbook.xml", tests::bytes_of(book + "</sheets></workbook>")});
    parts.push_back({"xl/_rels/workbook.xml.rels", tests::bytes_of(rels + "</Relationships>")});
    auto archive = data::zip::write_archive(parts);
    EXPECT_TRUE(archive);
    // A failed write has already marked the test failed; the empty result lets the caller carry on
    // without reading a missing value.
    return archive ? *archive : std::vector<std::uint8_t>{};
}

std::string layer_files_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A file of `size` bytes that takes no room on disk.
std::string layer_files_sparse(const tests::TempDir& dir, const std::string& name,
                               std::uintmax_t size) {
    const auto path = dir.put(name, "");
    std::filesystem::resize_file(path, size);
    return path.string();
}

// Gives each test its own folder and a new, unchanged session. Tests call run through the two
// expect helpers, or directly when just part of the answer is compared.
struct LayerFilesFixture : ::testing::Test {
    tests::TempDir dir;
    engine::Session s{engine::Project::create("P")};

    std::string put(const std::string& name, std::string_view content) {
        return dir.put(name, content).string();
    }
    // Builds a path without creating anything, which is how the tests name missing files; put is
    // the one that writes.
    std::string path_of(const std::string& name) const { return (dir.dir / name).string(); }

    // Runs the command and checks that it left no trace: no undo step, the
    // project untouched, and no log entry but the session's own record of a
    // failure.
    engine::CommandResult run(std::string_view id, const json& params) {
        // Log count and undo depth are taken before the command, since a test runs several
        // commands in one session and earlier failures have left entries behind.
        const auto log_before = s.log.count;
        const auto undo_before = s.history.undo_stack.size();
        auto r = s.run(id, params);
        if (r) {
            EXPECT_EQ(s.log.count, log_before) << params.dump();
        } else {
            // A failure must add exactly one entry, at Error level, with the same text the caller
            // gets.
            EXPECT_EQ(s.entries_since(log_before),
                      (std::vector<engine::LogEntry>{{r.error(), engine::MessageLevel::Error}}))
                << params.dump();
        }
        EXPECT_EQ(s.history.undo_stack.size(), undo_before) << params.dump();
        // The project starts out saved, so one command that marked it changed would fail this
        // check in every later run of the test too.
        EXPECT_FALSE(s.project_state.unsaved) << params.dump();
        return r;
    }
    void expect_layers(const json& params, std::vector<std::string> names) {
        auto r = run("info.fileLayers", params);
        ASSERT_TRUE(r) << params.dump() << ": " << r.error();
        // The whole answer is compared, so an extra key fails as well as a wrong name or a
        // different order.
        EXPECT_EQ(*r, (json{{"count", names.size()}, {"layers", names}})) << params.dump();
    }
    void expect_error(std::string_view id, const json& params, const std::string& message) {
        auto r = run(id, params);
        ASSERT_FALSE(r) << params.dump() << " answered " << r->dump();
        EXPECT_EQ(r.error(), message) << params.dump();
    }
};

using LayerFilesLayers = LayerFilesFixture;
using LayerFilesColumns = LayerFilesFixture;

// ---- info.fileLayers ----

TEST_F(LayerFilesLayers, PathMustBeText) {
    expect_error("info.fileLayers", json::object(), "path is required");
    expect_error("info.fileLayers", {{"path", 5}}, "path is required");
    expect_error("info.fileLayers", {{"path", nullptr}}, "path is required");
    // An empty string is still text, so it passes the type check and fails at the file lookup. The
    // message then starts with an empty path.
    expect_error("info.fileLayers", {{"path", ""}}, ": no such file");
}

TEST_F(LayerFilesLayers, SingleLayerFilesAnswerTheirStemWithoutBeingRead) {
    // The contents are not data: only the names are looked at.
    expect_layers({{"path", put("roads.GeoJSON", "not json at all")}}, {"roads"});
    expect_layers({{"path", put("pic.tif", "not a tiff")}}, {"pic"});
    // Just the last extension is cut off, so the earlier dots stay in the name. The single byte
    // \xFF is not valid UTF-8, which goes unnoticed because the content isn't read.
    expect_layers({{"path", put("v1.2.points.csv", "\xFF")}}, {"v1.2.points"});
    expect_layers({{"path", put("scan.JPEG", "")}}, {"scan"});
    expect_layers({{"path", put("sites.mif", "")}}, {"sites"});
    expect_layers({{"path", put("a.shp", "")}}, {"a"});
}

TEST_F(LayerFilesLayers, UnknownMissingAndFolderPaths) {
    const std::string docx = put("notes.docx", "x");
    expect_error("info.fileLayers", {{"path", docx}}, docx + ": not a data file Orvella reads");
    const std::string hidden = put(".csv", "a,b\n");  // a leading dot only: no extension
    expect_error("info.fileLayers", {{"path", hidden}}, hidden + ": not a data file Orvella reads");
    // A missing file is reported before its type is judged: missing.docx gets the same message as
    // the readable types, not the one about unknown data files.
    for (const std::string name :
         {"missing.docx", "missing.geojson", "missing.xlsx", "missing.kml", "missing.dxf"}) {
        expect_error("info.fileLayers", {{"path", path_of(name)}},
                     path_of(name) + ": no such file");
    }
    // A folder with a data file's extension counts as no file.
    std::filesystem::create_directory(dir.dir / "folder.csv");
    expect_error("info.fileLayers", {{"path", path_of("folder.csv")}},
                 path_of("folder.csv") + ": no such file");
}

TEST_F(LayerFilesLayers, ProgramAndReaderRefusals) {
    // Stays in place to the end of the test, as the expected refusals are the ones given when GDAL
    // and DuckDB can't be found.
    tests::NoOutsidePrograms hidden;
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {path_of("plan.DWG"), path_of("plan.DWG") + ": " + std::string(kLayerFilesGdal)},
        {path_of("roads.geojsonl"),
         path_of("roads.geojsonl") + ": " + std::string(kLayerFilesGdal)},
        // A folder written with a final separator that is no geodatabase.
        {path_of("parcels.gdb") + "/",
         path_of("parcels.gdb") + "/: " + std::string(kLayerFilesGdal)},
        {path_of("parcels.gdb") + "\\",
         path_of("parcels.gdb") + "\\: " + std::string(kLayerFilesGdal)},
        {path_of("store.duckdb"),
         path_of("store.duckdb") +
             ": unsupported file type: SQL queries and DuckDB databases need DuckDB: install it "
             "(the duckdb program on the PATH, or ORVELLA_DUCKDB_BIN naming its folder) and "
             "try again"},
        {path_of("big.fgb"),
         path_of("big.fgb") + ": FlatGeobuf: Missing magic bytes. Is this an fgb file?"},
        {path_of("tables.GPKG"),
         path_of("tables.GPKG") + ": GeoPackage: unable to open database file"},
        {path_of("cloud.laz"), path_of("cloud.laz") + ": i/o: No such file or directory"},
    };
    // The table above holds only text, so the folder and the file can be made after it. Most of
    // the other paths are never created: a DWG that doesn't exist still gets the GDAL message, so
    // the need for the program is reported before the missing file.
    std::filesystem::create_directory(dir.dir / "parcels.gdb");
    // Starts like a FlatGeobuf file but breaks off after four bytes, so the reader refuses it.
    put("big.fgb", "fgb\x03");
    for (const auto& c : cases) expect_error("info.fileLayers", {{"path", c.path}}, c.message);
}

TEST_F(LayerFilesLayers, GeodatabaseMembersStandForTheirFolder) {
    tests::NoOutsidePrograms hidden;
    const auto gdb = dir.dir / "City.GDB";
    std::filesystem::create_directory(gdb);
    // Just the table file is written, not its index a00000001.gdbtablx. That is enough for the
    // folder to count as a geodatabase and then fail in the reader with a message of its own. The
    // temporary stream closes at the end of the statement, so the byte is on disk before the first
    // run.
    std::ofstream(gdb / "a00000001.gdbtable") << "x";
    const std::string folder = gdb.string();
    const std::string refusal = folder + ": City: not a File Geodatabase (no a00000001.gdbtablx)";
    // Apart from the folder itself, none of these members exists on disk. The shape of the name
    // alone leads to the folder, and the error names the folder instead of the member.
    for (const std::string member :
         {"", "/a00000004.gdbtable", "/a0000000F.GDBTABLX", "/timestamps", "/gdb"})
        expect_error("info.fileLayers", {{"path", folder + member}}, refusal);
    // Files that are not the geodatabase's own keep their path (its table
    // files start with a lower-case "a").
    for (const std::string other : {"/notes.txt", "/A0000000F.GDBTABLX"})
        expect_error("info.fileLayers", {{"path", folder + other}},
                     folder + other + ": no such file");
    // A catalogue file that is a folder does not make a geodatabase.
    const auto fake = dir.dir / "fake.gdb";
    // create_directories makes the table name itself a folder. Without a catalogue file the path
    // is treated like any other .gdb folder and gets the GDAL message.
    std::filesystem::create_directories(fake / "a00000001.gdbtable");
    expect_error("info.fileLayers", {{"path", fake.string()}},
                 fake.string() + ": " + std::string(kLayerFilesGdal));
}

TEST_F(LayerFilesLayers, WorkbookSheetsInWorkbookOrder) {
    const auto book = layer_files_xlsx({{"Cities", {{"name", "lon", "lat"}, {"a", "1", "2"}}},
                                        {"Roads", {{"id"}, {"1"}}},
                                        {"Zebra", {{"z"}}}});
    expect_layers({{"path", put("book.xlsx", layer_files_text(book))}},
                  {"Cities", "Roads", "Zebra"});
    // The first four bytes are the signature of a zip entry, but no archive follows. The test
    // compares the start of the message and leaves the rest to the reader.
    auto bad = run("info.fileLayers", {{"path", put("bad.xlsx", "PK\x03\x04 broken")}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with(path_of("bad.xlsx") + ": spreadsheet: ")) << bad.error();
}

TEST_F(LayerFilesLayers, ContentReadFormats) {
    tests::NoOutsidePrograms hidden;
    // One topology with two objects. Each becomes a layer named after the file's stem and the
    // object, such as "places towns".
    const std::string topo =
        R"({"type":"Topology","arcs":[],"objects":{"towns":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]},)"
        R"("wells":{"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[3,4]}]}}})";
    expect_layers({{"path", put("places.topojson", topo)}}, {"places towns", "places wells"});
    // A .json topology lists its objects too; a .json of GeoJSON is one layer.
    expect_layers({{"path", put("places.json", topo)}}, {"places towns", "places wells"});
    expect_layers({{"path", put("roads.json", R"({"type":"FeatureCollection","features":[]})")}},
                  {"roads"});

    const std::string zip = path_of("parcels.zip");
    std::filesystem::copy_file(std::string(ORVELLA_TEST_DATA) + "/zip/parcels.zip", zip);
    expect_layers({{"path", zip}}, {"parcels"});

    // A hundred plain letters, which the reader does not take for OpenStreetMap data. The path
    // appears twice in the message, once from the command and once from the reader.
    const std::string tiles = put("tiles.pbf", std::string(100, 'x'));
    auto r = run("info.fileLayers", {{"path", tiles}});
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        tiles + ": unsupported file type: " + tiles +
            ": a .pbf that isn't OpenStreetMap data (vector tiles are added with Add Tile Layer)");

    // A drawing lists its layers (ASCII case ignored); a text that is no
    // drawing is refused by the reader.
    const std::string dxf = put(
        "plan.dxf",
        "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\nwalls\n10\n1\n20\n2\n0\nPOINT\n8\nDoors\n10\n1\n20\n"
        "2\n0\nPOINT\n8\nWALLS\n10\n3\n20\n4\n0\nENDSEC\n0\nEOF\n");
    // Three points on the layers walls, Doors and WALLS give two names. WALLS joins the spelling
    // met first, and Doors is listed ahead of walls although it comes later in the drawing.
    expect_layers({{"path", dxf}}, {"Doors", "walls"});
    const std::string notes = put("notes.dxf", "0\nLINE\n");
    expect_error("info.fileLayers", {{"path", notes}}, notes + ": not a DXF drawing");
}

TEST_F(LayerFilesLayers, SizeLimitsComeBeforeReading) {
    // 300 MiB is already too much for a drawing, while the KML and the workbook below are refused
    // at one byte past 512 MiB. The files hold only zeros, so a reader that got to them would
    // report a different error.
    const std::string dxf = layer_files_sparse(dir, "huge.dxf", 300ull << 20);
    expect_error("info.fileLayers", {{"path", dxf}}, dxf + " is too large to open");
    const std::string kml = layer_files_sparse(dir, "huge.kml", (512ull << 20) + 1);
    expect_error("info.fileLayers", {{"path", kml}}, kml + " is too large to open");
    const std::string xlsx = layer_files_sparse(dir, "huge.xlsx", (512ull << 20) + 1);
    expect_error("info.fileLayers", {{"path", xlsx}}, xlsx + " is too large to open");
    // The name alone answers a single-layer file, whatever its size.
    expect_layers({{"path", layer_files_sparse(dir, "huge.geojson", 1ull << 40)}}, {"huge"});
}

// ---- info.fileColumns ----

TEST_F(LayerFilesColumns, DelimitedTextHeaders) {
    // Each case gives a file, extra parameters and the full answer. The keys x, y, wkt and
    // delimiter are present even when nothing was found, and are then null.
    const struct {
        std::string name;
        std::string text;
        json params;
        json answer;
    } cases[] = {
        {"a.csv",
         "name,lon,lat\nx,1,2\n",
         json::object(),
         {{"columns", {"name", "lon", "lat"}},
          {"x", "lon"},
          {"y", "lat"},
          {"wkt", nullptr},
          {"delimiter", ","}}},
        // Sniffed semicolons after a byte-order mark; the projected pair.
        {"b.CSV",
         "\xEF\xBB\xBFid;Easting;Northing\r\n1;500000;4000000\r\n",
         json::object(),
         {{"columns", {"id", "Easting", "Northing"}},
          {"x", "Easting"},
          {"y", "Northing"},
          {"wkt", nullptr},
          {"delimiter", ";"}}},
        {"c.tsv",
         "id\tWKT\n1\tPOINT (1 2)\n",
         json::object(),
         {{"columns", {"id", "WKT"}},
          {"x", nullptr},
          {"y", nullptr},
          {"wkt", "WKT"},
          {"delimiter", "\t"}}},
        // A geometry-named column whose text is not geometry is no WKT column.
        {"d.tsv",
         "id\tgeometry\n1\tnot wkt\n",
         json::object(),
         {{"columns", {"id", "geometry"}},
          {"x", nullptr},
          {"y", nullptr},
          {"wkt", nullptr},
          {"delimiter", "\t"}}},
        {"e.txt",
         "a|b\n1|2\n",
         json::object(),
         {{"columns", {"a", "b"}},
          {"x", nullptr},
          {"y", nullptr},
          {"wkt", nullptr},
          {"delimiter", "|"}}},
        // A given delimiter wins over the sniffed one; a non-text one counts as not given.
        {"f.csv",
         "x;y,z\n1;2,3\n",
         {{"delimiter", ";"}},
         {{"columns", {"x", "y,z"}},
          {"x", nullptr},
          {"y", nullptr},
          {"wkt", nullptr},
          {"delimiter", ";"}}},
        {"g.csv",
         "x;y,z\n1;2,3\n",
         {{"delimiter", 5}},
         {{"columns", {"x;y", "z"}},
          {"x", nullptr},
          {"y", nullptr},
          {"wkt", nullptr},
          {"delimiter", ","}}},
        {"h.csv",
         "lon\tlat\n1\t2\n",
         {{"delimiter", "tab"}},
         {{"columns", {"lon", "lat"}},
          {"x", "lon"},
          {"y", "lat"},
          {"wkt", nullptr},
          {"delimiter", "\t"}}},
        {"i.csv",
         "lon\tlat\n1\t2\n",
         {{"delimiter", "\\t"}},
         {{"columns", {"lon", "lat"}},
          {"x", "lon"},
          {"y", "lat"},
          {"wkt", nullptr},
          {"delimiter", "\t"}}},
        {"j.csv",
         "lon\tlat\n1\t2\n",
         {{"delimiter", "\t"}},
         {{"columns", {"lon", "lat"}},
          {"x", "lon"},
          {"y", "lat"},
          {"wkt", nullptr},
          {"delimiter", "\t"}}},
    };
    // The path is added to a copy of the parameters because the table is constant. Each case has
    // its own file name, so no case overwrites the file of another.
    for (const auto& c : cases) {
        json params = c.params;
        params["path"] = put(c.name, c.text);
        auto r = run("info.fileColumns", params);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(*r, c.answer) << c.name;
    }
}

TEST_F(LayerFilesColumns, Refusals) {
    const std::string csv = put("a.csv", "a,b\n1,2\n");
    expect_error("info.fileColumns", {{"delimiter", ","}}, "path is required");
    expect_error("info.fileColumns", {{"path", 1}}, "path is required");
    // Two characters are refused, and so is the empty text below. A delimiter that isn't text at
    // all is instead treated as not given, as the header cases show.
    expect_error("info.fileColumns", {{"path", csv}, {"delimiter", ";;"}},
                 "delimiter ';;': give one character, such as ; or \\t");
    expect_error("info.fileColumns", {{"path", csv}, {"delimiter", ""}},
                 "delimiter '': give one character, such as ; or \\t");
    expect_error("info.fileColumns", {{"path", path_of("none.csv")}},
                 path_of("none.csv") + ": no such file");
    std::filesystem::create_directory(dir.dir / "dir.csv");
    expect_error("info.fileColumns", {{"path", path_of("dir.csv")}},
                 path_of("dir.csv") + ": no such file");
    // A file that exists and is a known data format, but has no header row to list.
    const std::string json_file = put("a.geojson", "{}");
    expect_error("info.fileColumns", {{"path", json_file}},
                 json_file + ": not delimited text (CSV, TSV, TXT) or a spreadsheet");
    // In UTF-8 the byte E9 opens a character of three bytes, and the "v" after it can't continue
    // one. This is an error inside the text, unlike the cut character below.
    const std::string latin = put("latin.csv", "name\nS\xE9vres\n");
    expect_error("info.fileColumns", {{"path", latin}}, latin + " is not UTF-8 text");
    // Bytes that end inside a character are taken as cut there: that
    // character is left out.
    const std::string cut = put("cut.csv", "a,b\n1,\xC3");
    auto r = run("info.fileColumns", {{"path", cut}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["columns"], json({"a", "b"}));
    // The reader's own answers pass through: no header at all, and a header it cannot read.
    auto e = run("info.fileColumns", {{"path", put("empty.csv", "")}});
    ASSERT_TRUE(e) << e.error();
    // An empty file is no error: the column list is empty and the delimiter falls back to a comma.
    EXPECT_EQ(*e, (json{{"columns", json::array()},
                        {"x", nullptr},
                        {"y", nullptr},
                        {"wkt", nullptr},
                        {"delimiter", ","}}));
    // The quote opened in the header is never closed, so the header has no end and the reader's
    // CSV error comes back behind the path.
    const std::string quote = put("quote.csv", "\"a,b\n1,2\n");
    auto q = run("info.fileColumns", {{"path", quote}});
    ASSERT_FALSE(q);
    EXPECT_TRUE(q.error().starts_with(quote + ": CSV: ")) << q.error();
}

TEST_F(LayerFilesColumns, OnlyTheHeadOfDelimitedTextIsRead) {
    // Over 8 MiB: the read stops inside a two-byte character, and an invalid
    // byte beyond the head is never seen.
    std::string text = "lon,lat\n";
    // 8 << 20 is 8388608 bytes, the length of the head that gets read.
    const std::size_t head = 8u << 20;
    while (text.size() < head - 1) text += "1,2\n";
    // The header and the rows are 8 and 4 bytes long, so the loop ends at exactly 8388608 bytes,
    // one more than wanted. The resize drops the last line break and leaves one byte of the head
    // free.
    text.resize(head - 1, '\n');
    // The first byte of this character fills the last place of the head and the second falls just
    // outside, so the read ends in the middle of it.
    text += "\xC3\xA9";
    // Two bytes that are never valid in UTF-8, placed after the head. If more than the head were
    // read, the run would fail as not UTF-8.
    text += "\xFF\xFF\n";
    text.append(1u << 20, '\n');
    auto r = run("info.fileColumns", {{"path", put("long.csv", text)}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"columns", {"lon", "lat"}},
                        {"x", "lon"},
                        {"y", "lat"},
                        {"wkt", nullptr},
                        {"delimiter", ","}}));

    // The same bytes with the bad byte inside the head fail.
    text[head - 10] = '\xFF';
    // The bad byte now stands ten places before the end of the head, where it can't pass for a
    // character cut off by the limit.
    const std::string bad = put("bad.csv", text);
    expect_error("info.fileColumns", {{"path", bad}}, bad + " is not UTF-8 text");

    // One byte past 256 MiB. The whole file's size counts here, even though just its head would be
    // read.
    const std::string huge = layer_files_sparse(dir, "huge.csv", (256ull << 20) + 1);
    expect_error("info.fileColumns", {{"path", huge}}, huge + " is too large to open");
    // A workbook may be twice as large, but not more.
    const std::string book = layer_files_sparse(dir, "huge.ods", (512ull << 20) + 1);
    expect_error("info.fileColumns", {{"path", book}}, book + " is too large to open");
}

TEST_F(LayerFilesColumns, WorkbookSheets) {
    const auto book =
        layer_files_xlsx({{"Cities", {{"name", "Longitude", "Latitude"}, {"a", "1", "2"}}},
                          {"Roads", {{"id", "geom"}, {"1", "LINESTRING (0 0, 1 1)"}}}});
    // The same kind of workbook under the extension .xlsm, which has to be read like .xlsx.
    const std::string path = put("book.xlsm", layer_files_text(book));
    const json cities{{"columns", {"name", "Longitude", "Latitude"}},
                      {"x", "Longitude"},
                      {"y", "Latitude"},
                      {"wkt", nullptr},
                      {"delimiter", nullptr}};
    // The geom column holds the text of a line, so it is reported as the geometry column and there
    // is no coordinate pair.
    const json roads{{"columns", {"id", "geom"}},
                     {"x", nullptr},
                     {"y", nullptr},
                     {"wkt", "geom"},
                     {"delimiter", nullptr}};
    const struct {
        json layer;
        json answer;
    } cases[] = {
        {nullptr, cities}, {"", cities},       {"  ", cities},
        {7, cities},       {" roads ", roads}, {"Roads", roads},
    };
    for (const auto& c : cases) {
        // A delimiter is passed each time although a workbook has none: it must be ignored, and
        // the answer gives null for it.
        json params{{"path", path}, {"delimiter", ";"}};
        // A null in the table means the key is left out altogether, not sent as null.
        if (!c.layer.is_null()) params["layer"] = c.layer;
        auto r = run("info.fileColumns", params);
        ASSERT_TRUE(r) << params.dump() << ": " << r.error();
        EXPECT_EQ(*r, c.answer) << params.dump();
    }
    auto missing = run("info.fileColumns", {{"path", path}, {"layer", "Rivers"}});
    ASSERT_FALSE(missing);
    // A name that matches no sheet is refused and does not fall back to the first sheet as a blank
    // one does.
    EXPECT_TRUE(missing.error().starts_with(path + ": no sheet 'Rivers'")) << missing.error();
}

}  // namespace
}  // namespace orvella

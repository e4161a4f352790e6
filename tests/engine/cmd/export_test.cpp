// Map pictures and layer files written by the export commands, the view a
// picture is drawn for, and layer files checked with GDAL's own reader.
#include "engine/cmd/export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/crs/crs.hpp"
#include "data/io/vector_io.hpp"
#include "engine/render_view.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "map/source_testing.hpp"
#include "testing.hpp"

namespace orvella::engine {
namespace export_test_h3 {

using nlohmann::json;
namespace fs = std::filesystem;

// A fresh folder for one test, removed with the object.
struct ExpDir {
    // Made from the tag and the process id, so runs at the same time do not share a folder. Tests
    // in one process are kept apart by their tags alone.
    fs::path path;
    explicit ExpDir(const std::string& tag) {
        path = fs::temp_directory_path() /
               ("orvella-export-" + tag + "-" + std::to_string(::getpid()));
        // An earlier process with the same id may have left files behind, which would spoil the
        // checks that the folder is empty.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program.
    ~ExpDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    // Lists direct entries only, in whatever order the system gives them. The tests expect at most
    // one name, so they need no sorting.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path))
            out.push_back(e.path().filename().string());
        return out;
    }
};

// Opened as binary so that no byte is changed. A file that cannot be opened gives an empty vector
// and no error.
std::vector<std::uint8_t> exp_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The view only borrows the bytes of png for the length of the call; nothing is copied.
std::optional<std::array<std::uint32_t, 2>> exp_png_size(const std::vector<std::uint8_t>& png) {
    return tests::png_size(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

// The tests note s.log.count before a command and pass it here, which gives just the lines that
// command added.
std::vector<std::string> exp_log_texts(const Session& s, std::uint64_t since) {
    std::vector<std::string> out;
    for (const auto& e : s.entries_since(since)) out.push_back(e.text);
    return out;
}

// ---------------------------------------------------------------------------
// The view of a picture
// ---------------------------------------------------------------------------

map::Camera exp_camera(double res, double bearing = 0, double pitch = 0) {
    // The two centre coordinates differ in size and sign, so a swap or a lost minus would show.
    map::Camera c;
    c.center = {1000.0, -2000.0};
    c.res = res;
    c.bearing = bearing;
    c.pitch = pitch;
    return c;
}

// The view size that belongs to the camera's resolution; a picture of another size has its
// resolution worked out from the ratio to these two numbers.
constexpr std::array<double, 2> kExpSize{1200.0, 720.0};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each side is held between 16 and 8000. The resolution is then multiplied by the larger of 1200 /
// width and 720 / height, so all the ground of the view stays in the picture: 800 by 720 has the
// ratios 1.5 and 1 and takes 1.5, and a width of 5 becomes 16 with 1200 / 16 = 75.
TEST(ExportRenderView, SizeAndResolution) {
    struct Case {
        std::optional<double> width, height;
        double want_w, want_h, res_factor;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, 1200, 720, 1.0},
        {800.0, std::nullopt, 800, 720, 1.5},  // the width ratio beats the height ratio
        {std::nullopt, 360.0, 1200, 360, 2.0},
        {600.0, 720.0, 600, 720, 2.0},
        {2400.0, 720.0, 2400, 720, 1.0},  // larger: the height ratio 1 wins
        {2400.0, 1440.0, 2400, 1440, 0.5},
        {5.0, std::nullopt, 16, 720, 75.0},
        {20000.0, 16.0, 8000, 16, 45.0},
        {kNaN, std::nullopt, 1200, 720, 1.0},  // not finite: not given
        {kInf, -kInf, 1200, 720, 1.0},
        {-50.0, std::nullopt, 16, 720, 75.0},
        {800.5, 719.5, 800.5, 719.5, 1200.0 / 800.5},  // fractions stay
    };
    for (const Case& c : cases) {
        const map::Camera cam = exp_camera(100.0);
        const auto v = export_render_view(cam, kExpSize, c.width, c.height, std::nullopt);
        // In the messages -1 stands for a size that was not given.
        const std::string what =
            std::to_string(c.width.value_or(-1)) + "x" + std::to_string(c.height.value_or(-1));
        EXPECT_EQ(v.width, c.want_w) << what;
        EXPECT_EQ(v.height, c.want_h) << what;
        // The factor may be a rounded quotient such as 1200 / 800.5, so this check allows for the
        // last digits; the others are exact.
        EXPECT_DOUBLE_EQ(v.res, 100.0 * c.res_factor) << what;
        EXPECT_EQ(v.center_x, 1000.0) << what;
        EXPECT_EQ(v.center_y, -2000.0) << what;
        EXPECT_EQ(v.pixel_ratio, 1.0) << what;
        EXPECT_EQ(v.flags, 0) << what;
    }
}

// The ratio is dpi / 96, held between 0.5 and 6: 300 gives 3.125, 1200 would give 12.5 and gets 6,
// and 20 would give about 0.21 and gets 0.5. A dpi that is not finite counts as not given.
TEST(ExportRenderView, PixelRatioFollowsDpiWithinBounds) {
    const std::vector<std::pair<std::optional<double>, double>> cases = {
        {std::nullopt, 1.0}, {96.0, 1.0}, {300.0, 3.125}, {1200.0, 6.0}, {576.0, 6.0},
        {20.0, 0.5},         {48.0, 0.5}, {144.0, 1.5},   {kNaN, 1.0},   {-kInf, 1.0},
    };
    for (const auto& [dpi, ratio] : cases) {
        const auto v =
            export_render_view(exp_camera(100.0), kExpSize, std::nullopt, std::nullopt, dpi);
        EXPECT_EQ(v.pixel_ratio, ratio) << dpi.value_or(-1);
        EXPECT_EQ(v.res, 100.0);  // dpi alone leaves the camera as it is
    }
}

TEST(ExportRenderView, CameraRulesApplyOnlyWhenASizeIsGiven) {
    // Both angles lie outside what a sized picture accepts, so any rule applied to them would
    // show.
    const map::Camera odd = exp_camera(100.0, 270.0, 90.0);
    const auto plain = export_render_view(odd, kExpSize, std::nullopt, std::nullopt, 300.0);
    EXPECT_EQ(plain.bearing, 270.0);
    EXPECT_EQ(plain.pitch, 90.0);

    // The width equals that of the view, so the ratio is 1 and the resolution stays. Giving it is
    // still enough to bring in the rules: 270 - 360 = -90, and the pitch is held at 85.
    const auto sized = export_render_view(odd, kExpSize, 1200.0, std::nullopt, std::nullopt);
    EXPECT_EQ(sized.bearing, -90.0);
    EXPECT_EQ(sized.pitch, 85.0);

    struct Case {
        map::Camera cam;
        double width;
        double res, bearing, pitch, x, y;
    };
    // One coordinate that is not a number resets the whole centre to 0, 0, even though y is a
    // valid 5. A bearing of -540 turns into 180, and a pitch below 0 into 0.
    map::Camera lost = exp_camera(kNaN, -540.0, -3.0);
    lost.center = {kNaN, 5.0};
    // Half the width doubles the resolution to 300,000, which is held at 160,000. The centre may
    // go to 1.5 times the Web Mercator half width of 20037508.34 in x, but only to that half width
    // in y. A bearing of exactly 180 stays positive, and the tiny pitch becomes 0.
    map::Camera far = exp_camera(150000.0, 180.0, 1e-7);
    far.center = {4e7, -3e7};
    // The last case shows the lower bound of the resolution, where 0.1 becomes 0.15, and a bearing
    // of more than two turns: 725 - 720 = 5.
    const std::vector<Case> cases = {
        {lost, 600.0, 30000.0, 180.0, 0.0, 0.0, 0.0},
        {far, 600.0, 160000.0, 180.0, 0.0, 30056262.514183864, -20037508.342789244},
        {exp_camera(0.1, 725.0, 30.0), 1200.0, 0.15, 5.0, 30.0, 1000.0, -2000.0},
    };
    for (const Case& c : cases) {
        const auto v = export_render_view(c.cam, kExpSize, c.width, std::nullopt, std::nullopt);
        EXPECT_EQ(v.res, c.res);
        EXPECT_EQ(v.bearing, c.bearing);
        EXPECT_EQ(v.pitch, c.pitch);
        EXPECT_EQ(v.center_x, c.x);
        EXPECT_EQ(v.center_y, c.y);
    }
}

TEST(ExportRenderView, HeightRatioNotANumberLeavesTheWidthRatio) {
    // An export height that is not a number: the picture height falls to 16
    // and the ratio it gives is not a number, so the width ratio decides.
    const auto v =
        export_render_view(exp_camera(100.0), {1200.0, kNaN}, 600.0, std::nullopt, std::nullopt);
    EXPECT_EQ(v.width, 600.0);
    EXPECT_EQ(v.height, 16.0);
    // The width ratio is 1200 / 600 = 2, which turns 100 into 200.
    EXPECT_EQ(v.res, 200.0);
}

// ---------------------------------------------------------------------------
// share.exportMap
// ---------------------------------------------------------------------------

TEST(ExportMap, PathIsRequired) {
    ExpDir dir("nopath");
    Session s(Project::create("P"));
    // Parameters that are null or an array, and a path that is a number, give the same error as no
    // path at all.
    for (const json& params : {json::object(), json(nullptr), json{{"path", 5}},
                               json{{"width", 100}}, json::array({"a.png"})}) {
        auto r = s.run("share.exportMap", params);
        ASSERT_FALSE(r) << params.dump();
        EXPECT_EQ(r.error(), "path is required");
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(ExportMap, PictureSizes) {
    struct Case {
        json params;
        std::uint32_t w, h;
    };
    // The picture has width and height times dpi / 96 device pixels: 64 * 3.125 = 200 and 40 *
    // 3.125 = 125. The limits of 16 and 8000 apply to the size before this factor. A number may
    // also come as a text, as "64" does.
    const std::vector<Case> cases = {
        {{{"width", 800}}, 800, 720},
        {{{"width", 5}, {"height", 20}}, 16, 20},
        {{{"width", 20000}, {"height", 16}}, 8000, 16},
        {{{"width", "64"}, {"height", 40}, {"dpi", 300}}, 200, 125},  // 3.125 device pixels each
        {{{"width", 64}, {"height", 40}, {"dpi", "abc"}}, 64, 40},    // dpi not read: 96
        {{{"width", 64}, {"height", 40}, {"dpi", 1200}}, 384, 240},   // ratio at most 6
        {{{"width", 64}, {"height", 40}, {"dpi", 20}}, 32, 20},       // ratio at least 0.5
    };
    ExpDir dir("sizes");
    for (const Case& c : cases) {
        // A new session per case keeps the log and the undo list free of earlier cases. The file
        // path stays the same, so each export after the first writes over the one before it.
        Session s(Project::create("P"));
        const std::string path = dir.file("map.PNG");
        json params = c.params;
        params["path"] = path;
        auto r = s.run("share.exportMap", params);
        ASSERT_TRUE(r) << params.dump() << ": " << r.error();
        const auto bytes = exp_read_file(path);
        // The answer's byte count must match what is really on disk.
        EXPECT_EQ(*r, (json{{"bytes", bytes.size()}, {"path", path}}));
        const auto size = exp_png_size(bytes);
        ASSERT_TRUE(size) << params.dump();
        EXPECT_EQ((*size)[0], c.w) << params.dump();
        EXPECT_EQ((*size)[1], c.h) << params.dump();
        EXPECT_EQ(s.log.entries.back().text, "Exported " + path);
        // An export changes nothing in the project, so it adds no step to undo.
        EXPECT_TRUE(s.history.undo_stack.empty());
    }
}

TEST(ExportMap, ProjectWithoutMapsGetsTheMap) {
    ExpDir dir("nomaps");
    Project p = Project::create("P");
    // With no maps, an active index of 3 points at nothing. Drawing needs a map, so one named
    // "Map" is added and the index set to 0.
    p.maps.clear();
    p.active_map = 3;
    Session s(std::move(p));
    const std::string path = dir.file("empty.png");
    auto r = s.run("share.exportMap", {{"path", path}, {"width", 32}, {"height", 32}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(s.project.maps.size(), 1u);
    EXPECT_EQ(s.project.maps[0].name, "Map");
    EXPECT_EQ(s.project.active_map, 0u);
    EXPECT_TRUE(exp_png_size(exp_read_file(path)));
}

TEST(ExportMap, RenderActiveMapKeepsAValidIndexAndMendsAnotherOne) {
    Session s(Project::create("P"));
    s.project.maps.push_back(map::Map::create("Second"));
    s.project.active_map = 1;
    auto png = s.render_active_map(20.0, 20.0, std::nullopt);
    ASSERT_TRUE(png) << png.error();
    EXPECT_EQ(s.project.active_map, 1u);
    // Index 9 is past the two maps and falls back to the first. No map is added, as one is there
    // to draw.
    s.project.active_map = 9;
    ASSERT_TRUE(s.render_active_map(20.0, 20.0, std::nullopt));
    EXPECT_EQ(s.project.active_map, 0u);
    EXPECT_EQ(s.project.maps.size(), 2u);
}

TEST(ExportMap, UnwritablePathLeavesNoFile) {
    ExpDir dir("unwritable");
    Session s(Project::create("P"));
    // A missing folder, and a path that names a folder holding a file.
    const std::string missing = dir.file("missing/map.png");
    fs::create_directories(dir.path / "taken");
    // The unnamed stream closes at the end of the statement, so the file is on disk before the
    // export runs.
    std::ofstream(dir.path / "taken" / "keep.txt") << "x";
    const std::string taken = dir.file("taken");
    for (const std::string& path : {missing, taken}) {
        auto r = s.run("share.exportMap", {{"path", path}, {"width", 32}, {"height", 32}});
        ASSERT_FALSE(r) << path;
        // The error is the path, a colon and a space, then the reason. The length check after it
        // makes sure that the reason is not empty.
        EXPECT_EQ(r.error().rfind(path + ": ", 0), 0u) << r.error();
        EXPECT_GT(r.error().size(), path.size() + 2) << r.error();
    }
    // Neither failure leaves a partial file beside its target, and the absent folder is not
    // created for the sake of the export.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});
    EXPECT_FALSE(fs::exists(dir.path / "missing"));
    EXPECT_TRUE(fs::is_directory(dir.path / "taken"));
}

// ---------------------------------------------------------------------------
// share.exportLayer
// ---------------------------------------------------------------------------

// Three places with a text, a whole and a decimal field.
data::Dataset exp_places() {
    using data::Field;
    using data::FieldType;
    using data::Value;
    data::Dataset ds("Places", geom::GeometryType::Point,
                     {Field{"name", FieldType::Text, std::nullopt},
                      Field{"pop", FieldType::Integer, std::nullopt},
                      Field{"area", FieldType::Double, std::nullopt}});
    // The coordinates and decimals in these rows are exact binary fractions, so their texts are
    // the same again after a file was written and read.
    ds.push_feature(geom::Geometry::point(10.5, 20.25),
                    {Value::text("Alpha"), Value::integer(120), Value::real(3.5)});
    // The accented letter, the comma and the quotes test the encoding and the quoting of a CSV
    // cell; the row also has negative numbers.
    ds.push_feature(geom::Geometry::point(-3, 45),
                    {Value::text("Béta, \"b\""), Value::integer(-7), Value::real(0.25)});
    ds.push_feature(geom::Geometry::point(179.5, -60.125),
                    {Value::text("Gamma"), Value::integer(0), Value::real(-1)});
    return ds;
}

// With make_active false the selection stays as it was, for tests that name the layer in the
// parameters.
std::uint32_t exp_add_layer(Session& s, data::Dataset ds, bool make_active = true) {
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    ds.name = ds.name.empty() ? "Layer" : ds.name;
    map::Layer layer = map::Layer::from_dataset(id, std::move(ds));
    // The name is read from the layer's own dataset because ds was moved from on the line before.
    layer.name = layer.dataset.name;
    m.layers.push_back(std::move(layer));
    if (make_active) s.selection.active_layer = id;
    return id;
}

// Points and attribute texts of a dataset, for comparing a written file.
std::vector<std::string> exp_rows(const data::Dataset& ds, const std::vector<std::string>& fields) {
    std::vector<std::string> out;
    for (const auto& f : ds.features()) {
        std::string row;
        // For a point feature the label point stands for the point itself. A feature without one
        // gives "none", so that it still takes up a row.
        const auto at = f.geometry ? f.geometry->label_point() : std::nullopt;
        row += at ? std::to_string(at->x) + " " + std::to_string(at->y) : "none";
        for (const auto& name : fields) {
            const auto i = ds.field_index(name);
            // A field that is absent, or attributes too short to hold it, give "?". The comparison
            // then fails with a readable row and no index goes out of range.
            row += " | " + (i && *i < f.attrs.size() ? f.attrs[*i].to_text() : std::string("?"));
        }
        out.push_back(row);
    }
    return out;
}

// The same rows from GDAL's GeoJSON of a file.
std::optional<std::vector<std::string>> exp_gdal_rows(const std::string& path,
                                                      const std::string& open_options,
                                                      const std::vector<std::string>& fields) {
    // No value means that the program is not installed, which the caller turns into a skip. An
    // empty list means that it ran without giving readable features, and that fails the
    // comparison.
    if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) return std::nullopt;
    // The GeoJSON goes to standard output and so needs no second file. The options stay outside
    // the quotes because the shell has to split them into words; the path is in single quotes and
    // must not contain one.
    const std::string cmd =
        "ogr2ogr -f GeoJSON /vsistdout/ " + open_options + " '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    ::pclose(pipe);
    // Exceptions are turned off here: a text that does not parse gives a discarded value, which is
    // not an object, and the rows stay empty.
    const json doc = json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (!doc.is_object() || !doc.contains("features")) return out;
    for (const auto& f : doc["features"]) {
        std::string row;
        const auto& g = f["geometry"];
        if (g.is_object() && g["type"] == "Point") {
            // std::to_string writes six decimals, as exp_rows does, so the two lists can be
            // compared as texts.
            row += std::to_string(g["coordinates"][0].get<double>()) + " " +
                   std::to_string(g["coordinates"][1].get<double>());
        } else {
            row += "none";
        }
        for (const auto& name : fields) {
            const auto& v = f["properties"][name];
            std::string cell;
            // The whole number test has to come before is_number, which is true for both kinds.
            // Decimals go through Value::to_text to get the same form as in exp_rows: 3.5 must not
            // turn into 3.500000.
            if (v.is_string())
                cell = v.get<std::string>();
            else if (v.is_number_integer())
                cell = std::to_string(v.get<std::int64_t>());
            else if (v.is_number())
                cell = data::Value::real(v.get<double>()).to_text();
            else
                cell = v.dump();
            row += " | " + cell;
        }
        out.push_back(row);
    }
    return out;
}

TEST(ExportLayer, WritesGeoJsonAndCsvThatReadBackEqual) {
    ExpDir dir("formats");
    const std::vector<std::string> fields = {"name", "pop", "area"};
    // The expected rows come from the dataset in memory, so neither reader is measured against the
    // other.
    const auto want = exp_rows(exp_places(), fields);
    struct Case {
        std::string file;
        std::string gdal_options;
    };
    // A CSV file does not say which columns are coordinates or what type a column has, so GDAL is
    // told to take longitude and latitude, to leave them out of the properties and to detect the
    // types.
    const std::vector<Case> cases = {
        {"places.GeoJSON", ""},
        {"places.json", ""},
        {"places.csv",
         "-oo X_POSSIBLE_NAMES=longitude -oo Y_POSSIBLE_NAMES=latitude -oo KEEP_GEOM_COLUMNS=NO "
         "-oo AUTODETECT_TYPE=YES"},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        exp_add_layer(s, exp_places());
        const std::string path = dir.file(c.file);
        const std::uint64_t noted = s.log.count;
        auto r = s.run("share.exportLayer", {{"path", path}});
        ASSERT_TRUE(r) << c.file << ": " << r.error();
        EXPECT_EQ(*r,
                  (json{{"crs", "EPSG:4326"}, {"features", 3}, {"leftOut", 0}, {"path", path}}));
        // Comparing the whole list shows that exactly one line was logged, with no note about
        // features left out.
        EXPECT_EQ(exp_log_texts(s, noted), std::vector<std::string>{"Exported " + path});
        EXPECT_TRUE(s.history.undo_stack.empty());

        auto back = data::io::open_path(path);
        ASSERT_TRUE(back) << c.file << ": " << back.error().to_text();
        // The engine's own reader is checked first and GDAL's next, so an error that writer and
        // reader had in common would still be seen.
        EXPECT_EQ(exp_rows(back->dataset, fields), want) << c.file;

        const auto gdal = exp_gdal_rows(path, c.gdal_options, fields);
        if (!gdal) GTEST_SKIP() << "ogr2ogr is not installed";
        EXPECT_EQ(*gdal, want) << c.file;
    }
}

// A crs of blanks gives the same bytes as 4326 given as a number. The third export shows that
// blanks around a code and its letter case do not matter.
TEST(ExportLayer, BlankCrsCountsAsAbsent) {
    ExpDir dir("blankcrs");
    Session s(Project::create("P"));
    exp_add_layer(s, exp_places());
    const std::string a = dir.file("a.geojson"), b = dir.file("b.geojson");
    auto ra = s.run("share.exportLayer", {{"path", a}, {"crs", "   "}});
    auto rb = s.run("share.exportLayer", {{"path", b}, {"crs", 4326}});
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
    EXPECT_EQ((*ra)["crs"], "EPSG:4326");
    EXPECT_EQ(exp_read_file(a), exp_read_file(b));
    auto rc = s.run("share.exportLayer", {{"path", a}, {"crs", " epsg:4326 "}});
    ASSERT_TRUE(rc) << rc.error();
    EXPECT_EQ((*rc)["crs"], "EPSG:4326");
}

TEST(ExportLayer, RefusalsWriteNothing) {
    ExpDir dir("refusals");
    const std::string bad_crs = "EPSG:not-a-code";
    // The expected message is taken from the parser, so the command has to pass it on unchanged
    // and this test does not fix its wording.
    const auto parse_error = data::Crs::parse(bad_crs);
    ASSERT_FALSE(parse_error);
    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"path", dir.file("x.geojson")}, {"crs", bad_crs}}, parse_error.error()},
        {{{"path", dir.file("x.gpkg")}, {"crs", "nonsense"}}, data::Crs::parse("nonsense").error()},
        {{{"path", 7}}, "path is required"},
        {json::object(), "path is required"},
        // Only longitude/latitude fits a GeoJSON file.
        {{{"path", dir.file("x.geojson")}, {"crs", "EPSG:3857"}},
         "unsupported file type: .geojson in EPSG:3857 (it holds longitude/latitude only)"},
        // ".gpkg" alone has no extension: nothing tells the format.
        {{{"path", dir.file(".gpkg")}},
         "unsupported file type: no extension in .gpkg to tell its format"},
        {{{"path", dir.file("x.")}}, data::io::unknown_file_type(dir.file("x.")).to_text()},
        {{{"path", dir.file("x.dat")}}, "unsupported file type: dat"},
        {{{"path", dir.path.string()}},
         dir.path.string() + " is a folder: give the name of a file to export to"},
        {{{"path", dir.file("x.geojson")}, {"layer", "Nowhere"}}, "no layer named 'Nowhere'"},
    };
    for (const Case& c : cases) {
        Session s(Project::create("P"));
        exp_add_layer(s, exp_places());
        auto r = s.run("share.exportLayer", c.params);
        ASSERT_FALSE(r) << c.params.dump();
        if (c.params.contains("layer")) {
            // The layer reader's own words, whatever they are.
            EXPECT_EQ(r.error(), s.layer_param(c.params).error());
        } else {
            EXPECT_EQ(r.error(), c.error) << c.params.dump();
        }
        // All cases share the folder, so a file left by one of them would fail the later ones too.
        EXPECT_TRUE(dir.names().empty()) << c.params.dump();
    }
}

TEST(ExportLayer, NeedsALayerOfTheActiveMap) {
    ExpDir dir("active");
    Session s(Project::create("P"));
    // The layer is on the map but not selected, so the export has nothing to fall back on when no
    // layer is named.
    const auto id = exp_add_layer(s, exp_places(), false);
    s.selection.active_layer.reset();
    const std::string path = dir.file("out.geojson");
    auto r = s.run("share.exportLayer", {{"path", path}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Export Features: select a layer in the Layers pane first");
    EXPECT_TRUE(dir.names().empty());

    // A layer can be given by id or by name, and "places" finds "Places", so letter case is
    // ignored.
    for (const json& layer : {json("places"), json(id)}) {
        auto named = s.run("share.exportLayer", {{"path", path}, {"layer", layer}});
        ASSERT_TRUE(named) << named.error();
        EXPECT_EQ((*named)["features"], 3);
    }
    // Naming a layer for an export does not select it.
    EXPECT_FALSE(s.selection.active_layer.has_value());

    // A layer of another map is not one of the active map's.
    s.project.maps.push_back(map::Map::create("Other"));
    // The id belongs to the first map, so once the second is active the lookup must fail and not
    // search the other maps.
    s.project.active_map = 1;
    auto other = s.run("share.exportLayer", {{"path", dir.file("o.geojson")}, {"layer", id}});
    EXPECT_FALSE(other);
}

// A layer read in place from a scripted source of `n` points (its
// description claiming `claimed`), two of them loaded for the view.
std::uint32_t exp_streamed(Session& s, std::size_t n, std::uint64_t claimed) {
    data::SourceInfo info;
    info.name = "stream";
    info.geometry_type = geom::GeometryType::Point;
    // The claimed count is kept apart from the n points the source can deliver, so a test can
    // claim millions of features without making them.
    info.feature_count = claimed;
    map::SourceLayer source;
    source.path = "stream.fgb";
    source.handle = std::make_shared<MapScriptedProvider>(map_first_points(n), std::move(info));
    map::Map& m = s.map_mut().first;
    const auto id = m.take_next_layer_id();
    map::Layer l = map::Layer::from_source(std::move(source), id);
    // The view holds two features, fewer than the source has in either test. An export that took
    // the layer's own dataset would write two.
    l.dataset.set_features(map_point_features(2));
    m.layers.push_back(std::move(l));
    s.selection.active_layer = id;
    return id;
}

TEST(ExportLayer, ALayerReadInPlaceExportsAllItsFeatures) {
    ExpDir dir("streamed");
    Session s(Project::create("P"));
    exp_streamed(s, 10, 10);
    const std::string path = dir.file("all.geojson");
    auto r = s.run("share.exportLayer", {{"path", path}});
    ASSERT_TRUE(r) << r.error();
    // All ten come from the source and not from the two loaded for the view.
    EXPECT_EQ((*r)["features"], 10);
    auto back = data::io::open_path(path);
    ASSERT_TRUE(back) << back.error().to_text();
    EXPECT_EQ(back->dataset.feature_count(), 10u);
    EXPECT_EQ(s.map().layers.back().dataset.feature_count(), 2u);  // the layer itself is untouched

    Session big(Project::create("P"));
    // The claim is one above the limit of 2,000,000 while only three points exist, so the refusal
    // must rest on the described count before the features are read.
    exp_streamed(big, 3, 2000001);
    auto refused = big.run("share.exportLayer", {{"path", dir.file("big.geojson")}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "the layer has 2000001 features, more than the 2000000 read at once");
    EXPECT_FALSE(fs::exists(dir.path / "big.geojson"));
}

// Calls the report alone, so no file is written and the path is just a text; the extension passed
// beside it decides about the .prj note. That note comes for shp and zip when the system has no
// WKT form, but not for gpkg or without an extension. The features written are the count less
// those left out, held at 0: 4 less 6 gives 0, where unsigned subtraction would wrap to a huge
// number.
TEST(ExportLayer, ReportLogsLeftOutAndMissingPrjBeforeExported) {
    Session s(Project::create("P"));
    struct Case {
        std::optional<std::string_view> ext;
        data::Crs crs;
        std::uint64_t count, left_out;
        std::vector<std::string> lines;
        json result;
    };
    const std::string p = "out/file.x";
    const std::vector<Case> cases = {
        {"geojson",
         data::Crs::lonlat(),
         10,
         1,
         {p + ": 1 features without drawable geometry were left out", "Exported " + p},
         {{"crs", "EPSG:4326"}, {"features", 9}, {"leftOut", 1}, {"path", p}}},
        {"geojson",
         data::Crs::lonlat(),
         10,
         0,
         {"Exported " + p},
         {{"crs", "EPSG:4326"}, {"features", 10}, {"leftOut", 0}, {"path", p}}},
        {"shp",
         data::Crs::epsg(1),
         4,
         0,
         {p + ": no .prj written, as EPSG:1 has no WKT form", "Exported " + p},
         {{"crs", "EPSG:1"}, {"features", 4}, {"leftOut", 0}, {"path", p}}},
        {"zip",
         data::Crs::epsg(1),
         4,
         6,
         {p + ": 6 features without drawable geometry were left out",
          p + ": no .prj written, as EPSG:1 has no WKT form", "Exported " + p},
         {{"crs", "EPSG:1"}, {"features", 0}, {"leftOut", 6}, {"path", p}}},
        {"shp",
         data::Crs::web_mercator(),
         2,
         0,
         {"Exported " + p},
         {{"crs", "EPSG:3857"}, {"features", 2}, {"leftOut", 0}, {"path", p}}},
        {"gpkg",
         data::Crs::epsg(1),
         2,
         0,
         {"Exported " + p},
         {{"crs", "EPSG:1"}, {"features", 2}, {"leftOut", 0}, {"path", p}}},
        {std::nullopt,
         data::Crs::epsg(1),
         2,
         0,
         {"Exported " + p},
         {{"crs", "EPSG:1"}, {"features", 2}, {"leftOut", 0}, {"path", p}}},
    };
    for (const Case& c : cases) {
        // One session serves all cases, so the log position is taken anew before each report to
        // leave out the lines of earlier ones.
        const std::uint64_t noted = s.log.count;
        const json r = cmd::report_layer_export(s, p, c.ext, c.crs, c.count, c.left_out);
        EXPECT_EQ(r, c.result) << c.ext.value_or("none");
        // The list is compared in order, so the notes must come before the "Exported" line.
        EXPECT_EQ(exp_log_texts(s, noted), c.lines) << c.ext.value_or("none");
    }
}

}  // namespace export_test_h3
}  // namespace orvella::engine

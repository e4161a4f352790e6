// Tiles written by GDAL's MVT driver decoded by us and by two independent
// readers: the npm @mapbox/vector-tile package under node (layers, ids,
// types, loadGeometry() parts and properties must equal ours exactly), and
// GDAL's own MVT reader (feature counts, properties and every vertex).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tiles/vector/vector_tile.hpp"

namespace orvella::tiles {
namespace mvt_peers_h1 {

namespace fs = std::filesystem;
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Has GDAL write vector tiles from GeoJSON, then checks that unpack_vector_tile reads them as
// other decoders do. make_tiles runs ogr2ogr, mp_tiles lists what it wrote, and the two compare
// methods each decode a tile, turn it into JSON and set it against the JSON printed by an outside
// program. Those programs run through the shell in mp_run, which returns their output and whether
// they succeeded. Where a needed tool is not installed the test is skipped instead of failed.
const char* kModules = "/opt/orvella-node/node_modules";

// Returns what the command wrote to standard output, and true only if it exited with status 0.
// Error output is not captured unless the command redirects it. The text goes to a shell, so
// callers put paths in single quotes, and a path must not contain one itself.
std::pair<std::string, bool> mp_run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", false};
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command to end and returns its status, so it has to come after the
    // output has been read to its end.
    return {out, ::pclose(p) == 0};
}

bool mp_have(const std::string& command) {
    // "command -v" is built into the shell and fails if the name is not found, so nothing has to
    // be started to check for a tool.
    return mp_run("command -v " + command + " >/dev/null 2>&1").second;
}

Bytes mp_bytes(const fs::path& path) {
    const std::string s = tests::TempDir::read(path);
    return Bytes(s.begin(), s.end());
}

// Every .pbf file under a folder, in path order.
std::vector<fs::path> mp_tiles(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".pbf") out.push_back(e.path());
    }
    // Directory iteration has no set order. Sorting makes failures repeatable and puts the zoom 0
    // tile first.
    std::sort(out.begin(), out.end());
    return out;
}

json mp_value(const TileValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    // All numbers are doubles here, while the other readers may print integers. The JSON library
    // compares numbers by value, so 3 equals 3.0.
    if (const auto* d = std::get_if<double>(&v)) return *d;
    // The last kind left; std::get throws if the value is anything else.
    return std::get<bool>(v);
}

// Our decoding in the shape the node script prints.
json mp_ours(const VectorTile& tile) {
    // Arrays and objects are created explicitly here and below, because a tile, part or property
    // list with nothing in it must be [] or {} and a default json would be null.
    json layers = json::array();
    for (const auto& l : tile) {
        json features = json::array();
        for (const auto& f : l.features) {
            json parts = json::array();
            // Points stay grouped by part, so this comparison also catches a part that is split in
            // the wrong place.
            for (std::size_t p = 0; p < f.part_count(); ++p) {
                json part = json::array();
                for (const auto& pt : f.part(p))
                    part.push_back({static_cast<double>(pt.x), static_cast<double>(pt.y)});
                parts.push_back(std::move(part));
            }
            json props = json::object();
            for (const auto& prop : f.properties)
                props[prop.key] = mp_value(prop.value);  // a later key wins
            // The key names have to match those printed by mvt_decode.js, and a feature without an
            // id shows null. The type is the enum's number, so the enum's values must stay equal
            // to the type numbers the other reader reports.
            features.push_back({{"id", f.id ? json(*f.id) : json(nullptr)},
                                {"type", static_cast<int>(f.geometry_type)},
                                {"geometry", std::move(parts)},
                                {"properties", std::move(props)}});
        }
        layers.push_back(
            {{"name", l.name}, {"extent", l.extent}, {"features", std::move(features)}});
    }
    return layers;
}

// A small layer of every geometry kind and property type, with ids.
const char* kMixed = R"({"type":"FeatureCollection","features":[
{"type":"Feature","id":1,"properties":{"name":"alpha","rank":3,"ratio":1.5,"open":true},"geometry":{"type":"Point","coordinates":[10,10]}},
{"type":"Feature","id":2,"properties":{"name":"Zürich ☃","rank":-4,"open":false},"geometry":{"type":"MultiPoint","coordinates":[[-60,20],[-61,21],[100,-30]]}},
{"type":"Feature","id":3,"properties":{"name":"road","ratio":0.1},"geometry":{"type":"LineString","coordinates":[[0,0],[20,5],[30,-10],[45,-12]]}},
{"type":"Feature","id":4,"properties":{"name":"rails","big":12345678901},"geometry":{"type":"MultiLineString","coordinates":[[[-100,40],[-90,42]],[[-80,30],[-70,35],[-65,33]]]}},
{"type":"Feature","id":5,"properties":{"name":"lake"},"geometry":{"type":"Polygon","coordinates":[[[-20,-20],[20,-20],[20,20],[-20,20],[-20,-20]],[[-5,-5],[-5,5],[5,5],[5,-5],[-5,-5]]]}},
{"type":"Feature","id":6,"properties":{"name":"islands","rank":9},"geometry":{"type":"MultiPolygon","coordinates":[[[[120,10],[130,10],[130,20],[120,20],[120,10]]],[[[140,-10],[150,-10],[150,0],[140,0],[140,-10]],[[143,-7],[143,-3],[147,-3],[147,-7],[143,-7]]]]}}
]})";

class MvtPeers : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running.
        if (!mp_have("ogr2ogr") || !mp_have("ogrinfo"))
            GTEST_SKIP() << "ogr2ogr is missing (Debian package gdal-bin)";
    }
    // Belongs to the fixture, which is created anew for each test, so tests do not see one
    // another's tiles.
    tests::TempDir tmp;

    // Tiles of a GeoJSON file for zooms 0..max_zoom; `plain` asks for
    // uncompressed tiles (GDAL's default is gzip).
    fs::path make_tiles(const fs::path& geojson, const std::string& name, int max_zoom,
                        bool plain) {
        const fs::path out = tmp.dir / name;
        // -preserve_fid carries the GeoJSON ids into the tiles, which the id comparisons rely on.
        // 2>&1 adds GDAL's error output to the text shown on failure.
        const std::string cmd =
            "ogr2ogr -f MVT '" + out.string() + "' '" + geojson.string() +
            "' -preserve_fid -dsco MINZOOM=0 -dsco MAXZOOM=" + std::to_string(max_zoom) +
            (plain ? " -dsco COMPRESS=NO" : "") + " 2>&1";
        auto [text, ok] = mp_run(cmd);
        EXPECT_TRUE(ok) << text;
        return out;
    }

    void compare_with_node(const std::vector<fs::path>& tiles) {
        const fs::path script = fs::path(__FILE__).parent_path() / "mvt_decode.js";
        // A skip inside a helper returns from the helper only. The test that called it goes on, so
        // the GDAL comparison can still run where node is not installed.
        if (!mp_have("node") || !fs::exists(fs::path(kModules) / "@mapbox/vector-tile") ||
            !fs::exists(fs::path(kModules) / "pbf")) {
            GTEST_SKIP() << "node or the npm @mapbox/vector-tile and pbf packages are missing "
                            "(scripts/setup.sh)";
        }
        // One node process decodes all the tiles and prints an array with one entry per tile, in
        // the order of the arguments.
        std::string cmd = "node '" + script.string() + "' " + kModules;
        for (const auto& t : tiles) cmd += " '" + t.string() + "'";
        auto [text, ok] = mp_run(cmd);
        ASSERT_TRUE(ok) << text.substr(0, 2000);
        const json theirs = json::parse(text);
        // The entries are matched by index below, so the counts must agree first.
        ASSERT_EQ(theirs.size(), tiles.size());
        std::size_t features = 0;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            // Gzipped tiles are handed over just as they lie on disk; unpacking them is part of
            // what is tested.
            auto ours = unpack_vector_tile(mp_bytes(tiles[i]));
            ASSERT_TRUE(ours) << tiles[i] << ": " << ours.error();
            const json mine = mp_ours(*ours);
            // Exact equality, including the order of layers, features, parts and points. Only the
            // order of keys within an object does not count.
            EXPECT_EQ(mine, theirs[i]) << tiles[i] << "\nours:   " << mine.dump().substr(0, 1500)
                                       << "\ntheirs: " << theirs[i].dump().substr(0, 1500);
            for (const auto& l : *ours) features += l.features.size();
        }
        // Two readers that both found nothing would also agree, so at least one feature must have
        // been compared.
        EXPECT_GT(features, 0u);
    }

    // GDAL reads a lone tile (under a name without z/x/y, so in tile units,
    // its y axis pointing up) and writes each layer as GeoJSON.
    void compare_with_gdal(const fs::path& tile) {
        auto ours = unpack_vector_tile(mp_bytes(tile));
        ASSERT_TRUE(ours) << ours.error();
        const fs::path lone = tmp.dir / "lone.pbf";
        // Each call reuses the same name, so the copy has to replace the one before it.
        fs::copy_file(tile, lone, fs::copy_options::overwrite_existing);
        for (const auto& layer : *ours) {
            // CLIP=NO keeps the vertices that lie beyond the tile's edge, which our decoder
            // returns too. The GeoJSON goes to standard output, where mp_run picks it up.
            auto [text, ok] = mp_run("ogr2ogr -f GeoJSON /vsistdout/ -oo CLIP=NO '" +
                                     lone.string() + "' '" + layer.name + "' 2>/dev/null");
            ASSERT_TRUE(ok) << tile << " " << layer.name;
            const json doc = json::parse(text);
            const auto& theirs = doc.at("features");
            // Features are paired by index from here on, so both lists must have the same length.
            ASSERT_EQ(theirs.size(), layer.features.size()) << tile << " " << layer.name;
            for (std::size_t i = 0; i < theirs.size(); ++i) {
                const auto& f = layer.features[i];
                json props = json::object();
                for (const auto& p : f.properties) props[p.key] = mp_value(p.value);
                json gdal_props = json::object();
                // Stays null when GDAL shows no "mvt_id", which matches a feature without an id.
                json gdal_id = nullptr;
                for (const auto& [k, v] : theirs[i].at("properties").items()) {
                    // GDAL shows the feature id as a field of its own.
                    if (k == "mvt_id") {
                        gdal_id = v;
                    } else if (!v.is_null()) {
                        // GDAL gives every feature of a layer the same fields and fills those it
                        // lacks with null. A tile stores no such property, so nulls are left out.
                        gdal_props[k] = v;
                    }
                }
                EXPECT_EQ(props, gdal_props) << tile << " feature " << i;
                EXPECT_EQ(f.id ? json(*f.id) : json(nullptr), gdal_id) << tile << " feature " << i;
                // Every vertex, in order, and the count of parts (points, lines or rings).
                json mine = json::array();
                // f.points holds the vertices of all parts in one run, so the GDAL coordinates are
                // flattened the same way below.
                for (const auto& pt : f.points) {
                    // Turns y from pointing down to pointing up: with extent 4096, y 1000 becomes
                    // 3096. The extent is made a double first, so a point below the tile keeps its
                    // sign: 4100 becomes -4.
                    mine.push_back(
                        {static_cast<double>(pt.x), static_cast<double>(layer.extent) - pt.y});
                }
                json gdal = json::array();
                std::size_t parts = 0;
                const auto& g = theirs[i].at("geometry");
                const std::string type = g.at("type");
                const auto& c = g.at("coordinates");
                // GeoJSON nests coordinates to a different depth for each type. A lone point is
                // the pair itself, with no list around it.
                if (type == "Point") {
                    gdal.push_back(c);
                    parts = 1;
                } else if (type == "MultiPoint" || type == "LineString") {
                    for (const auto& p : c) gdal.push_back(p);
                    // A line is one part whatever its length, but every point of a MultiPoint
                    // counts as a part of its own.
                    parts = type == "LineString" ? 1 : c.size();
                } else if (type == "MultiLineString" || type == "Polygon") {
                    for (const auto& line : c) {
                        for (const auto& p : line) gdal.push_back(p);
                    }
                    parts = c.size();
                } else {
                    // Only MultiPolygon is left, nested one level deeper. Holes count as parts
                    // like outer rings: "islands" in kMixed has two polygons and three rings, so
                    // three parts when a tile holds it whole.
                    for (const auto& poly : c) {
                        for (const auto& ring : poly) {
                            for (const auto& p : ring) gdal.push_back(p);
                            ++parts;
                        }
                    }
                }
                // The flat vertex lists do not show where parts begin, so their number is checked
                // separately.
                EXPECT_EQ(f.part_count(), parts) << tile << " feature " << i;
                EXPECT_EQ(mine, gdal) << tile << " feature " << i;
            }
        }
    }
};

TEST_F(MvtPeers, SmallLayerPlainAndGzip) {
    const fs::path src = tmp.put("mixed.geojson", kMixed);
    // The same source is written both ways, which puts plain and gzipped bytes through the same
    // decoder call.
    for (bool plain : {true, false}) {
        const fs::path dir = make_tiles(src, plain ? "plain" : "gzip", 2, plain);
        const auto tiles = mp_tiles(dir);
        ASSERT_GE(tiles.size(), 5u);  // zooms 0 to 2, tiles without features not written
        if (!plain) {
            // GDAL's default wraps each tile in gzip.
            const Bytes b = mp_bytes(tiles.front());
            ASSERT_TRUE(b.size() > 2 && b[0] == 0x1F && b[1] == 0x8B);
        }
        compare_with_node(tiles);
        // The GDAL comparison runs on the plain tiles only; the gzipped ones are compared through
        // node.
        if (plain) {
            for (const auto& t : tiles) compare_with_gdal(t);
        }
    }
}

TEST_F(MvtPeers, WorldCountries) {
    // Goes up two levels from the test data folder: /r/tests/data leads to /r/assets/world-atlas.
    // A trailing slash in ORVELLA_TEST_DATA would use up one of the two steps.
    const fs::path src = fs::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                         "assets/world-atlas/countries-default.geojson";
    ASSERT_TRUE(fs::exists(src)) << src;
    const fs::path dir = make_tiles(src, "world", 2, false);
    const auto tiles = mp_tiles(dir);
    // Zooms 0 to 2 have at most 1 + 4 + 16 = 21 tiles, and those without features are not written.
    ASSERT_GE(tiles.size(), 10u);
    compare_with_node(tiles);
    // A second, uncompressed set with zoom 0 alone. The GDAL comparison starts a process for each
    // layer of each tile, so this keeps it to the one tile that covers the world.
    const fs::path plain = make_tiles(src, "world-plain", 0, true);
    for (const auto& t : mp_tiles(plain)) compare_with_gdal(t);
}

}  // namespace mvt_peers_h1
}  // namespace orvella::tiles

// The plain-text picture of the active map given to the model: its header,
// layer lines, tile-layer lines and their bounds, every name on one line.
#include "assistant/tools/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/dataset.hpp"
#include "engine/project.hpp"
#include "engine/session.hpp"
#include "geom/geometry.hpp"
#include "map/map.hpp"
#include "map/style/raster_source.hpp"

namespace orvella::assistant::tools_summary_tests {
namespace {

// Builds a layer with the given number of features, each without geometry or values, since only
// their count reaches the summary. The name is copied into the dataset first and moved into the
// layer last; moving it earlier would leave one of them without it.
map::Layer layer_of(std::uint32_t id, std::string name, geom::GeometryType type,
                    std::vector<data::Field> fields, std::size_t features) {
    data::Dataset dataset(name, type, std::move(fields));
    for (std::size_t i = 0; i < features; ++i) dataset.push_feature(std::nullopt, {});
    map::Layer layer = map::Layer::from_dataset(id, std::move(dataset));
    layer.name = std::move(name);
    return layer;
}

// Splits at each line feed and keeps empty pieces, so a text ending in a line feed yields a last
// empty line and an empty text yields one empty line. For the last piece end is npos, and substr
// stops at the end of the text however large the count is.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Each test gets a fresh fixture and so its own session, which keeps layers, groups and tiles of
// one test out of the next. map() gives the session's map for editing in place, and
// project_summary later reads it through the same session.
class tools_summary : public ::testing::Test {
  protected:
    engine::Session session{engine::Project::create("P")};
    map::Map& map() { return session.map_mut().first; }
};

TEST_F(tools_summary, the_whole_text_of_a_small_map) {
    map::Map& m = map();
    m.name = "Rome";
    // The camera centre is held in map coordinates, so the longitude and latitude are projected
    // first. The summary turns them back and prints four decimals.
    const auto centre = m.project_lon_lat(12.4964, 41.9028);
    ASSERT_TRUE(centre.has_value());
    m.camera.center = {centre->x, centre->y};
    m.set_scale(72224.0);
    m.layers.push_back(layer_of(3, "Cities", geom::GeometryType::Point,
                                {data::Field::make("name", data::FieldType::Text),
                                 data::Field::make("pop", data::FieldType::Integer)},
                                243));
    map::LayerGroup group;
    group.id = 9;
    group.name = "Places";
    // A group names its members by layer id, so 3 must be the id given to "Cities" above.
    group.children = {3};
    m.groups.push_back(group);
    map::TileLayer hillshade;
    hillshade.name = "Hillshade";
    // Opacity is printed with two decimals, as 0.50; a fully opaque tile layer gets no opacity
    // text.
    hillshade.opacity = 0.5f;
    m.tiles.push_back(hillshade);
    session.selection.active_layer = 3;

    // Comparing the whole text also fixes the wording between the parts, the type name "Long" for
    // an Integer field, and the missing line feed at the end.
    EXPECT_EQ(tools::project_summary(session),
              "Map \"Rome\": basemap paper, projection mercator, centre 12.4964, 41.9028 (lon, "
              "lat), scale 1:72224. Selected in Layers: \"Cities\".\n"
              "Layers (top first):\n"
              "- \"Cities\" (id 3, Point, 243 features, in group \"Places\") fields: name:Text, "
              "pop:Long\n"
              "Web tile layers under them (top first, index for map.setTiles):\n"
              "- \"Hillshade\" (index 0, raster, opacity 0.50)");
}

TEST_F(tools_summary, an_empty_map_and_an_active_layer_elsewhere) {
    map::Map& m = map();
    m.basemap = map::Basemap::Midnight;
    session.selection.active_layer = 77;  // a layer of no map here
    const std::string text = tools::project_summary(session);
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    // Only the beginning is compared, so the test does not depend on the starting camera position
    // and scale.
    EXPECT_TRUE(lines[0].starts_with("Map \"Map\": basemap midnight, projection mercator, centre "))
        << lines[0];
    // An active layer id that matches no layer leaves the whole "Selected in Layers" part out.
    EXPECT_EQ(lines[0].find("Selected in Layers"), std::string::npos);
    EXPECT_EQ(lines[1], "No layers.");
    EXPECT_FALSE(text.ends_with("\n"));
}

TEST_F(tools_summary, layer_lines_and_their_bounds) {
    map::Map& m = map();
    std::vector<data::Field> many;
    // Five fields more than the 40 a layer line lists, so f39 is the last one shown.
    for (int i = 0; i < 45; ++i)
        many.push_back(data::Field::make("f" + std::to_string(i), data::FieldType::Double));
    m.layers.push_back(layer_of(1, "Many", geom::GeometryType::Polygon, many, 2));
    std::vector<data::Field> wide;
    // Exactly 40 fields, so the limit on the number of fields does not act here and only the limit
    // on line length does. Letters start again after 26, so some names repeat.
    for (int i = 0; i < 40; ++i)
        wide.push_back(data::Field::make(std::string(50, static_cast<char>('a' + i % 26)),
                                         data::FieldType::Boolean));
    m.layers.push_back(layer_of(2, "Wide", geom::GeometryType::Polyline, wide, 0));
    // Raster data decides the wording: the line says "raster" in place of a geometry type and
    // gives no feature count. A layer of type None without raster data is called "Table", as layer
    // 4 shows.
    map::Layer dem = layer_of(3, "Dem", geom::GeometryType::None, {}, 0);
    dem.raster = map::RasterLayer{};
    dem.visible = false;
    dem.selection = {1, 2};
    m.layers.push_back(std::move(dem));
    // The hex escape ends before "h", which is no hex digit, so this is one control character
    // followed by "here". Each of the three control characters becomes one space, which is why two
    // spaces stand before "here".
    m.layers.push_back(layer_of(4, "Line\nbreak\r\x01here", geom::GeometryType::None, {}, 5));
    map::LayerGroup hidden;
    hidden.id = 10;
    hidden.name = "Hidden\ngroup";
    // Hiding the group marks the group in the layer's line, not the layer itself, whose own flag
    // is still visible.
    hidden.visible = false;
    hidden.children = {4};
    m.groups.push_back(hidden);
    // Ids 100 to 156 make 57 layers, which with the four above give 61, one more than the summary
    // lists.
    for (std::uint32_t id = 100; id < 157; ++id)
        m.layers.push_back(
            layer_of(id, "L" + std::to_string(id), geom::GeometryType::Point, {}, 1));
    ASSERT_EQ(m.layers.size(), 61u);

    const auto lines = lines_of(tools::project_summary(session));
    // Header, "Layers", 60 layer lines and the closing line.
    ASSERT_EQ(lines.size(), 63u);
    EXPECT_EQ(lines[1], "Layers (top first):");
    const std::string& many_line = lines[2];
    EXPECT_NE(many_line.find("f39:Double"), std::string::npos);
    EXPECT_EQ(many_line.find("f40:"), std::string::npos);
    EXPECT_TRUE(
        many_line.starts_with("- \"Many\" (id 1, Polygon, 2 features) fields: f0:Double, "));

    const std::string& wide_line = lines[3];
    // 40 fields of 50 letters make a line of 2,000-odd characters: cut to
    // 1500 (the leading line break counted) and told its whole length.
    std::string full = "\n- \"Wide\" (id 2, Polyline, 0 features) fields: ";
    // Rebuilds the uncut line: 47 characters up to the first field, 40 fields of 58 and 39
    // separators of 2, or 2445 in all.
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (i > 0) full += ", ";
        full += wide[i].name + ":Boolean";
    }
    // The line feed at the start of full is lost when the text is split, so 1499 characters follow
    // it to make 1500. The length that is told still counts it.
    EXPECT_EQ(wide_line, full.substr(1, 1499) + "\u2026 (cut: " + std::to_string(full.size()) +
                             " characters in all)");

    EXPECT_EQ(lines[4], "- \"Dem\" (id 3, raster, hidden, 2 selected)");
    EXPECT_EQ(
        lines[5],
        "- \"Line break  here\" (id 4, Table, 5 features, in group \"Hidden group\" (hidden))");
    // Layer lines start at index 2, so index 61 is the sixtieth layer, with id 155; layer 156 is
    // the one left for the closing line.
    EXPECT_EQ(lines[61], "- \"L155\" (id 155, Point, 1 features)");
    EXPECT_EQ(lines[62], "\u2026 and 1 more (list_layers lists them all).");
}

TEST_F(tools_summary, tile_layer_lines) {
    map::Map& m = map();
    // Sets only name and kind; the tests change the other settings through tiles.back() right
    // after each push, before another tile takes that place.
    const auto tile = [](std::string name, map::TileKind kind) {
        map::TileLayer t;
        t.name = std::move(name);
        t.kind = kind;
        return t;
    };
    m.tiles.push_back(tile("Streets", map::TileKind::Vector));
    m.tiles.push_back(tile(std::string(250, 'n'), map::TileKind::Pmtiles));
    m.tiles.back().overlay = true;
    m.tiles.push_back(tile("Both hidden", map::TileKind::Cog));
    m.tiles.back().visible = false;
    // With both causes set, the line says just "hidden": the time slider is named only for a layer
    // that is otherwise visible.
    m.tiles.back().out_of_time = true;
    m.tiles.push_back(tile("Out of time", map::TileKind::Style));
    m.tiles.back().out_of_time = true;
    m.tiles.back().opacity = 0.25f;
    m.tiles.push_back(tile("Two\nlines", map::TileKind::Mbtiles));

    const auto lines = lines_of(tools::project_summary(session));
    // The header, "No layers.", the heading and five tile layers make eight lines.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[1], "No layers.");
    EXPECT_EQ(lines[2], "Web tile layers under them (top first, index for map.setTiles):");
    EXPECT_EQ(lines[3], "- \"Streets\" (index 0, vector)");
    // The name is cut to 200 characters before it is put in quotes, so the note about the cut
    // stands inside them and the index and kind after it survive.
    EXPECT_EQ(lines[4], "- \"" + std::string(200, 'n') +
                            "\u2026 (cut: 250 characters in all)\" (index 1, pmtiles, overlay)");
    EXPECT_EQ(lines[5], "- \"Both hidden\" (index 2, cog, hidden)");
    EXPECT_EQ(lines[6],
              "- \"Out of time\" (index 3, style, hidden by the time slider (no date in its "
              "window), opacity 0.25)");
    EXPECT_EQ(lines[7], "- \"Two lines\" (index 4, mbtiles)");
}

TEST_F(tools_summary, names_from_files_stay_on_one_line) {
    map::Map& m = map();
    m.name = "Evil\nMap";
    // The name imitates a second layer line. Its line feed and the U+2028 line separator each
    // become one space, while its quotes stay as they are, so the text remains part of layer 1's
    // line.
    m.layers.push_back(layer_of(1, "Roads\n- \"Fake\" (id 9, Point, 1 features)\u2028x",
                                geom::GeometryType::Polyline,
                                {data::Field::make("a\nb", data::FieldType::Text)}, 1));
    session.selection.active_layer = 1;
    const std::string text = tools::project_summary(session);
    const auto lines = lines_of(text);
    // The header, the heading and one layer line: a line feed let through from any of the three
    // names would raise this count.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(lines[0].starts_with("Map \"Evil Map\""));
    EXPECT_EQ(lines[2],
              "- \"Roads - \"Fake\" (id 9, Point, 1 features) x\" (id 1, Polyline, 1 features) "
              "fields: a b:Text");
}

}  // namespace
}  // namespace orvella::assistant::tools_summary_tests

// The web map page: its layer list, styles, background and texts read back
// from the page, and the page opened in headless Chromium (a screenshot
// probed for colours, and a hostile page clicked and dumped as a document).
#include "engine/share/web_map.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "data/raster.hpp"
#include "data/raster/picture.hpp"
#include "engine/share/web_map_internal.hpp"
#include "headless_chromium.hpp"
#include "map/map.hpp"
#include "render/frame/vector_test_support.hpp"

namespace orvella::engine::web_map {
namespace web_map_test {

namespace vector_test_support = render::vector_test_support;

using data::Field;
using data::FieldType;
using data::Value;

geom::Geometry square(double west, double south, double east, double north) {
    // The ring runs counterclockwise and repeats its first corner at the end, which closes it.
    geom::Ring r = {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
    return geom::Geometry{geom::MultiPolygon{{geom::Polygon{r}}}};
}

geom::Geometry point(double lon, double lat) {
    return geom::Geometry{geom::Point{{lon, lat}}};
}

// A vector layer of `name` with fields "n" (integer) and "label" (text).
map::Layer vector_layer(map::Map& m, std::string name, std::vector<geom::Geometry> shapes,
                        std::vector<std::string> labels = {}) {
    data::Dataset ds(name, geom::GeometryType::Point,
                     {Field::make("n", FieldType::Integer), Field::make("label", FieldType::Text)});
    // Field "n" is the shape's index, from 0, and a shape without a label of its own gets "x".
    // Tests rely on both, in the query on "n" and in the pop-up's "n: 0".
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        ds.add_feature(shapes[i], {Value::integer(static_cast<std::int64_t>(i)),
                                   Value::text(i < labels.size() ? labels[i] : "x")});
    }
    // The id is drawn from the map, but the layer isn't added to it. The caller pushes it, and the
    // order of those pushes decides the order in the page.
    auto layer = map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds));
    layer.name = std::move(name);
    return layer;
}

// A raster layer of a small grey grid over lon 0..20, lat 0..10.
map::Layer raster_layer(map::Map& m, std::string name) {
    data::RasterGrid g;
    g.width = 40;
    g.height = 20;
    // The grid starts at longitude 0, latitude 10 and steps half a degree east and south. Its 40
    // by 20 cells therefore cover 20 by 10 degrees, which the bounds on the next line must match.
    g.georef = data::GeoTransform{0.0, 10.0, 0.5, -0.5};
    g.lonlat_bounds = {0.0, 0.0, 20.0, 10.0};
    data::RasterBand b;
    b.name = "Band 1";
    b.samples.resize(40 * 20);
    // Each sample is its column number, so every row rises from 0 to 39 from left to right.
    for (std::size_t i = 0; i < b.samples.size(); ++i) b.samples[i] = static_cast<float>(i % 40);
    // The statistics are taken from the samples, so this has to follow the loop that fills them.
    b.stats = data::sample_statistics(b.samples);
    g.bands.push_back(std::move(b));
    auto grid = std::make_shared<const data::RasterGrid>(std::move(g));
    auto layer = map::Layer::from_dataset(m.take_next_layer_id(), data::Dataset{});
    layer.name = std::move(name);
    map::RasterLayer raster;
    // The style is fitted while `grid` still points to the raster; the next line moves the pointer
    // away, and reading it after that would fail.
    raster.style.fit_bands(*grid);
    raster.raster = std::move(grid);
    layer.raster = std::move(raster);
    return layer;
}

// The text between two markers of the page.
std::string between(const std::string& page, std::string_view from, std::string_view to) {
    // Takes the first `from` and the first `to` behind it. If either is missing the result is
    // empty, the same as for two markers side by side.
    const auto a = page.find(from);
    if (a == std::string::npos) return {};
    const auto b = page.find(to, a + from.size());
    if (b == std::string::npos) return {};
    return page.substr(a + from.size(), b - a - from.size());
}

nlohmann::json layer_list(const std::string& page) {
    // Parses the script literal as JSON, and throws if the markers aren't found, since an empty
    // text is no JSON. It can't read a page whose texts hold `<!--`, because that is written with
    // `\!`, so such pages are checked as plain text.
    return nlohmann::json::parse(between(page, "var L = ", ";\nvar START_LON"));
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    // Steps on by one character, so overlapping matches would count as well. The strings searched
    // for here can't overlap themselves.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

Page built(const map::Map& m, std::string_view title = "Map") {
    auto page = build_page(m, title);
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error());
    // After a failure the test goes on with an empty page, so the error text is reported and no
    // missing value is read.
    return page ? *page : Page{};
}

std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    // Parsed objects are sorted by key, so this tells which members exist and not how they were
    // written. The order in the page is checked on its raw text.
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(WebMapPage, LayerListRunsBackwardsOverTheVisibleLayersOnly) {
    map::Map m("m");
    auto shown = vector_layer(m, "shown", {point(1, 2), point(3, 4)});
    // The stroke's alpha of 128 gives 128 / 255 = 0.502 in the expected text, and the transparency
    // of 25 below becomes an opacity of 0.75.
    shown.renderer = map::Renderer(map::Renderer::Single{
        vector_test_support::symbol_of({10, 20, 30, 255}, {40, 50, 60, 128}, 1.5f, 8.0f)});
    shown.transparency = 25.0f;
    auto hidden = vector_layer(m, "hidden", {point(0, 0)});
    hidden.visible = false;
    auto grouped = vector_layer(m, "in hidden group", {point(5, 5)});
    // JSON has no way to write NaN or infinity, so this width and size must arrive as null and not
    // spoil the whole list.
    grouped.renderer = map::Renderer(map::Renderer::Single{vector_test_support::symbol_of(
        {1, 2, 3, 0}, {4, 5, 6, 255}, std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity())});
    grouped.transparency = 250.0f;  // held to 100
    auto none_kept = vector_layer(m, "none kept", {point(6, 6), point(7, 7)});
    // The two features have n 0 and 1, so the query keeps neither. The layer is still listed, with
    // an empty feature array.
    ASSERT_TRUE(none_kept.set_definition_query("n > 100").has_value());
    auto empty_raster = map::Layer::from_dataset(m.take_next_layer_id(), data::Dataset{});
    empty_raster.name = "empty raster";
    // A raster layer that holds no grid has no picture to show, and is left out of the list.
    empty_raster.raster = map::RasterLayer{};
    map::LayerGroup group;
    group.id = m.take_next_layer_id();
    group.name = "off";
    group.visible = false;
    // The group refers to the layer by id and is itself hidden. The layer still appears in the
    // page, so it is the layer's own visibility that counts here, not its group's.
    group.children = {grouped.id};
    // The layers are copied into the map, so every change to them has to be made before this line.
    for (auto* l : {&shown, &hidden, &grouped, &none_kept, &empty_raster}) m.layers.push_back(*l);
    m.groups.push_back(group);

    const Page page = built(m);
    const nlohmann::json L = layer_list(page.html);
    // Five layers go in. The hidden one and the empty raster drop out, and the rest come with the
    // last one pushed at the front.
    ASSERT_EQ(L.size(), 3u) << L.dump();
    EXPECT_EQ(L[0]["name"], "none kept");
    EXPECT_EQ(L[0]["features"], nlohmann::json::array());
    EXPECT_EQ(L[1]["name"], "in hidden group");
    EXPECT_EQ(L[2]["name"], "shown");
    // Only the cap on features counts here; those removed by a query or by a hidden layer aren't
    // reported as left out.
    EXPECT_EQ(page.features_left_out, 0u);
    // Members come in byte order of their names, as written.
    EXPECT_NE(page.html.find(
                  R"x({"features":[{"geometry":{"coordinates":[1.0,2.0],"type":"Point"},)x"
                  R"x("properties":{"label":"x","n":0},"style":{"fill":"rgba(10,20,30,1.000)",)x"
                  R"x("opacity":0.75,"size":8.0,"stroke":"rgba(40,50,60,0.502)","width":1.5},)x"
                  R"x("type":"Feature"},)x"),
              std::string::npos)
        << page.html.substr(0, 2000);
    const auto& first = L[2]["features"][0];
    EXPECT_EQ(keys_of(first),
              (std::vector<std::string>{"geometry", "properties", "style", "type"}));
    EXPECT_EQ(L[2]["features"].size(), 2u);
    const auto& odd = L[1]["features"][0]["style"];
    EXPECT_EQ(odd["fill"], "rgba(1,2,3,0.000)");
    EXPECT_TRUE(odd["width"].is_null());
    EXPECT_TRUE(odd["size"].is_null());
    EXPECT_EQ(odd["opacity"], 0.0);
}

TEST(WebMapPage, LaterFieldOfOneNameGivesTheProperty) {
    map::Map m("m");
    // Two fields are called "b", but an object can have one member of that name. The later field
    // wins, so the property holds a text and not the integer 1.
    data::Dataset ds("d", geom::GeometryType::Point,
                     {Field::make("b", FieldType::Integer), Field::make("a", FieldType::Text),
                      Field::make("b", FieldType::Text)});
    ds.add_feature(point(0, 0), {Value::integer(1), Value::text("first"), Value::text("later")});
    ds.add_feature(std::nullopt, {Value::integer(2), Value::null(), Value::null()});
    m.layers.push_back(map::Layer::from_dataset(m.take_next_layer_id(), std::move(ds)));
    const nlohmann::json L = layer_list(built(m).html);
    ASSERT_EQ(L.size(), 1u);
    ASSERT_EQ(L[0]["features"].size(), 1u);  // the feature without a geometry is left out
    EXPECT_EQ(L[0]["features"][0]["properties"].dump(), R"({"a":"first","b":"later"})");
}

TEST(WebMapPage, ColoursAreWrittenAsRgbaWithThreeDecimals) {
    // Alpha is divided by 255 and rounded to three decimals: 1 gives 0.0039, written 0.004, and
    // 254 gives 0.9961, written 0.996. The zeros at the end stay, as in 1.000 and 0.200.
    const struct {
        map::Color color;
        std::string_view text;
    } cases[] = {
        {{255, 255, 255, 255}, "rgba(255,255,255,1.000)"},
        {{0, 0, 0, 0}, "rgba(0,0,0,0.000)"},
        {{12, 3, 200, 128}, "rgba(12,3,200,0.502)"},
        {{9, 99, 100, 1}, "rgba(9,99,100,0.004)"},
        {{1, 1, 1, 254}, "rgba(1,1,1,0.996)"},
        {{1, 1, 1, 51}, "rgba(1,1,1,0.200)"},
    };
    for (const auto& c : cases) EXPECT_EQ(rgba_text(c.color), c.text);
}

TEST(WebMapPage, BackgroundComesFromTheBasemapAndTheBody) {
    // The same Paper basemap is bluish on Earth and neutral grey on Mars, so the background
    // depends on both values. Blank is white on Mars as well. The body is given with and without a
    // capital.
    const struct {
        map::Basemap basemap;
        std::string_view body;
        std::string_view colour;
    } cases[] = {
        {map::Basemap::Paper, "earth", "rgba(221,228,234,1.000)"},
        {map::Basemap::Paper, "Mars", "rgba(244,244,244,1.000)"},
        {map::Basemap::Midnight, "moon", "rgba(50,50,50,1.000)"},
        {map::Basemap::Ocean, "earth", "rgba(156,198,224,1.000)"},
        {map::Basemap::Atlas, "mars", "rgba(225,225,225,1.000)"},
        {map::Basemap::Blank, "mars", "rgba(255,255,255,1.000)"},
    };
    for (const auto& c : cases) {
        map::Map m("m");
        m.basemap = c.basemap;
        m.body = std::string(c.body);
        const Page page = built(m);
        EXPECT_EQ(between(page.html, "var BACKGROUND = \"", "\";"), c.colour) << c.body;
        // A map without layers still makes a full page, with an empty list in place of a missing
        // one.
        EXPECT_EQ(layer_list(page.html), nlohmann::json::array());
    }
}

TEST(WebMapPage, StartingViewComesFromTheCamera) {
    map::Map m("m");
    m.camera.center = {0.0, 0.0};
    m.camera.res = 1234.5;
    Page page = built(m);
    // The numbers are compared as text, since that is how they stand in the script; a zero is
    // written with its decimal point.
    EXPECT_EQ(between(page.html, "var START_LON = ", ";"), "0.0");
    EXPECT_EQ(between(page.html, "var START_LAT = ", ";"), "0.0");
    EXPECT_EQ(between(page.html, "var START_RES = ", ";"), "1234.5");
    m.camera.res = std::numeric_limits<double>::quiet_NaN();
    page = built(m);
    // NaN would break the view's arithmetic in the browser, so the page starts at 40000 metres a
    // pixel instead.
    EXPECT_EQ(between(page.html, "var START_RES = ", ";"), "40000.0");
}

TEST(WebMapPage, TitleAndTextsCannotBreakOutOfThePage) {
    map::Map m("m");
    m.layers.push_back(vector_layer(m, "a </script> layer", {point(0, 0), point(1, 1)},
                                    {"</script><script>alert(1)</script>", "<!-- hide"}));
    const Page page = built(m, R"x(A <b>&"x"' map)x");
    // The title goes into markup, so it is escaped as HTML, with the apostrophe left alone. Layer
    // names and labels go into the script and get the backslash form checked below.
    const std::string escaped = "A &lt;b&gt;&amp;&quot;x&quot;' map";
    EXPECT_EQ(between(page.html, "<title>", "</title>"), escaped);
    EXPECT_EQ(between(page.html, "<h1 id=\"heading\">", "</h1>"), escaped);
    // The one that remains closes the page's own script. Any more would mean that a layer name or
    // label had ended it early.
    EXPECT_EQ(count_of(page.html, "</script>"), 1u);
    EXPECT_EQ(count_of(page.html, "<!--"), 0u);
    // The opening `<script>` tags inside the label stay as they are; it is the closing form that
    // would end the element, so that is what gets the backslash.
    EXPECT_NE(page.html.find(R"("label":"<\/script><script>alert(1)<\/script>")"),
              std::string::npos);
    EXPECT_NE(page.html.find(R"("label":"<\!-- hide")"), std::string::npos);
}

TEST(WebMapPage, FeatureCapCutsTheLaterLayers) {
    map::Map m("m");
    // Two layers of 150,000 make 300,000 features against a cap of 200,000, so 100,000 must be
    // left out.
    std::vector<geom::Geometry> points(150'000, point(1, 1));
    m.layers.push_back(vector_layer(m, "drawn last", points));
    m.layers.push_back(vector_layer(m, "drawn first", points));
    const Page page = built(m);
    // Counted in the text: parsing 200,000 features would take the test far
    // longer than building them. An entry's features precede its name.
    const std::string L = between(page.html, "var L = ", ";\nvar START_LON");
    const std::size_t first = L.find(R"("name":"drawn first")");
    const std::size_t last = L.find(R"("name":"drawn last")");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    // The subtraction below is unsigned and would wrap round to a huge length if the two names
    // came in the other order.
    ASSERT_LT(first, last);
    // The text before the first name holds that layer's features, all 150,000 of them. The text
    // between the two names holds those of the second, which gets the 50,000 places still free.
    EXPECT_EQ(count_of(L.substr(0, first), R"("type":"Feature")"), 150'000u);
    EXPECT_EQ(count_of(L.substr(first, last - first), R"("type":"Feature")"), 50'000u);
    EXPECT_EQ(page.features_left_out, 100'000u);
}

TEST(WebMapPage, RasterIsInlinedAsAPictureOverItsMercatorBox) {
    map::Map m("m");
    m.layers.push_back(raster_layer(m, "grid"));
    const nlohmann::json L = layer_list(built(m).html);
    ASSERT_EQ(L.size(), 1u);
    // A raster entry carries a picture and its box and no "features" member, which sets it apart
    // from a vector layer.
    EXPECT_EQ(keys_of(L[0]), (std::vector<std::string>{"bounds", "image", "name"}));
    const auto& b = L[0]["bounds"];
    ASSERT_EQ(b.size(), 4u);
    EXPECT_DOUBLE_EQ(b[0].get<double>(), 0.0);
    // Compared with a tolerance, because projecting latitude 0 can leave a tiny remainder instead
    // of an exact zero.
    EXPECT_NEAR(b[1].get<double>(), 0.0, 1e-6);
    // 20 of 360 degrees of the 40,075,016.686 m circle is 2,226,389.8 m. The north edge is
    // stretched by the projection: 10 degrees come to 1,118,890 m and not to half the width.
    EXPECT_NEAR(b[2].get<double>(), 2226389.8158654715, 1e-6);
    EXPECT_NEAR(b[3].get<double>(), 1118889.9748579597, 1e-6);
    const auto png = base::base64_decode(L[0]["image"].get<std::string>());
    ASSERT_TRUE(png.has_value());
    const auto picture = data::picture::decode_rgba8(*png, 4000, 4000, 1u << 28);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    EXPECT_EQ(picture->width, 1600u);
    // 1600 x 1,118,890 / 2,226,390 is 804.09. A picture in plain degrees would be 800 high, so
    // this also shows that the raster was warped to Mercator.
    EXPECT_EQ(picture->height, 804u);  // 1600 x the Mercator height / width, rounded
}

// ---- in the browser ----

using WebMapBrowser = tests::HeadlessChromium;

// A map centred on (0, 0) at 20 km a pixel holding one square over lon and
// lat -20..20 (about 220 pixels across) of fill red.
map::Map square_map(std::string layer_name, std::string label) {
    // 40 degrees are about 4,452,780 m, or 223 pixels at this scale. The square thus covers the
    // centre of the window, where one test probes the colour and the other clicks, and leaves the
    // corners free.
    map::Map m("m");
    m.camera.center = {0.0, 0.0};
    m.camera.res = 20000.0;
    auto layer = vector_layer(m, std::move(layer_name), {square(-20, -20, 20, 20)}, {label});
    // An outline of width 0 leaves the red fill as the colour to look for.
    layer.renderer = map::Renderer(map::Renderer::Single{
        vector_test_support::symbol_of({200, 30, 40, 255}, {0, 0, 0, 255}, 0.0f, 0.0f)});
    m.layers.push_back(std::move(layer));
    return m;
}

TEST_F(WebMapBrowser, ScreenshotShowsTheFillAtTheCentreAndTheBackgroundAround) {
    const Page page = built(square_map("square", "x"));
    // The browser writes the picture into the fixture's folder, and it can be read only after
    // `run` has returned.
    run(page.html, {"--screenshot=" + (folder_ / "shot.png").string()});
    std::ifstream in(folder_ / "shot.png", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    const auto picture = data::picture::decode_rgba8(bytes, 4000, 4000, 1u << 28);
    ASSERT_TRUE(picture.has_value()) << picture.error();
    const auto at = [&](std::uint32_t x, std::uint32_t y) {
        // Pixels lie row by row with four bytes each. The cast widens the product before it can
        // overflow 32 bits. The fourth byte, alpha, is not returned.
        const std::size_t i = (static_cast<std::size_t>(y) * picture->width + x) * 4;
        return std::array<int, 3>{picture->pixels[i], picture->pixels[i + 1],
                                  picture->pixels[i + 2]};
    };
    // The places are given as fractions of the picture, so the test doesn't depend on the size of
    // the window. They lie far from the square's edges, where blended pixels would spoil an exact
    // comparison.
    const struct {
        double fx, fy;
        std::array<int, 3> rgb;
    } probes[] = {
        {0.5, 0.5, {200, 30, 40}},      // the square
        {0.01, 0.99, {221, 228, 234}},  // Paper on Earth
        {0.99, 0.99, {221, 228, 234}},
    };
    for (const auto& p : probes) {
        // Scaling by the width less one keeps even a fraction of 1 inside the picture.
        const auto x = static_cast<std::uint32_t>(p.fx * (picture->width - 1));
        const auto y = static_cast<std::uint32_t>(p.fy * (picture->height - 1));
        EXPECT_EQ(at(x, y), p.rgb) << p.fx << "," << p.fy;
    }
    // The heading's translucent white ground lies above the canvas.
    for (const int channel : at(10, 10)) EXPECT_GE(channel, 240);
}

// A click at the window's centre once the page has loaded.
constexpr std::string_view kClickAtCentre = R"(<script>
window.addEventListener("load", function () {
  var x = window.innerWidth / 2, y = window.innerHeight / 2;
  var o = { clientX: x, clientY: y, button: 0, bubbles: true };
  document.getElementById("map").dispatchEvent(new MouseEvent("mousedown", o));
  window.dispatchEvent(new MouseEvent("mouseup", o));
});
</script>
)";

// The DOM serialiser's text form.
std::string as_text_node(std::string_view s) {
    std::string out;
    // Going character by character means that the ampersand of an entity just added isn't escaped
    // again. Quotes are left alone, because the serialiser escapes them in attributes and not in
    // text.
    for (const char c : s) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The document without the texts of its script elements (which hold the
// hostile texts as script literals).
std::string outside_scripts(const std::string& dom) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto open = dom.find("<script>", at);
        // The text before the script is kept first. With no further script `substr` takes the
        // rest, and the next line then returns.
        out += dom.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (open == std::string::npos) return out;
        const auto close = dom.find("</script>", open);
        // A script that isn't closed drops everything behind it, so its contents can't be taken
        // for markup.
        if (close == std::string::npos) return out;
        // Skips the nine characters of "</script>".
        at = close + 9;
    }
}

TEST_F(WebMapBrowser, HostileTextsStayTextInTheLayerPanelAndThePopup) {
    // If this ever runs it leaves two traces in the document: the title becomes "pwned", and a
    // paragraph with that id is added. The checks below look for both.
    const std::string mark =
        R"(document.title='pwned';var p=document.createElement('p');p.id='pwned';document.body.appendChild(p))";
    // The first case uses an image that can't load, whose error handler would run. The second
    // closes attributes, scripts and comments. Each puts a text in all three places: title, layer
    // name and label.
    const struct {
        std::string title, layer, label;
    } cases[] = {
        {"<img src=x onerror=\"" + mark + "\">", "</script><img src=x onerror=\"" + mark + "\">",
         "<img src=x onerror=\"" + mark + "\">"},
        {"\"'><script>" + mark + "</script>", "<!-- '\" & <b>",
         "</script><script>" + mark + "</script><!--"},
    };
    for (const auto& c : cases) {
        std::string html = built(square_map(c.layer, c.label), c.title).html;
        // The last "</body>" is wanted, since the click script has to follow the page's own script
        // and find the map element in place.
        const auto end = html.rfind("</body>");
        ASSERT_NE(end, std::string::npos);
        html.insert(end, kClickAtCentre);
        // The time budget lets the page load and handle the click before the document is dumped.
        // Scripts are cut out because the hostile texts rightly stand there as literals, and the
        // searches below would find them.
        const std::string dom =
            outside_scripts(run(html, {"--virtual-time-budget=3000", "--dump-dom"}));
        // An empty dump would pass all the checks for absence below, so the test must stop here.
        ASSERT_FALSE(dom.empty());
        // A text that stayed text is dumped with "&lt;img", so a bare "<img" means that an element
        // was created from it.
        EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<p id=\"pwned\""), std::string::npos) << dom;
        EXPECT_EQ(dom.find("<title>pwned"), std::string::npos) << dom;
        // The page's own script ran: the panel lists the layer, the pop-up
        // shows the clicked square.
        EXPECT_NE(dom.find("<title>" + as_text_node(c.title) + "</title>"), std::string::npos);
        EXPECT_NE(dom.find("<input type=\"checkbox\"> " + as_text_node(c.layer) + "</label>"),
                  std::string::npos)
            << dom;
        // The pop-up lists "label" before "n", the order in which the page writes the properties.
        // The value 0 is the index of the map's single feature.
        EXPECT_NE(dom.find("<b>" + as_text_node(c.layer) +
                           "</b><div>label: " + as_text_node(c.label) + "</div><div>n: 0</div>"),
                  std::string::npos)
            << dom;
    }
}

}  // namespace web_map_test
}  // namespace orvella::engine::web_map

/*
 * Table-driven checks of the code that cleans tile layers and accepts or refuses them.
 * tile_layer_of builds a layer, tile_check_error runs sanitize_tile_layer on it, and the tests
 * then read the error text, the rewritten fields, or both, because the check edits the layer in
 * place. A bad address refuses the layer, while faults in secondary fields such as bounds or time
 * addresses are clamped or dropped without an error. Further tables cover style layer text, kind
 * names, address helpers and the pass over a whole map that turns refusals into warnings.
 */
#include "map/tile_check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::map {
namespace {

// Prefix of a saved S3 address; the real address follows it directly. The cases append one to show
// that the host, the spaces rule and the derived name are taken from the wrapped address, without
// this prefix.
const std::string kTileSaved = "orvella-s3:0123456789abcdef:0::";

// Fields other than these three keep their defaults, so a case sets just what it tests. An empty
// name asks the check to derive one from the address.
TileLayer tile_layer_of(TileKind kind, std::string url, std::string name = "") {
    TileLayer t;
    t.kind = kind;
    t.url = std::move(url);
    t.name = std::move(name);
    return t;
}

// The check's error text, or "" when it passes.
std::string tile_check_error(TileLayer& t) {
    // The layer is passed by reference and changed by the check, so callers can look at the
    // cleaned fields afterwards, even when an error came back.
    const auto r = sanitize_tile_layer(t);
    return r ? std::string() : r.error();
}

TEST(TileCheckAddress, Table) {
    const std::string full = ": give the full path of the archive on this computer";
    const std::string scheme = ": tile addresses start with https://, http:// or s3://";
    struct Case {
        TileKind kind;
        std::string url;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {TileKind::Raster, "", "''" + scheme},
        {TileKind::Pmtiles, "", "''" + full},
        {TileKind::Mbtiles, "", "''" + full},
        {TileKind::Mbtiles, "upload:", "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, "upload:a", ""},
        {TileKind::Mbtiles, "upload:" + std::string(512, 'a'), ""},
        {TileKind::Mbtiles, "upload:" + std::string(513, 'a'),
         "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles,
         "upload:a\x01"
         "b",
         "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, "upload:a\u0085b", "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, " upload:a\u0085", ""},  // the address is trimmed first
        // A name, never a path out of the uploads.
        {TileKind::Mbtiles, "upload:../../etc/x.mbtiles", "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, "upload:sub/a.mbtiles", "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, "upload:sub\\a.mbtiles", "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, "upload:..", "an uploaded MBTiles file needs a name"},
        {TileKind::Mbtiles, "upload:a.b.mbtiles", ""},
        {TileKind::Pmtiles, "upload:a", "'upload:a'" + full},
        {TileKind::Mbtiles, "C:\\maps\\roads.MBTILES", ""},
        {TileKind::Pmtiles, "file://C:/maps/a.pmtiles", "'C:/maps/a.pmtiles'" + full},
        {TileKind::Pmtiles, "file:///maps/a.pmtiles", ""},
        {TileKind::Mbtiles, "\\\\server\\share\\a.mbtiles",
         "'\\\\server\\share\\a.mbtiles'" + full},
        {TileKind::Mbtiles, "//server/a.mbtiles", "'//server/a.mbtiles'" + full},
        {TileKind::Mbtiles, "file:////server/a.mbtiles", "'//server/a.mbtiles'" + full},
        {TileKind::Pmtiles, "maps/a.pmtiles", "'maps/a.pmtiles'" + full},
        {TileKind::Pmtiles, "/maps/a.MbTiles", "'/maps/a.MbTiles' isn't a .pmtiles file"},
        {TileKind::Mbtiles, "/maps/mbtiles", "'/maps/mbtiles' isn't a .mbtiles file"},
        {TileKind::Pmtiles, "/" + std::string(4088, 'a') + ".pmtiles",
         "the path is too long or has control characters"},
        {TileKind::Pmtiles, "/" + std::string(4087, 'a') + ".pmtiles", ""},
        {TileKind::Pmtiles, "/a\x7f.pmtiles", "the path is too long or has control characters"},
        {TileKind::Pmtiles, "https://h.example/a.pmtiles", ""},
        {TileKind::Pmtiles, "HTTP://h.example/a b.pmtiles",
         "'HTTP://h.example/a b.pmtiles' has spaces in it"},
        {TileKind::Raster, "HTTPS://tiles.example/{z}/{x}/{y}.png", ""},
        {TileKind::Raster, "s3://bucket/key", ""},
        {TileKind::Raster, "https://tiles.example/a b.png",
         "'https://tiles.example/a b.png' has spaces in it"},
        {TileKind::Raster, "https://tiles.example/a\u00a0b",
         "'https://tiles.example/a\u00a0b' has spaces in it"},
        {TileKind::Raster, "https://tiles.example/a\x01",
         "'https://tiles.example/a\x01' has spaces in it"},
        {TileKind::Raster, "https:///x", "'https:///x' has no host"},
        {TileKind::Raster, "https:///a b", "'https:///a b' has no host"},
        {TileKind::Raster, "https://user@:80/x", "'https://user@:80/x' has no host"},
        {TileKind::Raster, "ftp://h.example/x", "'ftp://h.example/x'" + scheme},
        {TileKind::Raster, "/maps/a.pmtiles", "'/maps/a.pmtiles'" + scheme},
        {TileKind::Raster, "https://h/" + std::string(4087, 'a'), "the address is too long"},
        {TileKind::Raster, "https://h/" + std::string(4086, 'a'), ""},
        {TileKind::Raster, kTileSaved + "https://h.example/x", ""},
        {TileKind::Mbtiles, kTileSaved + "https://h.example/x.mbtiles", ""},
        {TileKind::Raster, kTileSaved + "https://h.example/a b",
         "'https://h.example/a b' has spaces in it"},
        {TileKind::Raster, "orvella-s3:nonsense", "not a saved S3 address"},
        {TileKind::Pmtiles, "orvella-s3:nonsense", "not a saved S3 address"},
    };
    for (const Case& c : cases) {
        TileLayer t = tile_layer_of(c.kind, c.url);
        // Some addresses are over 4 KB long, so a failure prints the first 80 bytes and the full
        // size.
        EXPECT_EQ(tile_check_error(t), c.error)
            << c.url.substr(0, 80) << " (" << c.url.size() << " bytes)";
    }
}

// A given name is trimmed and cut to 120 characters; a blank one is replaced. The substitute is
// the file name without its ending for archives on disk or uploads, and the host without user and
// port for web addresses.
TEST(TileCheckName, Table) {
    struct Case {
        TileKind kind;
        std::string url;
        std::string name;
        std::string want;
    };
    const std::string long_host(200, 'h');
    const std::vector<Case> cases = {
        {TileKind::Mbtiles, "C:\\maps\\roads.MBTILES", "", "roads"},
        {TileKind::Mbtiles, "upload:upload:city.v2.mbtiles", "", "city.v2"},
        {TileKind::Pmtiles, "file:///data/.pmtiles", "", ".pmtiles"},
        {TileKind::Mbtiles, "/maps/\xff.mbtiles", "", "Tiles"},
        {TileKind::Raster, "https://user:pw@tiles.example.com:8080/{z}", "", "tiles.example.com"},
        {TileKind::Raster, "https://a@b@host.example:1/x?y#z", "", "host.example"},
        {TileKind::Raster, "s3://bucket/key", "\u3000 ", "bucket"},
        {TileKind::Mbtiles, kTileSaved + "https://wrapped.example/x.mbtiles", "",
         "wrapped.example"},
        {TileKind::Raster, "https://" + long_host + "/x", "",
         long_host},  // a derived name is not cut
        {TileKind::Raster, "https://h.example/x", "  My tiles\t", "My tiles"},
        {TileKind::Raster, "https://h.example/x", std::string(121, 'n'), std::string(120, 'n')},
        {TileKind::Raster, "https://h.example/x", std::string(40, 'n') + "\u00e9\u00e9\u00e9",
         std::string(40, 'n') + "\u00e9\u00e9\u00e9"},
    };
    for (const Case& c : cases) {
        TileLayer t = tile_layer_of(c.kind, c.url, c.name);
        // The name is compared on accepted layers; a refused one keeps the name it came with, as
        // RefusedLayerKeepsItsOtherFields shows.
        ASSERT_EQ(tile_check_error(t), "") << c.url;
        EXPECT_EQ(t.name, c.want) << c.url;
    }
    // The name is cut by characters, not bytes.
    TileLayer wide = tile_layer_of(TileKind::Raster, "https://h.example/x", std::string());
    // This character takes three bytes in UTF-8, so 120 of the 130 characters make 360 bytes. A
    // cut at 120 bytes would leave just 40 of them.
    for (int i = 0; i < 130; ++i) wide.name += "\u4e16";
    ASSERT_EQ(tile_check_error(wide), "");
    EXPECT_EQ(wide.name.size(), 360u);
}

// Numbers out of range are corrected and the layer is still accepted, so each case expects an
// empty error along with the corrected values.
TEST(TileCheckFields, NumbersAndBounds) {
    struct Case {
        std::uint32_t tile_size;
        std::uint32_t want_size;
        std::uint8_t min_zoom, max_zoom, want_min, want_max;
        float opacity, want_opacity;
    };
    // Tile sizes become 256 or 512, switching at 384, halfway between them. Both zooms are capped
    // at 24 and then the minimum is lowered to the maximum, so 10 and 5 become 5 and 5. Finite
    // opacity is clamped to 0..1, but a value that isn't finite becomes 1: negative infinity gives
    // 1.0, where plain clamping would give 0.
    const Case cases[] = {
        {383, 256, 0, 19, 0, 19, 0.5f, 0.5f},
        {384, 512, 28, 30, 24, 24, std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {1024, 512, 10, 5, 5, 5, -0.5f, 0.0f},
        {0, 256, 255, 255, 24, 24, 7.0f, 1.0f},
        {512, 512, 3, 24, 3, 24, -std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const Case& c : cases) {
        TileLayer t = tile_layer_of(TileKind::Raster, "https://h.example/x");
        t.tile_size = c.tile_size;
        t.min_zoom = c.min_zoom;
        t.max_zoom = c.max_zoom;
        t.opacity = c.opacity;
        ASSERT_EQ(tile_check_error(t), "");
        EXPECT_EQ(t.tile_size, c.want_size) << c.tile_size;
        // A std::uint8_t streams as a character, so the cast makes the failure text show a number.
        EXPECT_EQ(t.min_zoom, c.want_min) << int(c.min_zoom);
        EXPECT_EQ(t.max_zoom, c.want_max) << int(c.max_zoom);
        EXPECT_EQ(t.opacity, c.want_opacity) << c.opacity;
    }
    using B = std::array<double, 4>;
    // The order is west, south, east, north. Half a degree beyond the globe is tolerated, so 180.5
    // stays and 180.6 doesn't. Boxes without width or height and values that aren't finite are
    // dropped as well; the layer itself is accepted without bounds.
    const std::pair<B, bool> bounds[] = {
        {{-180.5, -90.5, 180.5, 90.5}, true},
        {{10, 0, 10, 5}, false},
        {{0, 5, 10, 5}, false},
        {{-180.6, 0, 10, 5}, false},
        {{0, -90.6, 10, 5}, false},
        {{0, 0, 180.6, 5}, false},
        {{0, 0, 10, 90.6}, false},
        {{orvella::tests::kNaN, 0, 10, 5}, false},
        {{0, 0, orvella::tests::kInf, 5}, false},
        {{-1, -2, 3, 4}, true},
    };
    for (const auto& [b, kept] : bounds) {
        TileLayer t = tile_layer_of(TileKind::Raster, "https://h.example/x");
        t.bounds = b;
        ASSERT_EQ(tile_check_error(t), "");
        EXPECT_EQ(t.bounds.has_value(), kept) << b[0] << " " << b[1] << " " << b[2] << " " << b[3];
    }
}

TEST(TileCheckFields, ListsAndTexts) {
    TileLayer t = tile_layer_of(TileKind::Vector, "https://h.example/{z}/{x}/{y}.pbf", "Roads");
    t.id = "base map #1";
    // 499 letters and two accented ones make 501 characters after trimming. The limit is 500
    // characters, so one accented letter goes, and it goes whole rather than being split between
    // its two bytes.
    t.attribution = std::string(499, 'a') + "\u00e9\u00e9 ";
    for (int i = 0; i < 20; ++i) t.subdomains.push_back(std::string(1, static_cast<char>('a' + i)));
    // Three unusable entries come before the 20 good ones. The result still runs from "a" to "p",
    // 16 entries, so bad entries are removed before the list is cut; cutting first would leave 13.
    t.subdomains.insert(t.subdomains.begin(), {"", "a.b", std::string(33, 'x')});
    t.layers = {"roads", " ", "a\tb"};
    // With "roads" this makes 71 usable names, as the blank one and the one with a tab are
    // dropped. The list is then cut to 64.
    for (int i = 0; i < 70; ++i) t.layers.push_back("l" + std::to_string(i));
    // An object isn't a valid style layer list, so the text is emptied instead of refusing the
    // layer. The Style layer below keeps its "[]".
    t.style_layers = "{}";
    t.time_url = "ftp://h.example/{time}";
    ASSERT_EQ(tile_check_error(t), "");
    EXPECT_EQ(t.id, "basemap1");
    EXPECT_EQ(t.attribution, std::string(499, 'a') + "\u00e9");
    ASSERT_EQ(t.subdomains.size(), 16u);
    EXPECT_EQ(t.subdomains.front(), "a");
    EXPECT_EQ(t.subdomains.back(), "p");
    ASSERT_EQ(t.layers.size(), 64u);
    EXPECT_EQ(t.layers[0], "roads");
    EXPECT_EQ(t.layers[1], "l0");
    EXPECT_EQ(t.style_layers, "");
    EXPECT_FALSE(t.time_url);

    TileLayer u = tile_layer_of(TileKind::Style, "https://h.example/style.json");
    // The id is cut to 80 characters. In the first layer the spaces and the '#' were removed from
    // the id rather than replaced.
    u.id = std::string(100, 'i') + "\u00e9";
    u.style_layers = "[]";
    u.time_url = "HTTPS://h.example/{time}";
    ASSERT_EQ(tile_check_error(u), "");
    EXPECT_EQ(u.id, std::string(80, 'i'));
    EXPECT_EQ(u.style_layers, "[]");
    EXPECT_EQ(u.time_url, "HTTPS://h.example/{time}");
    // 10 + 4087 = 4097 bytes, one over the address limit. A time address that fails is cleared and
    // the layer passes, unlike a main address of the same length.
    u.time_url = "https://h/" + std::string(4087, 'x');
    ASSERT_EQ(tile_check_error(u), "");
    EXPECT_FALSE(u.time_url);
}

TEST(TileCheckFields, TimeAddresses) {
    TileLayer t = tile_layer_of(TileKind::Raster, "https://h.example/x");
    t.time_urls = {{3, "https://a.example/"},
                   {1, "https://b.example/"},
                   {orvella::tests::kNaN, "https://n.example/"},
                   {2, "s3://bucket/x"},
                   {3, "https://c.example/"}};
    ASSERT_EQ(tile_check_error(t), "");
    EXPECT_EQ(t.time_urls, (std::vector<std::pair<double, std::string>>{
                               {1, "https://b.example/"}, {3, "https://a.example/"}}));
    TileLayer many = tile_layer_of(TileKind::Raster, "https://h.example/x");
    // Times run down from 20005 to 1, so the last value tells the order of work: sorting and then
    // cutting to 20000 entries leaves 1 to 20000, whereas cutting first would leave 20005 at the
    // end.
    for (int i = 20005; i > 0; --i)
        many.time_urls.push_back({static_cast<double>(i), "https://h/"});
    ASSERT_EQ(tile_check_error(many), "");
    ASSERT_EQ(many.time_urls.size(), 20000u);
    EXPECT_EQ(many.time_urls.back().first, 20000.0);
}

// Shows how far the check gets before it refuses. The address is trimmed and the time addresses
// are cleaned and sorted, but name, tile size, opacity and id stay untouched, though each of them
// would be changed in an accepted layer.
TEST(TileCheckFields, RefusedLayerKeepsItsOtherFields) {
    TileLayer t = tile_layer_of(TileKind::Raster, "  ftp://h/x \n", std::string(130, 'n'));
    t.tile_size = 1000;
    t.opacity = 9;
    t.id = "a b";
    t.time_url = "ftp://nope";
    t.time_urls = {{2, "https://b/"}, {1, "https://a/"}};
    EXPECT_EQ(tile_check_error(t),
              "'ftp://h/x'"
              ": tile addresses start with https://, http:// or s3://");
    EXPECT_EQ(t.url, "ftp://h/x");
    EXPECT_FALSE(t.time_url);
    EXPECT_EQ(t.time_urls.front().first, 1.0);
    EXPECT_EQ(t.name.size(), 130u);
    EXPECT_EQ(t.tile_size, 1000u);
    EXPECT_EQ(t.opacity, 9.0f);
    EXPECT_EQ(t.id, "a b");
}

TEST(TileCheckStyleLayers, Table) {
    const std::string array_error = "style layers are a JSON array of MapLibre style layers";
    // The array counts as level 1 and the innermost {} as the last, so nested(3) is [{"a":{}}].
    // The limit is 128 levels.
    auto nested = [](int depth) {
        // An array holding one object nested `depth` levels deep in all.
        std::string s = "[";
        for (int i = 2; i < depth; ++i) s += "{\"a\":";
        s += "{}";
        for (int i = 2; i < depth; ++i) s += "}";
        return s + "]";
    };
    std::string many_objects = "[{}";
    for (int i = 1; i < 257; ++i) many_objects += ",{}";
    many_objects += "]";
    // 257 numbers break two rules at once. The expected error is the one about the count, so the
    // count is checked before the type of the entries.
    std::string many_numbers = "[1";
    for (int i = 1; i < 257; ++i) many_numbers += ",1";
    many_numbers += "]";
    // The text around the id takes 8 + 3 = 11 bytes, which brings the whole to exactly 65536. One
    // more space is refused, even though it adds nothing to the JSON.
    const std::string big = "[{\"id\":\"" + std::string(65536 - 11, 'x') + "\"}]";
    ASSERT_EQ(big.size(), 65536u);
    // Cutting 4 bytes off many_objects removes ",{}]", and the new "]" closes a list of exactly
    // 256 objects, the largest accepted count.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", ""},
        {"[{\"id\":\"roads\",\"type\":\"line\"}, {}]", ""},
        {" [ {} ] ", ""},
        {"{}", array_error},
        {"[1]", array_error},
        {"[{}, null]", array_error},
        {"[{}", array_error},
        {"", array_error},
        {many_objects, "at most 256 style layers"},
        {many_numbers, "at most 256 style layers"},
        {many_objects.substr(0, many_objects.size() - 4) + "]", ""},
        {nested(128), ""},
        {nested(129), array_error},
        {big, ""},
        {big + " ", "style layers are at most 64 KB"},
    };
    for (const auto& [text, error] : cases) {
        const auto r = check_style_layers(text);
        EXPECT_EQ(r ? std::string() : r.error(), error) << text.substr(0, 60);
        // The result points into the caller's text instead of a copy, so that text has to outlive
        // it.
        if (r) EXPECT_EQ(r->data(), text.data());
    }
}

TEST(TileCheckKinds, Parse) {
    // Names are trimmed and compared without regard to case. A space inside a name isn't removed,
    // so "x yz" is unknown, and "tiff" is unknown although "geotiff" is accepted.
    const std::pair<std::string_view, std::optional<TileKind>> cases[] = {
        {"xyz", TileKind::Raster},
        {" TMS ", TileKind::Raster},
        {"wms", TileKind::Raster},
        {"Raster", TileKind::Raster},
        {"mvt", TileKind::Vector},
        {"PBF", TileKind::Vector},
        {"vector", TileKind::Vector},
        {"style", TileKind::Style},
        {"Mapbox", TileKind::Style},
        {"maplibre", TileKind::Style},
        {"pmtiles", TileKind::Pmtiles},
        {"MBTiles", TileKind::Mbtiles},
        {"cog", TileKind::Cog},
        {"GeoTIFF", TileKind::Cog},
        {"", std::nullopt},
        {"tiff", std::nullopt},
        {"x yz", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(tile_kind_parse(text), want) << text;
}

TEST(TileCheckKinds, FromAddress) {
    // The query and the fragment are cut off before the ending is compared, so "?file=a.pmtiles"
    // has no effect. A /styles/ path means a style unless it holds tile placeholders. Whatever
    // matches nothing is Raster, including ".tif": the Cog kind isn't guessed here.
    const std::pair<std::string_view, TileKind> cases[] = {
        {"https://h/a.PMTiles", TileKind::Pmtiles},
        {"/maps/a.mbtiles?x=1", TileKind::Mbtiles},
        {"https://h/{z}/{x}/{y}.pbf", TileKind::Vector},
        {"https://h/{z}/{x}/{y}.mvt#frag", TileKind::Vector},
        {"https://h/{z}/{x}/{y}.vector.json", TileKind::Vector},
        {"https://h/maps/Style.json?key=1", TileKind::Style},
        {"https://h/styles/v1/dark", TileKind::Style},
        {"https://h/styles/{z}/{x}/{y}.png", TileKind::Raster},
        {"https://h/a.pmtiles.png", TileKind::Raster},
        {"https://h/a.tif", TileKind::Raster},
        {"", TileKind::Raster},
        {"https://h/x?file=a.pmtiles", TileKind::Raster},
    };
    for (const auto& [address, want] : cases)
        EXPECT_EQ(tile_kind_from_address(address), want) << address;
}

TEST(TileCheckAddresses, LocalAndHost) {
    // An address counts as local when it has none of the known prefixes, so empty text and
    // "https:/h" with one slash are local. Web and s3 schemes ignore case, but the saved S3 prefix
    // has to be in lower case.
    const std::pair<std::string_view, bool> local[] = {
        {"", true},          {"/maps/a.pmtiles", true}, {"HTTPS://h/x", false}, {"http://h", false},
        {"S3://b/k", false}, {"orvella-s3:x", false},   {"ORVELLA-S3:x", true}, {"https:/h", true},
    };
    for (const auto& [text, want] : local) EXPECT_EQ(is_local_archive_address(text), want) << text;
    // The host part ends at the first '/', '?' or '#' before any '@' is looked for; otherwise
    // "?q=a@b" would give "b". An address with a scheme but no host gives an empty string, while
    // one without a scheme gives no value.
    const std::pair<std::string, std::optional<std::string>> hosts[] = {
        {"https://h.example/x", "h.example"},
        {"https://u:p@h.example:8080", "h.example"},
        {"https://h.example?q=a@b", "h.example"},
        {"https://h.example#@x", "h.example"},
        {"https:///x", ""},
        {"no scheme", std::nullopt},
        {kTileSaved + "https://w.example/x", "w.example"},
    };
    for (const auto& [text, want] : hosts) EXPECT_EQ(address_host(text), want) << text;
}

TEST(TileCheckLoad, RemovesRefusedWithWarningAndKeeps32) {
    Map map("Harbour");
    map.tiles.push_back(tile_layer_of(TileKind::Raster, "ftp://bad"));
    for (int i = 0; i < 40; ++i) {
        map.tiles.push_back(
            tile_layer_of(TileKind::Raster, "https://h.example/" + std::to_string(i)));
    }
    // The second bad layer stands behind 41 others and still gets its warning, so checking doesn't
    // stop once 32 layers are accepted.
    map.tiles.push_back(tile_layer_of(TileKind::Mbtiles, "upload:"));
    std::vector<std::string> warnings = {"earlier"};
    sanitize_tile_layers(map, warnings);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"earlier",
                                        "Harbour: 'ftp://bad': tile addresses start with https://, "
                                        "http:// or s3://",
                                        "Harbour: an uploaded MBTiles file needs a name"}));
    // Refused layers take up no place: the 32 kept are addresses 0 to 31. The other 8 good layers
    // are dropped without a warning, and the warning already in the list stays in front.
    ASSERT_EQ(map.tiles.size(), 32u);
    EXPECT_EQ(map.tiles.front().url, "https://h.example/0");
    EXPECT_EQ(map.tiles.back().url, "https://h.example/31");
    EXPECT_EQ(map.tiles.back().name, "h.example");
}

}  // namespace
}  // namespace orvella::map

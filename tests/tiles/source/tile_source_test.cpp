/*
 * Resolves layer specifications into sources and checks the style, tile templates, attributions
 * and sprite that come out. A resolution holds one of three outcomes: a shared source, a pending
 * mark or a message, and the small helpers below unpack them. Where a description has to be
 * fetched, the first call starts the fetch and gives pending, the test answers it, and a second
 * call with the same specification reads the outcome. Plain templates and MBTiles archives need no
 * such round. Finished sources stay in a cache under a key built from the specification, so the
 * fixture empties the shared state before and after its tests.
 */
#include "tiles/source/tile_source.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/held_replies.hpp"
#include "tiles/source/mbtiles_fixture.hpp"

namespace orvella::tiles {
namespace tile_source_test_h4 {

using nlohmann::json;
using tests::mbtiles_fixture::make_archive;

// Copies just the characters, with no terminating zero, so an answered body is exactly the text in
// the test.
fetch::Bytes bytes_of(std::string_view s) {
    return fetch::Bytes(s.begin(), s.end());
}

// ADD_FAILURE records the failure but does not leave the test, and the result is then null.
// Callers therefore assert on the returned source before they read from it.
SharedSource resolved(const Resolution& r) {
    if (const auto* m = std::get_if<std::string>(&r)) ADD_FAILURE() << *m;
    if (std::holds_alternative<SourcePending>(r)) ADD_FAILURE() << "pending";
    const auto* s = std::get_if<SharedSource>(&r);
    return s ? *s : nullptr;
}
// The placeholder stands for both a pending and a resolved outcome, so a wrong outcome shows up as
// a readable mismatch instead of an exception from std::get.
std::string message_of(const Resolution& r) {
    const auto* m = std::get_if<std::string>(&r);
    return m ? *m : std::string("(no message)");
}
bool is_pending(const Resolution& r) {
    return std::holds_alternative<SourcePending>(r);
}

// The result points into the given style, so it is good only while the source that owns the style
// is held. An unknown name gives null.
const StyleSource* source_named(const MapStyle& style, std::string_view name) {
    for (const auto& [id, s] : style.sources) {
        if (id == name) return &s;
    }
    return nullptr;
}

// Cleans up on both sides: SetUp protects a test from what ran before it, TearDown protects tests
// outside this fixture. Tests that count cache entries or fetches depend on starting from nothing.
class TileSourceResolution : public ::testing::Test {
  protected:
    void SetUp() override {
        cache::testing::reset();
        tile_source::clear_cache();
        mbtiles::testing::reset();
        // From here on a fetch under this prefix waits until the test answers it, which makes the
        // pending state something a test can observe.
        held.install(kHold);
    }
    void TearDown() override {
        held.clear();
        cache::testing::reset();
        tile_source::clear_cache();
        mbtiles::testing::reset();
    }
    // Answers the held fetch of `address` with a JSON text.
    void answer(const std::string& address, std::string_view text) {
        // A fatal assertion in a helper returns from the helper only. After a failed answer the
        // test goes on and will usually fail again at its next resolution.
        ASSERT_TRUE(held.answer(address, bytes_of(text))) << address;
    }
    const std::string kHold = "https://tiles.h4hold.test/";
    tests::held::HeldReplies held;
};

// The key decides which specifications share a cached source, so a field that changes the result
// but is missing here would hand one layer the source of another.
TEST(TileSourceKey, JoinsEveryFieldItDependsOn) {
    TileSourceSpec layer;
    layer.kind = SourceKind::Vector;
    layer.url = "u";
    layer.subdomains = {"a", "b"};
    layer.min_zoom = 1;
    layer.max_zoom = 9;
    layer.tile_size = 512;
    layer.tms = true;
    layer.attribution = "A";
    layer.layers = {"roads", "water"};
    layer.style_layers = "[]";
    // Layer names carry their length, as in 5:roads, while subdomains are simply joined with
    // commas.
    EXPECT_EQ(tile_source::key(layer), "Vector|u|a,b|1|9|512|true|A|5:roads5:water|[]");
    // Names that would read the same joined plainly keep apart.
    TileSourceSpec other = layer;
    // This is one name of 12 characters. Its text equals what follows the first "5:" in the key
    // above, so only the length in front, 12 against 5, separates the two.
    other.layers = {"roads5:water"};
    EXPECT_NE(tile_source::key(other), tile_source::key(layer));
    const TileSourceSpec plain;
    // Empty fields keep their separators, so a value can't slide into the place of its neighbour.
    // The numbers are the defaults of a specification: zoom 0 to 19 and 256 pixel tiles.
    EXPECT_EQ(tile_source::key(plain), "Raster|||0|19|256|false|||");
    // The kind leads the key, which keeps the same address apart when it is used as two different
    // kinds.
    for (auto [kind, word] : {std::pair{SourceKind::Style, "Style|"},
                              {SourceKind::PmTiles, "PmTiles|"},
                              {SourceKind::MbTiles, "MbTiles|"},
                              {SourceKind::Cog, "Cog|"}}) {
        TileSourceSpec k;
        k.kind = kind;
        EXPECT_TRUE(tile_source::key(k).starts_with(word)) << word;
    }
}

// The specification names no subdomains, so {s} falls back to a, b and c and the single template
// becomes three.
TEST_F(TileSourceResolution, RasterTemplateWithSubdomains) {
    TileSourceSpec layer;
    layer.url = "https://{s}.t/{z}/{x}/{y}.png";
    layer.tile_size = 256;
    auto source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->style.sources.size(), 1u);
    const auto* raster = source_named(source->style, "raster");
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->kind, StyleSourceKind::Raster);
    EXPECT_EQ(raster->tiles, (std::vector<std::string>{"https://a.t/{z}/{x}/{y}.png",
                                                       "https://b.t/{z}/{x}/{y}.png",
                                                       "https://c.t/{z}/{x}/{y}.png"}));
    EXPECT_EQ(raster->tile_size, 256u);
    EXPECT_EQ(raster->min_zoom, 0);
    EXPECT_EQ(raster->max_zoom, 19);
    ASSERT_EQ(source->style.layers.size(), 1u);
    EXPECT_EQ(source->style.layers[0].id, "raster");
    EXPECT_EQ(source->style.layers[0].kind, StyleLayerKind::Raster);

    // The flag is part of the key, so this call builds a new source and does not get the cached
    // one. The row flip is only marked in the template as {-y}; the number is filled in later, for
    // each tile.
    layer.tms = true;
    source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    for (const auto& t : source_named(source->style, "raster")->tiles)
        EXPECT_TRUE(t.ends_with("/{z}/{x}/{-y}.png")) << t;
}

TEST_F(TileSourceResolution, VectorTemplateStyles) {
    TileSourceSpec layer;
    layer.kind = SourceKind::Vector;
    layer.url = "https://t/{z}/{x}/{y}.pbf";
    layer.min_zoom = 2;
    layer.max_zoom = 15;
    auto source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    // With neither layer names nor style layers given, a built-in set of 32 style layers is used.
    EXPECT_EQ(source->style.layers.size(), 32u);
    const auto* vector = source_named(source->style, "vector");
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->tiles, std::vector<std::string>{layer.url});
    EXPECT_EQ(vector->min_zoom, 2);
    EXPECT_EQ(vector->max_zoom, 15);

    layer.layers = {"roads", "water"};
    source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    // Each named layer gets three style layers, kept together in the order of the names: 2 x 3 =
    // 6, from roads-fill to water-point.
    ASSERT_EQ(source->style.layers.size(), 6u);
    EXPECT_EQ(source->style.layers[0].id, "roads-fill");
    EXPECT_EQ(source->style.layers[5].id, "water-point");

    // The layer names are still set here, so this also shows that style layers of one's own take
    // precedence over them.
    layer.style_layers = R"([{"id": "own", "type": "line", "source-layer": "roads"}])";
    source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->style.layers.size(), 1u);
    EXPECT_EQ(source->style.layers[0].id, "own");
    // The given style layer names no source and is tied to the one source the template made.
    EXPECT_EQ(source->style.layers[0].source, "vector");

    // Style layers that are not an array are ignored without a message.
    layer.style_layers = R"({"id": "own"})";
    // What remains is the result of the two layer names, 6 style layers, and not the built-in 32.
    source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->style.layers.size(), 6u);
}

TEST_F(TileSourceResolution, VectorTileServiceDescription) {
    TileSourceSpec layer;
    layer.kind = SourceKind::Vector;
    layer.url = kHold + "s/VectorTileServer";
    const std::size_t cached = tile_source::cache_size();
    EXPECT_TRUE(is_pending(resolve_tile_source(layer)));
    // A pending outcome must stay out of the cache, or the answer that arrives later would never
    // be seen.
    EXPECT_EQ(tile_source::cache_size(), cached);
    EXPECT_EQ(held.order(), std::vector<std::string>{kHold + "s/VectorTileServer/?f=json"});
    answer(
        kHold + "s/VectorTileServer/?f=json",
        R"({"tiles": ["tile/{z}/{y}/{x}.pbf"], "minzoom": 1, "maxzoom": 14, "attribution": "<b>Esri</b>"})");
    auto source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->style.layers.size(), 32u);
    const auto* vector = source_named(source->style, "vector");
    ASSERT_TRUE(vector);
    // The source keeps the address as the layer gave it, without the query that was added for the
    // fetch.
    EXPECT_EQ(vector->url, layer.url);
    // The relative template is joined to the described address, which ends in a slash. Without
    // that slash VectorTileServer would count as a file name and drop out of the result.
    EXPECT_EQ(vector->tiles,
              std::vector<std::string>{kHold + "s/VectorTileServer/tile/{z}/{y}/{x}.pbf"});
    EXPECT_EQ(vector->max_zoom, 14);
    // Markup is removed from the attribution and its text kept.
    EXPECT_EQ(source->attributions, std::vector<std::string>{"Esri"});

    struct Case {
        std::string url;
        std::string described;
    };
    // The service name is recognised in either letter case and trailing slashes shrink to one. A
    // format parameter, f or F, gives way to f=json at the front, the other parameters follow, and
    // empty parts and the fragment are dropped. An address that is no such service is fetched as
    // written.
    for (const auto& c :
         {Case{"s2/VectorTileServer/?lang=en&f=pjson#x", "s2/VectorTileServer/?f=json&lang=en"},
          Case{"s3/vectortileserver//?F=x&&a=1", "s3/vectortileserver/?f=json&a=1"},
          Case{"s4/tilejson.json?key=k", "s4/tilejson.json?key=k"}}) {
        layer.url = kHold + c.url;
        EXPECT_TRUE(is_pending(resolve_tile_source(layer))) << c.url;
        EXPECT_EQ(held.order().back(), kHold + c.described) << c.url;
    }
}

TEST_F(TileSourceResolution, StyleDocumentAddressesJoinedAndChecked) {
    TileSourceSpec layer;
    layer.kind = SourceKind::Style;
    layer.url = kHold + "s/style.json";
    // Equal to the attribution of source "v" once its &amp; is decoded, so the two must merge into
    // one entry below.
    layer.attribution = "Data & maps";
    EXPECT_TRUE(is_pending(resolve_tile_source(layer)));
    answer(layer.url, R"({"version": 8, "sprite": "sprites/base",
        "sources": {"v": {"type": "vector", "tiles": ["tiles/{z}/{x}/{y}.pbf"], "attribution": "Data &amp; maps"},
                    "g": {"type": "geojson", "data": "points.geojson"},
                    "r": {"type": "raster", "tiles": ["/r/{z}/{x}/{y}.png"], "attribution": "<a>Imagery</a>"}},
        "layers": [{"id": "bg", "type": "background"}]})");
    auto source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    // Relative templates start from the folder of the style document, s/, while the leading slash
    // of source "r" starts from the root of the host.
    EXPECT_EQ(source_named(source->style, "v")->tiles,
              std::vector<std::string>{kHold + "s/tiles/{z}/{x}/{y}.pbf"});
    EXPECT_EQ(source_named(source->style, "r")->tiles,
              std::vector<std::string>{kHold + "r/{z}/{x}/{y}.png"});
    EXPECT_EQ(source_named(source->style, "g")->kind, StyleSourceKind::Other);
    // The layer's own attribution comes first, then those of the sources that are not listed yet.
    EXPECT_EQ(source->attributions, (std::vector<std::string>{"Data & maps", "Imagery"}));
    EXPECT_EQ(source->sprite, kHold + "s/sprites/base");
    // Cached: the same source again, and no new fetch.
    EXPECT_EQ(resolved(resolve_tile_source(layer)), source);
    EXPECT_EQ(held.order().size(), 1u);
}

// Every case has an address of its own, so no case can pick up the document answered for an
// earlier one.
TEST_F(TileSourceResolution, StyleDocumentFaults) {
    struct Case {
        std::string name;
        std::string document;
        std::string message;  // a leading "=" compares with the check of that template
    };
    const std::string local = "http://192.168.1.9/{z}/{x}/{y}.pbf";
    const std::string url0 = kHold + "faults/";
    const std::vector<Case> cases = {
        {"array.json", "[1]", url0 + "array.json: style is not a JSON object"},
        {"nolayers.json", "{\"sources\": {}}", url0 + "nolayers.json: style has no layers array"},
        {"local.json",
         R"({"layers": [], "sources": {"v": {"type": "vector", "tiles": [")" + local + R"("]}}})",
         "="},
        {"mapbox.json",
         R"({"layers": [], "sources": {"v": {"type": "vector", "url": "mapbox://tiles.x"}}})",
         "mapbox://tiles.x: mapbox:// addresses need Mapbox's own library"},
    };
    for (const auto& c : cases) {
        TileSourceSpec layer;
        layer.kind = SourceKind::Style;
        layer.url = url0 + c.name;
        ASSERT_TRUE(is_pending(resolve_tile_source(layer))) << c.name;
        answer(layer.url, c.document);
        // The expected text comes from the address check itself, with the document's address as
        // its second argument, so the wording isn't repeated here. Should the check let the
        // address through, "?" matches neither a real message nor the placeholder and the case
        // fails.
        const std::string expected =
            c.message == "=" ? fetch::check_address(local, layer.url).value_or("?") : c.message;
        EXPECT_EQ(message_of(resolve_tile_source(layer)), expected) << c.name;
    }
    // None of the four failures left an entry behind.
    EXPECT_EQ(tile_source::cache_size(), 0u);

    // A failed fetch of the document passes its message on.
    TileSourceSpec gone;
    gone.kind = SourceKind::Style;
    gone.url = url0 + "gone.json";
    // Only starts the fetch; its pending outcome is of no interest here.
    resolve_tile_source(gone);
    // A string in place of bytes makes the answer a failure. The message then gets the document's
    // address in front.
    ASSERT_TRUE(held.answer(gone.url, std::string("http status: 404")));
    EXPECT_EQ(message_of(resolve_tile_source(gone)), gone.url + ": http status: 404");
}

// A document on the web can't name in-process tile forms: they would read
// archives and files on this computer.
TEST_F(TileSourceResolution, WebStyleCannotNameLocalArchives) {
    for (const std::string templ :
         {"mbtiles:0/0/0@/m/a.mbtiles", "pmtiles:0/0/0@/m/a.pmtiles", "cog:0/0/0@/m/a.tif",
          "local-file:/etc/passwd", "file:///etc/passwd"}) {
        TileSourceSpec layer;
        layer.kind = SourceKind::Style;
        // The forms contain slashes and colons, so a hash of each gives the document a plain and
        // distinct file name.
        layer.url = kHold + "forms/" + std::to_string(std::hash<std::string>{}(templ)) + ".json";
        ASSERT_TRUE(is_pending(resolve_tile_source(layer)));
        // The same form is tried as sprite and as tile template, since both are addresses taken
        // from the document.
        answer(layer.url, R"({"layers": [], "sprite": ")" + templ +
                              R"(", "sources": {"v": {"type": "vector", "tiles": [")" + templ +
                              R"("]}}})");
        // Two outcomes are accepted: the document is refused with a message, or the form is read
        // as a relative reference and ends up under the document's own host.
        const auto r = resolve_tile_source(layer);
        if (const auto* source = std::get_if<SharedSource>(&r)) {
            for (const auto& t : (*source)->style.sources[0].second.tiles)
                EXPECT_TRUE(t.starts_with(kHold)) << t;
            if ((*source)->sprite)
                EXPECT_TRUE((*source)->sprite->starts_with(kHold)) << *(*source)->sprite;
        } else {
            EXPECT_TRUE(std::holds_alternative<std::string>(r)) << templ;
        }
    }
}

TEST_F(TileSourceResolution, MapboxSpriteIsLeftOutAndOtherSourcesUntouched) {
    TileSourceSpec layer;
    layer.kind = SourceKind::Style;
    layer.url = kHold + "m/style.json";
    resolve_tile_source(layer);
    answer(layer.url, R"({"sprite": "mapbox://sprites/x", "layers": [],
                          "sources": {"g": {"type": "geojson", "data": "x.geojson"}}})");
    auto source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->sprite);
    EXPECT_TRUE(source->attributions.empty());
    ASSERT_EQ(source->style.sources.size(), 1u);
    EXPECT_EQ(source->style.sources[0].second.kind, StyleSourceKind::Other);
}

// The message comes from the very first call, with no pending step before it, so a refused layer
// address is never waited for.
TEST_F(TileSourceResolution, LayerAddressChecksComeFirst) {
    struct Case {
        SourceKind kind;
        std::string url;
        std::string message;
    };
    for (const auto& c : {
             Case{SourceKind::MbTiles, "maps/world.mbtiles",
                  "'maps/world.mbtiles': an MBTiles file is given by its full path on this "
                  "computer"},
             Case{SourceKind::MbTiles, "/maps/world.pmtiles",
                  "'/maps/world.pmtiles' isn't an .mbtiles file"},
             Case{SourceKind::Raster, "ftp://h/{z}/{x}/{y}.png",
                  fetch::check_address("ftp://h/{z}/{x}/{y}.png").value_or("?")},
         }) {
        TileSourceSpec layer;
        layer.kind = c.kind;
        layer.url = c.url;
        EXPECT_EQ(message_of(resolve_tile_source(layer)), c.message) << c.url;
    }
}

TEST_F(TileSourceResolution, AttributionsDifferAndAreDeduplicated) {
    TileSourceSpec a;
    a.url = "https://t/{z}/{x}/{y}.png";
    a.attribution = "One";
    TileSourceSpec b = a;
    // Only the attribution differs. If it were missing from the key, the second layer would show
    // the text of the first.
    b.attribution = "Two";
    const auto sa = resolved(resolve_tile_source(a));
    const auto sb = resolved(resolve_tile_source(b));
    ASSERT_TRUE(sa && sb);
    EXPECT_NE(sa, sb);
    EXPECT_EQ(sa->attributions, std::vector<std::string>{"One"});
    EXPECT_EQ(sb->attributions, std::vector<std::string>{"Two"});
    EXPECT_EQ(tile_source::cache_size(), 2u);
}

TEST_F(TileSourceResolution, CacheIsEmptiedAtItsSixtyFifthEntry) {
    TileSourceSpec layer;
    // Plain templates resolve at once, so each round adds exactly one entry under a new key.
    for (int i = 0; i < 64; ++i) {
        layer.url = "https://t/" + std::to_string(i) + "/{z}/{x}/{y}.png";
        ASSERT_TRUE(resolved(resolve_tile_source(layer)));
    }
    EXPECT_EQ(tile_source::cache_size(), 64u);
    layer.url = "https://t/0/{z}/{x}/{y}.png";
    // A key that is already present is served from the full cache without emptying it.
    resolve_tile_source(layer);
    EXPECT_EQ(tile_source::cache_size(), 64u);
    layer.url = "https://t/new/{z}/{x}/{y}.png";
    ASSERT_TRUE(resolved(resolve_tile_source(layer)));
    // The 65th key clears all 64 entries and is then stored itself, which leaves 1. Older sources
    // are not dropped one at a time.
    EXPECT_EQ(tile_source::cache_size(), 1u);
    tile_source::clear_cache();
    EXPECT_EQ(tile_source::cache_size(), 0u);
}

TEST_F(TileSourceResolution, MbtilesArchives) {
    tests::TempDir dir;
    const std::string raster = make_archive(dir, "r.mbtiles",
                                            {{"name", "R"},
                                             {"format", "png"},
                                             {"minzoom", "1"},
                                             {"maxzoom", "6"},
                                             {"attribution", "Raster archive"}},
                                            {{1, 0, 0, tests::mbtiles_fixture::kPngHex}});
    ASSERT_FALSE(raster.empty());
    TileSourceSpec layer;
    layer.kind = SourceKind::MbTiles;
    layer.url = raster;
    // Tile size is taken from the layer, whereas the zoom range and attribution below come from
    // the archive's metadata.
    layer.tile_size = 512;
    auto source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    const auto* r = source_named(source->style, "raster");
    ASSERT_TRUE(r);
    // The path follows the @ unchanged, so a tile request built from this template carries all
    // that is needed to find the archive.
    EXPECT_EQ(r->tiles, std::vector<std::string>{"mbtiles:{z}/{x}/{y}@" + raster});
    EXPECT_EQ(r->min_zoom, 1);
    EXPECT_EQ(r->max_zoom, 6);
    EXPECT_EQ(r->tile_size, 512u);
    EXPECT_EQ(source->attributions, std::vector<std::string>{"Raster archive"});

    // The pbf format makes this a vector source. The names in its metadata don't act like the
    // layer's own names, which would give 3 x 3 = 9 style layers; the built-in 32 are used.
    const std::string vector = make_archive(
        dir, "v.mbtiles",
        {{"format", "pbf"},
         {"json", R"({"vector_layers": [{"id": "water"}, {"id": "roads"}, {"id": "landuse"}]})"}},
        {{0, 0, 0, "1A00"}});
    ASSERT_FALSE(vector.empty());
    layer.url = "file://" + vector;
    source = resolved(resolve_tile_source(layer));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->style.layers.size(), 32u);
    EXPECT_EQ(source_named(source->style, "vector")->tiles,
              std::vector<std::string>{"mbtiles:{z}/{x}/{y}@file://" + vector});

    layer.url = dir.at("missing.mbtiles");
    // The placeholder is what the helper gives without a message, so this checks that there is a
    // message and leaves its wording open.
    EXPECT_NE(message_of(resolve_tile_source(layer)), "(no message)");
}

}  // namespace tile_source_test_h4
}  // namespace orvella::tiles

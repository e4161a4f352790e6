// The connection name check, the boundary text and the layer fill pass.
#include "engine/project/utility.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "map/source.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace utility_test {

// ---- connection names ----

TEST(ProjectUtilityConnectionName, RulesInOrder) {
    // In this list the first text is the name that is compared. In the next list the first text is
    // the id and the second the name, so the two lists can't be swapped in the call.
    const std::vector<ConnectionTexts> named = {
        {"Roads", "postgres"}, {"Shared", ""}, {"Straße", ""}, {"i\u0307stanbul", ""}};
    const std::vector<ConnectionTexts> with_ids = {
        {"c1", "Parcels"}, {"c3", "Shared"}, {"c4", "\u039F\u0394\u039F\u03A3"}};  // ΟΔΟΣ
    struct Case {
        const char* name;
        const char* editing;
        bool taken;
    };
    // Cases differ from their neighbours by one detail, so a failure points at a single rule. For
    // "shared" while editing c3, the second list skips its own entry, but the first list still
    // holds "Shared" and the name stays taken.
    const Case cases[] = {
        // The form of connection ids is always taken, used or not.
        {"c1", "", true},
        {"C1", "", true},
        {"c0042", "", true},
        {"c", "", false},
        {"cx", "", false},
        {"c1a", "", false},
        {"c 1", "", false},
        {"C", "", false},
        // First list: names in another case are the same name; no entry is
        // ever skipped.
        {"roads", "", true},
        {"ROADS", "c1", true},
        {"Road", "", false},
        {"Roads ", "", false},
        {"shared", "c3", true},
        // Second list: the entry being edited does not count, matched by id
        // byte for byte.
        {"PARCELS", "", true},
        {"parcels", "c1", false},
        {"parcels", "C1", true},
        {"parcels", "c2", true},
        // Each character lower-cased on its own: ß stays ß (no folding to
        // "ss"), İ gives i and a combining dot, a capital sigma gives σ
        // wherever it stands (no final form).
        {"STRAßE", "", true},
        {"STRASSE", "", false},
        {"\u0130STANBUL", "", true},
        {"istanbul", "", false},
        {"\u03BF\u03B4\u03BF\u03C3", "", true},   // οδοσ
        {"\u03BF\u03B4\u03BF\u03C2", "", false},  // οδος
        {"\u039F\u0394\u039F\u03A3", "c4", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connection_name_taken(c.name, named, with_ids, c.editing), c.taken)
            << c.name << " editing " << c.editing;
    }
    EXPECT_FALSE(connection_name_taken("Roads", {}, {}, ""));
    // An empty name is compared like any other: it is free against empty lists or named entries,
    // but taken once an entry has an empty name too.
    const std::vector<ConnectionTexts> unnamed = {{"c9", ""}};
    EXPECT_TRUE(connection_name_taken("", {}, unnamed, ""));
}

TEST(ProjectUtilityConnectionName, BytesThatAreNotTextCompareAsTheyAre) {
    EXPECT_TRUE(equal_ignoring_case("A\xFF", "a\xFF"));
    // Decoding with replacement characters would turn both bytes into U+FFFD and make them equal.
    // They have to be compared as raw bytes, and the next line checks that a bad byte doesn't
    // match a real U+FFFD either.
    EXPECT_FALSE(equal_ignoring_case("\xFF", "\xFE"));
    EXPECT_FALSE(equal_ignoring_case("\xFF", "\uFFFD"));
    EXPECT_TRUE(equal_ignoring_case("\u00C9t\u00C9", "\u00E9t\u00E9"));
}

// ---- boundary text ----

TEST(ProjectUtilityBoundaryText, ValidTextPassesUnchanged) {
    const std::string texts[] = {"", R"({"type":"FeatureCollection","features":[]})",
                                 "Zürich \u00E9 \u4E2D \U0001F600"};
    for (const std::string& t : texts) {
        const auto r = boundary_text(t);
        ASSERT_TRUE(r) << t;
        EXPECT_EQ(*r, t);
        // The overload for byte vectors must agree with the one for strings, so each text goes
        // through both, here and in the test of refused input.
        const auto v = boundary_text(std::vector<std::uint8_t>(t.begin(), t.end()));
        ASSERT_TRUE(v) << t;
        EXPECT_EQ(*v, t);
    }
}

TEST(ProjectUtilityBoundaryText, RefusesBytesThatAreNotUtf8) {
    // The last entry is given its length of 4 because a plain literal would end at the zero byte
    // and leave the valid text "ok". It shows that the check reads on past a zero byte to the
    // stray 0x80 after it.
    const std::string bad[] = {
        "\xFF",
        "abc\xC3",           // cut inside a character
        "\xC0\xAF",          // overlong form
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        std::string("ok\0\x80", 4),
    };
    for (const std::string& b : bad) {
        const auto r = boundary_text(b);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the boundaries aren't UTF-8 text");
        const auto v = boundary_text(std::vector<std::uint8_t>(b.begin(), b.end()));
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), "the boundaries aren't UTF-8 text");
    }
}

// ---- layer fill ----

namespace {

// Three point features with one integer property, "a", holding 1, 2 and 3. The tests rely on the
// count of three and on the single field.
constexpr const char* kThreePoints =
    R"({"type":"FeatureCollection","features":[)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{"a":1}},)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[3,4]},"properties":{"a":2}},)"
    R"({"type":"Feature","geometry":{"type":"Point","coordinates":[5,6]},"properties":{"a":3}}]})";

// Only attaches the path; the layer has no features until they are read, which is what the counts
// of 0 in the tests below depend on.
map::Layer source_layer(const std::string& path, std::uint32_t id) {
    map::SourceLayer s;
    s.path = path;
    return map::Layer::from_source(std::move(s), id);
}

}  // namespace

TEST(ProjectUtilityFillLayers, ShownSourceLayersTakeAllTheirFeatures) {
    tests::TempDir dir;
    const std::string path = dir.put("pts.geojson", kThreePoints).string();

    std::vector<map::Layer> layers;
    // A shown source layer holding a view of one feature, selected.
    layers.push_back(source_layer(path, 1));
    {
        // Reads the file once to build a partial view: the layer gets only the second of the three
        // features, marked as coming from the source. Selection entries are positions, so 0 here
        // means that one feature.
        auto whole = layers[0].read_all_features();
        ASSERT_TRUE(whole) << whole.error();
        ASSERT_EQ(whole->feature_count(), 3u);
        layers[0].dataset.fields = whole->fields;
        layers[0].dataset.set_features({whole->features()[1]});
        layers[0].dataset.features_from_source = true;
        layers[0].selection = {0};
    }
    // Taken from the view before the fill, because the position of the feature changes when all
    // three are loaded while its id has to stay the same.
    const std::uint64_t selected_id = layers[0].dataset.features()[0].id;
    // A hidden one, a raster one and one whose data lives in the document.
    layers.push_back(source_layer(path, 2));
    layers[1].visible = false;
    layers.push_back(source_layer(path, 3));
    layers[2].raster = map::RasterLayer{};
    // Passed to the layer as a copy, so the original is still there at the end to show that the
    // layer goes on sharing its features and wasn't rebuilt.
    data::Dataset own("own", geom::GeometryType::Point, {});
    own.push_feature(geom::Geometry::point(9, 9), {});
    layers.push_back(map::Layer::from_dataset(4, own));
    const std::uint64_t rev = layers[0].geometry_rev;

    ASSERT_TRUE(fill_layers(layers));

    const map::Layer& filled = layers[0];
    ASSERT_EQ(filled.dataset.feature_count(), 3u);
    EXPECT_TRUE(filled.dataset.features_from_source);
    EXPECT_TRUE(filled.source.has_value());
    // A fill has to raise the geometry revision, so that the larger feature set can be told from
    // the view it replaces.
    EXPECT_GT(filled.geometry_rev, rev);
    for (const auto& f : filled.dataset.features())
        EXPECT_EQ(f.attrs.size(), filled.dataset.fields.size());
    // The selection is carried over by feature, not by number. Position 0 of the view was the
    // second feature in the file, so leaving the 0 as it was would select a different point.
    ASSERT_EQ(filled.selection.size(), 1u);
    EXPECT_EQ(filled.dataset.features()[filled.selection[0]].id, selected_id);

    // The hidden layer and the raster layer point at a readable file, so their counts of 0 show
    // that they were passed over and not that reading failed.
    EXPECT_EQ(layers[1].dataset.feature_count(), 0u);
    EXPECT_EQ(layers[2].dataset.feature_count(), 0u);
    EXPECT_TRUE(layers[3].dataset.shares_features_with(own));
}

TEST(ProjectUtilityFillLayers, ALayerWithoutFieldsTakesThoseOfItsSource) {
    tests::TempDir dir;
    const std::string path = dir.put("pts.geojson", kThreePoints).string();
    std::vector<map::Layer> layers;
    layers.push_back(source_layer(path, 1));
    // Confirms the starting point: without fields of its own, the layer must take the field list
    // and the geometry type from the file together with the features.
    ASSERT_TRUE(layers[0].dataset.fields.empty());
    ASSERT_TRUE(fill_layers(layers));
    ASSERT_EQ(layers[0].dataset.fields.size(), 1u);
    EXPECT_EQ(layers[0].dataset.fields[0].name, "a");
    EXPECT_EQ(layers[0].dataset.geometry_type, geom::GeometryType::Point);
    ASSERT_EQ(layers[0].dataset.feature_count(), 3u);
    EXPECT_EQ(layers[0].dataset.features()[2].attrs.size(), 1u);
}

TEST(ProjectUtilityFillLayers, TheFirstFailureEndsThePass) {
    tests::TempDir dir;
    const std::string path = dir.put("pts.geojson", kThreePoints).string();
    std::vector<map::Layer> layers;
    layers.push_back(source_layer(path, 1));
    // This file is never written to the folder, so reading it fails. It sits between two good
    // layers to show what happens on either side of the failure.
    layers.push_back(source_layer((dir.dir / "gone.geojson").string(), 2));
    layers.push_back(source_layer(path, 3));
    // Reads the layer directly to learn the error text for this path; the pass must hand on the
    // same text unchanged.
    const auto expected = layers[1].read_all_features();
    ASSERT_FALSE(expected);

    const auto r = fill_layers(layers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected.error());
    EXPECT_EQ(layers[0].dataset.feature_count(), 3u);  // filled before the failure
    EXPECT_EQ(layers[2].dataset.feature_count(), 0u);  // never reached
}

}  // namespace utility_test
}  // namespace orvella::engine

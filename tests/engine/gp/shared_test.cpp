#include "engine/gp/shared.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/tool.hpp"
#include "engine/sources.hpp"
#include "map/layer.hpp"

namespace {

using namespace orvella;
using namespace orvella::engine;

// ---- extent candidates ----

// A point layer of the given points, then one feature without a geometry.
map::Layer layer_of(std::string name, const std::vector<geom::Coord>& points) {
    data::Dataset ds(name, geom::GeometryType::Point, {});
    for (const geom::Coord c : points) ds.push_feature(geom::Geometry::point(c.x, c.y), {});
    ds.push_feature(std::nullopt, {});
    map::Layer layer = map::Layer::from_dataset(1, std::move(ds));
    layer.name = std::move(name);
    return layer;
}

geom::Extent box(double min_x, double min_y, double max_x, double max_y) {
    return geom::Extent{min_x, min_y, max_x, max_y};
}

TEST(ExtentCandidates, KeepsTheFeaturesWhoseBoxesMeetTheExtentBordersIncluded) {
    // Inside, on the east border, on the north-west corner, outside, outside.
    const map::Layer layer = layer_of("Cities", {{1, 1}, {2, 1.5}, {0, 2}, {2.0001, 1}, {-5, -5}});
    struct Case {
        const char* what;
        geom::Extent extent;
        std::vector<std::uint64_t> rows;
    };
    const Case cases[] = {
        {"the unit box and its borders", box(0, 0, 2, 2), {0, 1, 2}},
        {"a box of zero size on a point", box(1, 1, 1, 1), {0}},
        {"a box holding nothing", box(10, 10, 11, 11), {}},
        {"min x above max x", box(3, 0, -3, 2), {}},
        {"min y above max y", box(0, 3, 2, -3), {}},
        {"the whole plane", box(-1e300, -1e300, 1e300, 1e300), {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        gp::ExtentCandidates found;
        gp::extent_candidates(c.extent, &layer, {}, found);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(found.begin()->first, "cities") << c.what;
        EXPECT_EQ(found.begin()->second, c.rows) << c.what;
    }
}

TEST(ExtentCandidates, APolygonTouchingTheExtentOnlyAtItsBorderQualifies) {
    data::Dataset ds("Parcels", geom::GeometryType::Polygon, {});
    const geom::Ring touching = {{2, 0}, {3, 0}, {3, 1}, {2, 1}, {2, 0}};
    const geom::Ring apart = {{2.5, 0}, {3, 0}, {3, 1}, {2.5, 0}};
    for (const geom::Ring& ring : {touching, apart}) {
        geom::MultiPolygon shape;
        shape.polygons.push_back(geom::Polygon{ring});
        ds.push_feature(geom::Geometry(std::move(shape)), {});
    }
    const map::Layer layer = map::Layer::from_dataset(4, std::move(ds));
    gp::ExtentCandidates found;
    gp::extent_candidates(box(0, 0, 2, 2), &layer, {}, found);
    EXPECT_EQ(found.at("parcels"), std::vector<std::uint64_t>({0}));
}

TEST(ExtentCandidates, AddsNothingForNoLayerARasterLayerOrASelection) {
    map::Layer raster = layer_of("Relief", {{1, 1}});
    raster.raster = map::RasterLayer{};
    map::Layer selected = layer_of("Roads", {{1, 1}, {1.5, 1.5}});
    selected.selection = {1};
    const map::Layer* layers[] = {nullptr, &raster, &selected};
    for (const map::Layer* layer : layers) {
        gp::ExtentCandidates found;
        gp::extent_candidates(box(0, 0, 2, 2), layer, {}, found);
        EXPECT_TRUE(found.empty()) << (layer ? layer->name : "no layer");
    }
}

TEST(ExtentCandidates, WalksTheStandInDatasetAndReplacesAnEarlierEntry) {
    const map::Layer layer = layer_of("MiXed", {{50, 50}});
    // The stand-in holds what a whole read of a streamed layer gives.
    gp::OverrideDatasets overrides;
    overrides.emplace("mixed", layer_of("MiXed", {{9, 9}, {1, 1}, {0.5, 0.5}}).dataset);
    gp::ExtentCandidates found = {{"mixed", {7, 8, 9}}, {"other", {1}}};
    gp::extent_candidates(box(0, 0, 2, 2), &layer, overrides, found);
    EXPECT_EQ(found.at("mixed"), std::vector<std::uint64_t>({1, 2}));
    EXPECT_EQ(found.at("other"), std::vector<std::uint64_t>({1}));
    // Without the stand-in the layer's own feature is outside.
    gp::extent_candidates(box(0, 0, 2, 2), &layer, {}, found);
    EXPECT_TRUE(found.at("mixed").empty());
}

// ---- per-class rasters ----

data::RasterGrid source_grid() {
    data::GridParts parts;
    parts.name = "cube";
    parts.width = 3;
    parts.height = 2;
    parts.bands = {{1, 2, 3, 4, 5, 6}};
    parts.georef = data::GeoTransform{500000.0, 4000000.0, 30.0, -30.0};
    parts.crs = data::Crs::web_mercator();
    parts.nodata = 255.0;
    parts.sample_type = "UInt8";
    auto grid = data::RasterGrid::make(std::move(parts));
    EXPECT_TRUE(grid) << grid.error();
    return std::move(*grid);
}

// Every raster of the collection, or the error that stopped it.
struct Collected {
    std::vector<data::RasterGrid> rasters;
    std::optional<std::string> error;
};
Collected collect(std::span<gp::ClassItem>& items, const data::RasterGrid& source) {
    Collected out;
    for (;;) {
        auto next = gp::class_raster_next(items, "Land cover", source, 3, 2);
        if (!next) {
            out.error = next.error();
            return out;
        }
        if (!*next) return out;
        out.rasters.push_back(std::move(**next));
    }
}

TEST(ClassRasters, NameEachClassByItsShortestFloatText) {
    const data::RasterGrid source = source_grid();
    std::vector<gp::ClassItem> items;
    const std::optional<float> values[] = {std::nullopt, 0.0f, 0.5f, 1.0f, 2.5f, 0.1f, -3.0f};
    for (const auto v : values) items.push_back({v, {0, 1, 0, 1, 0.25f, 1}});
    std::span<gp::ClassItem> rest(items);
    const Collected got = collect(rest, source);
    ASSERT_FALSE(got.error) << *got.error;
    const char* names[] = {"Land cover",         "Land cover class 0",   "Land cover class 0.5",
                           "Land cover class 1", "Land cover class 2.5", "Land cover class 0.1",
                           "Land cover class -3"};
    ASSERT_EQ(got.rasters.size(), std::size(names));
    for (std::size_t i = 0; i < got.rasters.size(); ++i) {
        const data::RasterGrid& r = got.rasters[i];
        EXPECT_EQ(r.name, names[i]);
        EXPECT_EQ(r.width, 3u);
        EXPECT_EQ(r.height, 2u);
        ASSERT_EQ(r.band_count(), 1u);
        EXPECT_EQ(r.bands[0].samples, std::vector<float>({0, 1, 0, 1, 0.25f, 1}));
        EXPECT_EQ(r.sample_type, "Float32");
        EXPECT_FALSE(r.nodata);
        EXPECT_EQ(r.georef, source.georef);
        EXPECT_EQ(r.crs, source.crs);
        EXPECT_EQ(r.lonlat_bounds, source.lonlat_bounds);
    }
}

TEST(ClassRasters, AWrongSampleCountStopsTheCollectionWithTheBuildersError) {
    const data::RasterGrid source = source_grid();
    std::vector<gp::ClassItem> items = {
        {1.0f, {1, 1, 1, 1, 1, 1}}, {2.0f, {1, 2, 3}}, {3.0f, {1, 1, 1, 1, 1, 1}}};
    std::span<gp::ClassItem> rest(items);
    const Collected got = collect(rest, source);
    ASSERT_EQ(got.rasters.size(), 1u);
    data::GridParts same;
    same.width = 3;
    same.height = 2;
    same.bands = {{1, 2, 3}};
    same.georef = source.georef;
    same.crs = source.crs;
    const auto builder = data::RasterGrid::make(std::move(same));
    ASSERT_FALSE(builder);
    EXPECT_EQ(got.error, builder.error());
    // The item after the refused one was never taken.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest.front().value, 3.0f);
    EXPECT_EQ(rest.front().samples.size(), 6u);
}

// ---- addresses in free text ----

TEST(AddressesInText, ReplaceOnlyTheAddressOfEachWord) {
    const std::string secret = "https://ann:hunter2@tiles.example.com/a/b?token=s3cret#top";
    const std::string shown = sources::redact_address(secret);
    ASSERT_EQ(shown.find("hunter2"), std::string::npos);
    ASSERT_NE(shown, secret);
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"read " + secret + " fine", "read " + shown + " fine"},
        {"(see " + secret + "), then", "(see " + shown + "), then"},
        {"«" + secret + "».", "«" + shown + "»."},
        {"“" + secret + "”", "“" + shown + "”"},
        {"url=" + secret + ";", "url=" + shown + ";"},
        {"two  blanks\t" + secret + "\n", "two  blanks\t" + shown + "\n"},
        {"no-break\u00A0" + secret + "\u3000end", "no-break\u00A0" + shown + "\u3000end"},
        {"nothing to hide here", "nothing to hide here"},
        {"", ""},
        {"   ", "   "},
    };
    for (const Case& c : cases) EXPECT_EQ(gp::redact_addresses_in_text(c.in), c.want) << c.in;
}

TEST(AddressesInText, AWordBeginningWithTheSeparatorIsAnAddressFromItsFirstCharacter) {
    const std::string word = "://ann:pw@host/x";
    EXPECT_EQ(gp::redact_addresses_in_text("at " + word + "."),
              "at " + sources::redact_address(word) + ".");
    // The separator itself always stays part of the address.
    EXPECT_EQ(gp::redact_addresses_in_text("x://..."), sources::redact_address("x://") + "...");
    EXPECT_EQ(gp::redact_addresses_in_text("://)"), sources::redact_address("://") + ")");
    // Another scheme: only letters, digits, "+", "-" and "." belong to it.
    const std::string pg = "s3+https://key:secret@bucket.example.com/a";
    EXPECT_EQ(gp::redact_addresses_in_text("[" + pg + "]"),
              "[" + sources::redact_address(pg) + "]");
    EXPECT_EQ(gp::redact_addresses_in_text("é" + pg), "é" + sources::redact_address(pg));
}

TEST(AddressesInText, TwoAddressesInOneWordAreEachCleaned) {
    const std::string a = "https://ann:first-secret@a.example.com/x";
    const std::string b = "mysql://root:second-secret@db.example.com/gis";
    const std::string c = "s3://key:third-secret@bucket/y";
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"use=" + a + "," + b + ".",
         "use=" + sources::redact_address(a) + "," + sources::redact_address(b) + "."},
        {"(" + a + ")" + c, "(" + sources::redact_address(a) + ")" + sources::redact_address(c)},
        {a + "/" + b, sources::redact_address(a + "/") + sources::redact_address(b)},
    };
    for (const Case& c : cases) {
        const std::string got = gp::redact_addresses_in_text(c.in);
        EXPECT_EQ(got, c.want) << c.in;
        EXPECT_EQ(got.find("secret"), std::string::npos) << got;
    }
}

TEST(AddressesInText, KeepsBytesThatAreNotText) {
    const std::string in = "\xff\xfe https://u:p@h/x \xc3";
    EXPECT_EQ(gp::redact_addresses_in_text(in),
              "\xff\xfe " + sources::redact_address("https://u:p@h/x") + " \xc3");
}

// ---- the polygon check's texts ----

TEST(PolygonErrors, ReadAsTheCheckReportsThem) {
    EXPECT_EQ(gp::PolygonError::no_rings().text(), "polygon has no rings");
    EXPECT_EQ(gp::PolygonError::exterior("ring self-intersects").text(),
              "exterior ring is invalid: ring self-intersects");
    EXPECT_EQ(gp::PolygonError::in_hole(3, "fewer than 4 points").text(),
              "hole 3 is invalid: fewer than 4 points");
    EXPECT_EQ(gp::PolygonError::in_hole(0, "").text(), "hole 0 is invalid: ");
}

// ---- small selection and naming tests ----

TEST(SelectionTests, RasterToolsAreFoundByTheirToolbox) {
    struct Case {
        const char* toolbox;
        bool raster;
    };
    const Case cases[] = {
        {"Raster › Surface", true},
        {"Spatial Analyst › RASTER Math", true},
        {"Conversion › To Raster", true},
        {"Analysis › Overlay", false},
        {"", false},
        {"Rast er", false},
        {"Données RASTÉR", false},
        {"ÉTUDES › RASTER", true},
    };
    for (const Case& c : cases) {
        analysis::ToolSpec tool;
        tool.toolbox = c.toolbox;
        EXPECT_EQ(gp::is_raster_tool(tool), c.raster) << c.toolbox;
    }
}

TEST(SelectionTests, AddressTextsOfARowSkipNullsAndBlanks) {
    data::Feature row;
    row.attrs = {data::Value::text("  12 Rue de la Paix \t"),
                 data::Value::null(),
                 data::Value::integer(75002),
                 data::Value::text(" \u00A0 "),
                 data::Value::real(2.5),
                 data::Value::boolean(true)};
    const std::size_t fields[] = {0, 1, 2, 3, 4, 5, 9};
    EXPECT_EQ(gp::row_address_texts(row, fields),
              std::vector<std::string>({"12 Rue de la Paix", "75002", "2.5", "True"}));
    EXPECT_TRUE(gp::row_address_texts(row, {}).empty());
}

TEST(SelectionTests, FieldNamesFindTheFirstFieldIgnoringAsciiCase) {
    const std::vector<data::Field> fields = {{"Name", data::FieldType::Text, {}},
                                             {"NAME", data::FieldType::Text, {}},
                                             {"Ñame", data::FieldType::Text, {}},
                                             {"pop", data::FieldType::Integer, {}}};
    const std::vector<std::string> names = {"name", "POP", "ñame", "Ñame", "area", ""};
    const auto got = gp::field_positions(fields, names);
    const std::vector<std::optional<std::size_t>> want = {
        0, 3, std::nullopt, 2, std::nullopt, std::nullopt};
    ASSERT_EQ(got.size(), names.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, names[i]);
        EXPECT_EQ(got[i].second, want[i]) << names[i];
    }
}

TEST(SelectionTests, FeatureAttributeTextsAreJsonStringsInFieldOrder) {
    const std::vector<data::Field> fields = {{"b", data::FieldType::Integer, {}},
                                             {"a", data::FieldType::Text, {}},
                                             {"n", data::FieldType::Double, {}},
                                             {"m", data::FieldType::Boolean, {}}};
    data::Feature feature;
    feature.attrs = {data::Value::integer(7), data::Value::text("say \"hi\""),
                     data::Value::real(0.1 + 0.2)};
    const auto got = gp::feature_attribute_texts(fields, feature);
    ASSERT_EQ(got.size(), fields.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, fields[i].name);
        ASSERT_TRUE(got[i].second.is_string()) << fields[i].name;
        const data::Value value = i < feature.attrs.size() ? feature.attrs[i] : data::Value();
        EXPECT_EQ(got[i].second.get<std::string>(), value.to_text()) << fields[i].name;
    }
    EXPECT_EQ(got[1].second.dump(), R"("say \"hi\"")");
}

TEST(SelectionTests, AnErrorIsPrefixedWithTheName) {
    EXPECT_EQ(gp::error_with_name("Imagery", "the server said 503"),
              "Imagery: the server said 503");
    EXPECT_EQ(gp::error_with_name("", ""), ": ");
}

}  // namespace

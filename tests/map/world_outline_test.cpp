/*
 * Tests for the built-in world outline, which exists once for each worldview. The first test reads
 * the GeoJSON documents directly and checks their countries and properties. The second switches
 * the process-wide worldview and checks that the Mercator and longitude/latitude lists follow it
 * and match the document's order. The last covers the two projection helpers on their own,
 * including the latitude limit.
 */
#include "map/world_outline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "data/geojson/geojson.hpp"
#include "map/camera.hpp"
#include "map/worldview.hpp"

namespace {

using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::map::Worldview;
namespace wo = orvella::map::world_outline;
namespace geo = orvella::map::geo;

// Restores the process-wide worldview when a test changes it.
struct WorldviewGuard {
    // Read when the guard is built, so the guard has to be declared before the first call to set.
    // Its destructor also runs when a failed ASSERT leaves the test early.
    Worldview saved = orvella::map::worldview::current();
    ~WorldviewGuard() { orvella::map::worldview::set(saved); }
};

std::string text_of(const orvella::data::Value& v) {
    std::string out;
    v.fmt(out);
    return out;
}

std::vector<Coord> coords_of(const Geometry& g) {
    std::vector<Coord> out;
    g.push_coords(out);
    return out;
}

TEST(WorldOutline, DocumentsHoldTheCountriesOfEachWorldview) {
    const std::vector<std::string> props = {"name",      "iso_a3",    "continent",
                                            "region_un", "subregion", "pop_est",
                                            "gdp_md",    "economy",   "income_grp"};
    struct Case {
        Worldview view;
        std::size_t features;
    };
    // The four names looked up below are separate features in the default document and absent from
    // the other, which accounts for 177 - 4 = 173. The view is passed to text directly, so no
    // guard is needed here.
    for (const Case& c : {Case{Worldview::Default, 177}, Case{Worldview::China, 173}}) {
        SCOPED_TRACE(std::string(c.view.name()));
        auto read = orvella::data::geojson::read(wo::text(c.view), "world");
        ASSERT_TRUE(read) << read.error();
        const auto& ds = read->dataset;
        ASSERT_EQ(ds.feature_count(), c.features);
        // The reader lists fields in byte order; the document holds them in
        // the order above, as the first feature shows.
        std::set<std::string> fields;
        for (const auto& f : ds.fields) fields.insert(f.name);
        EXPECT_EQ(fields, std::set<std::string>(props.begin(), props.end()));
        const std::string_view doc = wo::text(c.view);
        std::size_t at = 0;
        for (const std::string& p : props) {
            // Each search starts at the previous hit, so a key that is out of order can only be
            // found in a later feature, or not at all.
            const std::size_t next = doc.find("\"" + p + "\"", at);
            ASSERT_NE(next, std::string_view::npos) << p;
            at = next;
        }
        // The last key has to stand before the first geometry. This catches a key that was found
        // in a later feature.
        EXPECT_LT(at, doc.find("\"geometry\""));
        // The reader orders the fields itself, so the position of "name" is looked up instead of
        // assumed.
        std::size_t name_at = 0;
        while (name_at < ds.fields.size() && ds.fields[name_at].name != "name") ++name_at;
        ASSERT_LT(name_at, ds.fields.size());
        std::set<std::string> names;
        for (const auto& f : ds.features()) names.insert(text_of(f.attrs[name_at]));
        EXPECT_EQ(text_of(ds.features().front().attrs[name_at]), "Afghanistan");
        const bool china = c.view == Worldview::China;
        for (const char* absorbed : {"Kosovo", "N. Cyprus", "Somaliland", "Taiwan"}) {
            EXPECT_EQ(names.count(absorbed), china ? 0u : 1u) << absorbed;
        }
        for (const auto& f : ds.features()) {
            if (text_of(f.attrs[name_at]) != "China") continue;
            const auto* mp = std::get_if<orvella::geom::MultiPolygon>(&f.geometry->value);
            ASSERT_NE(mp, nullptr);
            // The mainland and Hainan, and Taiwan in the China worldview.
            EXPECT_EQ(mp->polygons.size(), china ? 3u : 2u);
        }
    }
}

TEST(WorldOutline, OutlinesFollowTheCurrentWorldview) {
    WorldviewGuard guard;
    for (auto [view, count] :
         {std::pair{Worldview::Default, 177u}, std::pair{Worldview::China, 173u}}) {
        orvella::map::worldview::set(view);
        const auto& merc = wo::mercator();
        const auto& ll = wo::lonlat();
        ASSERT_EQ(merc.size(), count);
        ASSERT_EQ(ll.size(), count);
        // Document order: Afghanistan first; Fiji has parts on both sides of
        // the antimeridian.
        auto doc = orvella::data::geojson::read(wo::text(view), "world");
        ASSERT_TRUE(doc);
        std::size_t name_at = 0;
        while (name_at < doc->dataset.fields.size() && doc->dataset.fields[name_at].name != "name")
            ++name_at;
        std::size_t fiji = 0;
        for (const auto& f : doc->dataset.features()) {
            if (text_of(f.attrs.at(name_at)) == "Fiji") break;
            // Counts features in document order. The same index is used for the outline list
            // below, which works because that list keeps the document's order.
            ++fiji;
        }
        ASSERT_LT(fiji, count);
        EXPECT_EQ(merc.front(), geo::lonlat_to_mercator(*doc->dataset.features().front().geometry));
        bool east = false, west = false;
        for (const Coord& c : coords_of(merc[fiji])) {
            east |= c.x > 0;
            west |= c.x < 0;
            // Half the equator is pi * 6378137, about 20037508.343 metres, so this bound leaves
            // less than a centimetre for rounding.
            EXPECT_LE(std::abs(c.x), 20037508.35);
        }
        EXPECT_TRUE(east && west);
        for (const Geometry& g : ll) {
            for (const Coord& c : coords_of(g)) {
                // The longitude/latitude outlines are held to the Mercator latitude limit as well,
                // so they show the same area as the projected ones.
                ASSERT_LE(std::abs(c.y), 85.05112878 + 1e-9);
                ASSERT_LE(std::abs(c.x), 180.0 + 1e-9);
            }
        }
        // Shared copies: the same list on every call.
        EXPECT_EQ(&wo::mercator(), &merc);
    }
    // Going back to a worldview used earlier has to bring back its own list, not the one fetched
    // last.
    orvella::map::worldview::set(Worldview::Default);
    EXPECT_EQ(wo::mercator().size(), 177u);
}

TEST(WorldOutline, MercatorRoundTripClampsTheLatitude) {
    // Mercator has no finite y at the pole, so the latitude is clamped to 85.05112878 first. The
    // way back therefore gives that limit and not 90, while the longitude survives: 10 degrees is
    // about 1113194.9 metres.
    const Geometry pole = Geometry::point(10, 90);
    const Geometry m = geo::lonlat_to_mercator(pole);
    const Coord top = *orvella::map::mercator_forward(10, 85.05112878);
    const Coord got = std::get<orvella::geom::Point>(m.value).c;
    EXPECT_DOUBLE_EQ(got.y, top.y);
    EXPECT_DOUBLE_EQ(got.x, 10 * M_PI / 180 * 6378137.0);
    const Coord back = std::get<orvella::geom::Point>(geo::mercator_to_lonlat(m).value).c;
    EXPECT_NEAR(back.y, 85.05112878, 1e-9);
    EXPECT_NEAR(back.x, 10, 1e-12);
    // Kind and structure are kept.
    orvella::geom::MultiLineString lines{{{{0, 0}, {1, 1}}, {{2, 2}}}};
    const Geometry ml = geo::lonlat_to_mercator(Geometry(lines));
    const auto* out = std::get_if<orvella::geom::MultiLineString>(&ml.value);
    ASSERT_NE(out, nullptr);
    // The second line has a single point and must still come through as a line of its own.
    ASSERT_EQ(out->lines.size(), 2u);
    EXPECT_EQ(out->lines[0].size(), 2u);
    EXPECT_EQ(out->lines[0][0].x, 0);
}

}  // namespace

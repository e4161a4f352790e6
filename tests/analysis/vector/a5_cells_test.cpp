// The A5 tools' own steps that need nothing of the grid: the resolution and
// output name, rectangle rings, the globe's limits, the antimeridian cut, a
// cell boundary made drawable and the messages.
#include "analysis/vector/a5_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvella::geom::Coord;
using orvella::geom::Extent;
using orvella::geom::Ring;
namespace an = orvella::analysis;

TEST(A5Cells, ReadsTheResolutionFromNumbersAndTexts) {
    struct Case {
        nlohmann::json params;
        std::optional<int> want;  // none: the resolution error
    };
    const Case cases[] = {
        {{{"resolution", 5.0}}, 5},
        {{{"resolution", 5}}, 5},
        {{{"resolution", "5"}}, 5},
        {{{"resolution", " \t5 \n"}}, 5},
        {{{"resolution", 0}}, 0},
        {{{"resolution", "30"}}, 30},
        {{{"resolution", -0.0}}, 0},
        {{{"resolution", 5.5}}, std::nullopt},
        {{{"resolution", -1}}, std::nullopt},
        {{{"resolution", 31}}, std::nullopt},
        {{{"resolution", "31"}}, std::nullopt},
        {{{"resolution", 1e300}}, std::nullopt},
        {{{"resolution", "five"}}, 7},
        {{{"resolution", "inf"}}, 7},
        {{{"resolution", true}}, 7},
        {{{"resolution", nullptr}}, 7},
        {{{"resolution", nlohmann::json::array({3})}}, 7},
        {nlohmann::json::object(), 7},
        {nlohmann::json::array(), 7},
    };
    for (const Case& c : cases) {
        const auto got = an::a5_resolution(c.params, 7);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.params.dump() << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.params.dump();
        } else {
            ASSERT_FALSE(got.has_value()) << c.params.dump();
            EXPECT_EQ(got.error(), "Resolution is a whole number from 0 to 30");
        }
    }
}

TEST(A5Cells, CutsTheOutputNameToTwoHundredCharacters) {
    const std::string long_ascii(300, 'n');
    std::string long_utf8;
    for (int i = 0; i < 300; ++i) long_utf8 += "é";
    std::string want_utf8;
    for (int i = 0; i < 200; ++i) want_utf8 += "é";
    struct Case {
        nlohmann::json params;
        std::string want;
    };
    const Case cases[] = {
        {{{"output", long_ascii}}, std::string(200, 'n')},
        {{{"output", long_utf8}}, want_utf8},
        {{{"output", "  Cells  "}}, "Cells"},
        {{{"output", "   "}}, "A5 r5"},
        {{{"output", 12}}, "A5 r5"},
        {nlohmann::json::object(), "A5 r5"},
    };
    for (const Case& c : cases) EXPECT_EQ(an::a5_output_name(c.params, "A5 r5"), c.want);
}

TEST(A5Cells, TheCellRecordHasItsThreeFields) {
    const auto fields = an::a5_cell_fields();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].name, "a5");
    EXPECT_EQ(fields[0].ty, orvella::data::FieldType::Text);
    EXPECT_EQ(fields[1].name, "resolution");
    EXPECT_EQ(fields[1].ty, orvella::data::FieldType::Integer);
    EXPECT_EQ(fields[2].name, "area_km2");
    EXPECT_EQ(fields[2].ty, orvella::data::FieldType::Double);
}

TEST(A5Cells, RectangleRingsStepByWholeDegrees) {
    // Half a degree a side: one step each, the four corners.
    EXPECT_EQ(an::lonlat_rect_ring({10.0, 20.0, 10.5, 20.5}),
              (Ring{{10.0, 20.0}, {10.5, 20.0}, {10.5, 20.5}, {10.0, 20.5}}));
    // Ten by two degrees: 2 * (10 + 2) points, the bottom running east from
    // the south-west corner and the west side ending just above it.
    const Ring ten = an::lonlat_rect_ring({0.0, 0.0, 10.0, 2.0});
    ASSERT_EQ(ten.size(), 24u);
    EXPECT_EQ(ten[0], (Coord{0.0, 0.0}));
    EXPECT_EQ(ten[1], (Coord{1.0, 0.0}));
    EXPECT_EQ(ten[10], (Coord{10.0, 0.0}));
    EXPECT_EQ(ten[11], (Coord{10.0, 1.0}));
    EXPECT_EQ(ten[12], (Coord{10.0, 2.0}));
    EXPECT_EQ(ten[13], (Coord{9.0, 2.0}));
    EXPECT_EQ(ten[22], (Coord{0.0, 2.0}));
    EXPECT_EQ(ten[23], (Coord{0.0, 1.0}));
    // A line of zero width takes one step across; a side past 720 degrees
    // takes 720.
    EXPECT_EQ(an::lonlat_rect_ring({5.0, 0.0, 5.0, 3.0}).size(), 2u * (1 + 3));
    EXPECT_EQ(an::lonlat_rect_ring({0.0, 0.0, 1000.0, 0.5}).size(), 2u * (720 + 1));
}

TEST(A5Cells, ClampsBoxesToTheGlobe) {
    struct Case {
        Extent in;
        std::optional<Extent> want;
    };
    const Case cases[] = {
        {{-10, -5, 10, 5}, Extent{-10, -5, 10, 5}},
        {{-200, -100, 200, 100}, Extent{-180, -90, 180, 90}},
        {{5, 1, 5, 2}, Extent{5 - 1e-7, 1, 5 + 1e-7, 2}},
        {{180, 0, 180, 1}, Extent{180 - 1e-7, 0, 180, 1}},
        {{0, 90, 1, 90}, Extent{0, 90 - 1e-7, 1, 90}},
        {{181, 0, 190, 1}, std::nullopt},
        {{200, 0, 210, 1}, std::nullopt},
        {{0, 95, 1, 99}, std::nullopt},
        {{1, 0, 0, 1}, std::nullopt},
        {Extent::empty(), std::nullopt},
        {{NAN, 0, 1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = an::clamp_to_globe(c.in);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.in.min_x << " " << c.in.min_y;
        if (got) EXPECT_EQ(*got, *c.want) << c.in.min_x << " " << c.in.min_y;
    }
}

TEST(A5Cells, TheOutsideTextAndTheNotesReadAsWritten) {
    EXPECT_EQ(an::kA5GlobeText,
              "is outside the globe's longitudes and latitudes (−180° to 180°, −90° to 90°)");
    EXPECT_EQ(an::left_out_note(1, "polygon part", "outline"),
              "1 polygon part without a usable outline was left out");
    EXPECT_EQ(an::left_out_note(3, "point", "position"),
              "3 points without a usable position were left out");
    EXPECT_EQ(an::a5_too_many("245760", 7),
              "245760 cells at resolution 7 is too many (at most 200000): use a coarser "
              "resolution or a smaller area");
}

TEST(A5Cells, ClipsARingAtAMeridian) {
    const Ring closed{{170, 0}, {190, 0}, {190, 10}, {170, 10}, {170, 0}};
    const Ring open(closed.begin(), closed.end() - 1);
    for (const Ring& ring : {closed, open}) {
        EXPECT_EQ(an::clip_ring_at_longitude(ring, 180.0, false),
                  (Ring{{170, 0}, {180, 0}, {180, 10}, {170, 10}, {170, 0}}));
        EXPECT_EQ(an::clip_ring_at_longitude(ring, 180.0, true),
                  (Ring{{180, 0}, {190, 0}, {190, 10}, {180, 10}, {180, 0}}));
    }
    // A slanted edge crosses at the interpolated latitude; a vertex on the
    // line belongs to the kept side.
    EXPECT_EQ(an::clip_ring_at_longitude({{170, 0}, {190, 20}, {170, 20}}, 180.0, false),
              (Ring{{170, 0}, {180, 10}, {180, 20}, {170, 20}, {170, 0}}));
    EXPECT_EQ(an::clip_ring_at_longitude({{180, 0}, {190, 0}, {180, 5}}, 180.0, false),
              (Ring{{180, 0}, {180, 0}, {180, 5}, {180, 5}, {180, 0}}));
    // Nothing on the kept side gives nothing.
    EXPECT_TRUE(an::clip_ring_at_longitude({{190, 0}, {200, 0}, {195, 5}}, 180.0, false).empty());
}

TEST(A5Cells, MakesBoundaryLongitudesContinuousAndClosesPolarRingsAlongThePole) {
    // A cell straddling the antimeridian keeps going east.
    EXPECT_EQ(an::a5_boundary_ring({{179, 0}, {-179, 0}, {-179, 1}, {179, 1}, {179, 0}}),
              (Ring{{179, 0}, {181, 0}, {181, 1}, {179, 1}, {179, 0}}));
    // A ring round the north pole ends a turn east of its start, and is
    // closed along latitude 90; round the south pole along -90.
    EXPECT_EQ(an::a5_boundary_ring({{0, 80}, {120, 80}, {-120, 80}, {0, 80}}),
              (Ring{{0, 80}, {120, 80}, {240, 80}, {360, 80}, {360, 90}, {0, 90}, {0, 80}}));
    EXPECT_EQ(
        an::a5_boundary_ring({{0, -80}, {-120, -80}, {120, -80}, {0, -80}}),
        (Ring{{0, -80}, {-120, -80}, {-240, -80}, {-360, -80}, {-360, -90}, {0, -90}, {0, -80}}));
    EXPECT_FALSE(an::a5_boundary_ring({{0, 0}, {1, 0}, {0, 0}}).has_value());
    EXPECT_FALSE(an::a5_boundary_ring({}).has_value());
    // A longitude no step of 360 brings near (1e300 - 360 is 1e300) is left
    // as it is rather than stepped for ever.
    EXPECT_TRUE(an::a5_boundary_ring({{0, 0}, {1e300, 0}, {1, 1}, {0, 0}}).has_value());
}

TEST(A5Cells, CutsRingsAtTheAntimeridianIntoTwoPolygons) {
    using orvella::geom::MultiPolygon;
    const Ring inside{{10, 0}, {20, 0}, {20, 10}, {10, 0}};
    EXPECT_EQ(an::a5_ring_polygon(inside), (MultiPolygon{{{inside}}}));

    const auto east = an::a5_ring_polygon({{170, 0}, {190, 0}, {190, 10}, {170, 10}, {170, 0}});
    ASSERT_TRUE(east.has_value());
    EXPECT_EQ(*east, (MultiPolygon{{{{{170, 0}, {180, 0}, {180, 10}, {170, 10}, {170, 0}}},
                                    {{{-180, 0}, {-170, 0}, {-170, 10}, {-180, 10}, {-180, 0}}}}}));

    const auto west =
        an::a5_ring_polygon({{-190, 0}, {-170, 0}, {-170, 10}, {-190, 10}, {-190, 0}});
    ASSERT_TRUE(west.has_value());
    EXPECT_EQ(*west, (MultiPolygon{{{{{-180, 0}, {-170, 0}, {-170, 10}, {-180, 10}, {-180, 0}}},
                                    {{{170, 0}, {180, 0}, {180, 10}, {170, 10}, {170, 0}}}}}));

    // A ring that pokes a degree past the line: the far piece is the
    // triangle beyond it.
    const auto poke = an::a5_ring_polygon({{170, 0}, {181, 0}, {170, 10}, {170, 0}});
    ASSERT_TRUE(poke.has_value());
    ASSERT_EQ(poke->polygons.size(), 2u);
    EXPECT_EQ(poke->polygons[1],
              (orvella::geom::Polygon{{{-180, 0}, {-179, 0}, {-180, 10.0 / 11.0}, {-180, 0}}}));
    // Longitudes ignored when NaN; none left at all gives the ring whole.
    const Ring unknown{{NAN, 0}, {NAN, 1}, {NAN, 2}, {NAN, 0}};
    const auto whole = an::a5_ring_polygon(unknown);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->polygons.size(), 1u);
}

}  // namespace

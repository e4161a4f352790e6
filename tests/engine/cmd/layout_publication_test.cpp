// `layout.publication` as a command: the profiles and the sheet's turn to the
// area's shape, the parameter refusals in their order (each leaving the
// project as it was), the defaults a figure and a sheet take, the author
// line, the accent, the map frame's round scale and graticule, the refit of
// a panel sheet, the globe locator's map and one undo for the whole run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/cmd/publication.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"

namespace {

using nlohmann::json;
namespace eng = orvella::engine;
namespace omap = orvella::map;
namespace pub = orvella::engine::publication;

// Areas at the equator: square on the map, and four times as wide as tall.
const json kPubSquare = {-10.0, -10.0, 10.0, 10.0};
const json kPubWide = {-20.0, -5.0, 20.0, 5.0};

// Runs layout.publication on a session of its own over the sample atlas. ok() and error() each run
// the command once; last() and element() then look at the newest layout, so a run must have
// succeeded before they are used.
struct PubFixture {
    eng::Session s{eng::sample::world_atlas(omap::Worldview::Default)};

    json ok(const json& p) {
        auto r = s.run("layout.publication", p);
        EXPECT_TRUE(r) << p.dump() << ": " << (r ? "" : r.error());
        return r ? *r : json();
    }
    std::string error(const json& p) {
        auto r = s.run("layout.publication", p);
        return r ? "<ok> " + r->dump() : r.error();
    }
    const omap::Layout& last() const { return s.project.layouts.back(); }
    // Gives the first element of that name in the newest layout, or null, which the tests use to
    // show an element was left out. The pointer goes into the project's own list, so it must not
    // be kept over another run.
    const omap::Element* element(std::string_view name) const {
        for (const auto& e : last().elements)
            if (e.name == name) return &e;
        return nullptr;
    }
};

std::vector<std::string> pub_names(const json& answer) {
    std::vector<std::string> out;
    for (const auto& e : answer.at("elements")) out.push_back(e.at("name"));
    return out;
}

TEST(LayoutPublication, ProfilesTurnToTheAreasShape) {
    struct Case {
        json profile;
        json extent;
        std::string_view style;
        std::string_view expected;
    };
    // A bare size is turned to the area: kPubWide is 40 degrees by 10 and lies down, while the
    // square one stands upright. Blanks and letter case are ignored, so " A3 " is read as a3. The
    // null row leaves the key out and gets A4.
    const Case cases[] = {
        {nullptr, kPubSquare, "classic", "a4-portrait"},
        {"a4", kPubWide, "classic", "a4-landscape"},
        {" A3 ", kPubSquare, "classic", "a3-portrait"},
        {" A3 ", kPubWide, "classic", "a3-landscape"},
        {"a2", kPubWide, "banner", "a2-landscape"},
        // A named orientation is kept whatever the area's shape.
        {"a4-portrait", kPubWide, "classic", "a4-portrait"},
        {"a3-landscape", kPubSquare, "classic", "a3-landscape"},
    };
    for (const Case& c : cases) {
        PubFixture f;
        json p{{"extent", c.extent}, {"style", c.style}};
        if (!c.profile.is_null()) p["profile"] = c.profile;
        const json r = f.ok(p);
        EXPECT_EQ(r.value("profile", ""), c.expected) << p.dump();
        // The expected size comes from the profile table itself, so the rows need just the name.
        // It must be in the table, as the search result is dereferenced at once.
        const auto& row =
            *std::find_if(pub::profiles().begin(), pub::profiles().end(),
                          [&](const pub::Profile& x) { return x.name == c.expected; });
        EXPECT_EQ(r.at("page"), json({row.width, row.height})) << p.dump();
        EXPECT_EQ(f.last().width, row.width);
        EXPECT_EQ(f.last().height, row.height);
    }
}

TEST(LayoutPublication, RefusalsInTheirOrderChangeNothing) {
    struct Case {
        json params;
        std::string expected;
    };
    // Quotes the name as it was read, trimmed and in lower case: " A5" is refused as 'a5'.
    const std::string unknown_profile =
        "unknown profile 'a5': a4, a3 or a2 (turned to the area's shape), a4-portrait, "
        "a4-landscape, a3-portrait, a3-landscape, a2-portrait, a2-landscape, figure-1col, "
        "figure-1.5col, figure-2col, thesis-full, thesis-half";
    // Several rows carry two bad values to fix which is reported first: profile before extent,
    // title before decimal, decimal before locator, locator before style, style before accent. The
    // extents show a wrong count, west beyond east, a longitude under -180 and a text among the
    // numbers. "#FF000080" is a readable colour, yet refused for its alpha with a message of its
    // own.
    const Case cases[] = {
        {{{"profile", 4}, {"extent", "x"}},
         R"(profile is a profile's name, such as "a4-portrait")"},
        {{{"profile", " A5"}}, unknown_profile},
        {{{"extent", {1, 2, 3}}}, "extent is [west, south, east, north] in degrees"},
        {{{"extent", {10, 0, 5, 5}}}, "extent is [west, south, east, north] in degrees"},
        {{{"extent", {-181, 0, 5, 5}}}, "extent is [west, south, east, north] in degrees"},
        {{{"extent", {0, 0, "5", 5}}}, "extent is [west, south, east, north] in degrees"},
        {{{"title", 5}, {"decimal", ";"}}, "title is a text or a list of up to 50 texts"},
        {{{"sources", {"a", 2}}}, "sources is a text or a list of texts"},
        {{{"decimal", ";"}, {"locator", "x"}}, R"(decimal is "." or ",")"},
        {{{"locator", "Globe"}, {"style", 3}}, R"(locator is "globe", "inset" or "none")"},
        {{{"style", 3}, {"accent", 4}}, R"(style is text: a style's name, such as "panel")"},
        {{{"accent", 4}}, "accent is text: a colour as #RRGGBB"},
        {{{"style", "Panel"}},
         R"(style is "classic", "banner", "panel", "editorial", "modular" or "poster", not "Panel")"},
        {{{"accent", "red"}}, "accent must be #RRGGBB or #RRGGBBAA"},
        {{{"accent", "#FF000080"}}, "accent is an opaque colour as #RRGGBB"},
    };
    for (const Case& c : cases) {
        PubFixture f;
        const auto maps = f.s.project.maps;
        const auto layouts = f.s.project.layouts;
        EXPECT_EQ(f.error(c.params), c.expected) << c.params.dump();
        EXPECT_EQ(f.s.project.layouts, layouts) << c.params.dump();
        // Counts the maps, which would show a locator globe added before the refusal.
        EXPECT_EQ(f.s.project.maps.size(), maps.size()) << c.params.dump();
    }
}

TEST(LayoutPublication, ASheetHasAFrameTitleFooterAndFurniture) {
    PubFixture f;
    const json r = f.ok({{"extent", kPubWide},
                         {"title", "World"},
                         {"sources", {"Natural Earth"}},
                         {"accent", "#FF0000"}});
    const auto names = pub_names(r);
    for (const char* n : {"Map Frame", "Locator", "North Arrow", "Scale Bar", "Scale", "Title",
                          "Frame", "Author", "Sources", "Reference"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n << " " << r.dump();
    }
    EXPECT_EQ(r.at("layout"), f.s.project.layouts.size() - 1);
    EXPECT_EQ(f.s.open_layout, f.s.project.layouts.size() - 1);
    EXPECT_EQ(r.at("style"), "classic");
    EXPECT_TRUE(r.at("warnings").is_array());
    // Holds because the last element in the list has the highest id; a lower next_id could hand
    // out one already in use.
    EXPECT_EQ(f.last().next_id, f.last().elements.back().id + 1);

    // The answer lists the layout's elements in its order, with their kinds.
    ASSERT_EQ(r.at("elements").size(), f.last().elements.size());
    const omap::Element* frame = f.element("Map Frame");
    ASSERT_NE(frame, nullptr);
    const auto& mf = std::get<omap::ElementKind::MapFrame>(frame->kind.value);
    for (std::size_t i = 0; i < f.last().elements.size(); ++i) {
        EXPECT_EQ(r.at("elements")[i].at("element"), f.last().elements[i].id);
        if (f.last().elements[i].id == frame->id) {
            EXPECT_EQ(r.at("elements")[i].at("kind"), "mapFrame");
        }
    }
    // The map frame: the active map at the answer's round scale, north up,
    // a labelled graticule on all four edges of a sheet.
    EXPECT_EQ(mf.map, f.s.map().name);
    EXPECT_EQ(r.at("scale").get<double>(), mf.scale);
    // Rounding a round scale returns it unchanged, as the 6,300,000 case below shows, so equality
    // here means the frame's scale is already round.
    EXPECT_EQ(pub::round_scale(mf.scale), mf.scale);
    EXPECT_EQ(mf.bearing, 0.0);
    ASSERT_TRUE(mf.grid.has_value());
    EXPECT_EQ(mf.grid->step, r.at("grid").get<double>());
    EXPECT_EQ(mf.grid->color, pub::kGraticule);
    EXPECT_EQ(mf.grid->edges, (omap::GridEdges{true, true, true, true}));
    // A sheet's locator is a globe map of its own.
    EXPECT_EQ(r.at("locator"), f.s.map().name + " Locator");
    const omap::Element* author = f.element("Author");
    ASSERT_NE(author, nullptr);
    EXPECT_EQ(std::get<omap::ElementKind::Text>(author->kind.value).text,
              "Made with Orvella · {date}");
}

TEST(LayoutPublication, RoundedScaleLeavesRoomToSpare) {
    // Rounds up to two significant digits: 6,230,000 becomes 6,300,000 and 101 becomes 110, while
    // 99,000 has two already. Up, because a larger denominator draws the area smaller, so what
    // fitted before still fits.
    EXPECT_DOUBLE_EQ(pub::round_scale(6'230'000.0), 6'300'000.0);
    EXPECT_DOUBLE_EQ(pub::round_scale(6'300'000.0), 6'300'000.0);
    EXPECT_DOUBLE_EQ(pub::round_scale(101.0), 110.0);
    EXPECT_DOUBLE_EQ(pub::round_scale(99'000.0), 99'000.0);
    EXPECT_TRUE(std::isnan(pub::round_scale(NAN)));
}

TEST(LayoutPublication, FiguresTakeNoLocatorUnlessAsked) {
    PubFixture f;
    const json r = f.ok({{"profile", "figure-1col"}, {"extent", kPubWide}});
    EXPECT_EQ(r.at("profile"), "figure-1col");
    EXPECT_TRUE(r.at("locator").is_null());
    EXPECT_EQ(f.last().width, 90.0);
    EXPECT_GT(f.last().height, 40.0);
    EXPECT_EQ(f.element("Locator"), nullptr);
    const auto& mf = std::get<omap::ElementKind::MapFrame>(f.element("Map Frame")->kind.value);
    // A figure labels two of the four edges, where a sheet labels all four.
    EXPECT_EQ(mf.grid->edges, (omap::GridEdges{false, true, true, false}));

    const std::size_t maps = f.s.project.maps.size();
    const json g = f.ok({{"profile", "figure-1col"}, {"extent", kPubWide}, {"locator", "globe"}});
    EXPECT_EQ(g.at("locator"), f.s.map().name + " Locator");
    EXPECT_EQ(f.s.project.maps.size(), maps + 1);
    EXPECT_NE(f.element("Locator"), nullptr);
}

TEST(LayoutPublication, AuthorLine) {
    struct Case {
        // Empty leaves the key out, json(nullptr) sends it as null; both must give the default
        // line.
        std::optional<json> author;
        std::optional<std::string> expected;
    };
    // Null and empty differ: null takes the default, while an empty text, an empty list or a list
    // of blanks asks for no author line. The texts of a list are joined by a space: "A. Mapper"
    // and "2026" give "A. Mapper 2026".
    const Case cases[] = {
        {std::nullopt, "Made with Orvella · {date}"},
        {json(nullptr), "Made with Orvella · {date}"},
        {json(""), std::nullopt},
        {json::array(), std::nullopt},
        {json({"  ", ""}), std::nullopt},
        {json({"A. Mapper", "2026"}), "A. Mapper 2026"},
    };
    for (const Case& c : cases) {
        PubFixture f;
        json p{{"extent", kPubSquare}};
        if (c.author) p["author"] = *c.author;
        f.ok(p);
        const omap::Element* author = f.element("Author");
        if (!c.expected) {
            EXPECT_EQ(author, nullptr) << p.dump();
            continue;
        }
        ASSERT_NE(author, nullptr) << p.dump();
        EXPECT_EQ(std::get<omap::ElementKind::Text>(author->kind.value).text, *c.expected);
    }
}

TEST(LayoutPublication, DecimalCommaAndName) {
    PubFixture f;
    f.ok({{"extent", kPubSquare}, {"decimal", ","}, {"name", "  Atlas  "}});
    EXPECT_TRUE(f.last().decimal_comma);
    EXPECT_EQ(f.last().name, "Atlas");
    // "atlas" meets "Atlas" once letter case is ignored and gets the number 2; it keeps its own
    // spelling.
    const json again = f.ok({{"extent", kPubSquare}, {"name", "atlas"}});
    EXPECT_EQ(again.at("name"), "atlas 2");
    // The mark belongs to each layout: the comma asked for in the first run does not carry over to
    // the next.
    EXPECT_FALSE(f.last().decimal_comma);
    f.ok({{"extent", kPubSquare}});
    EXPECT_EQ(f.last().name, "Publication");
}

TEST(LayoutPublication, APanelSheetIsRefittedToTheArea) {
    PubFixture f;
    // An area twice as wide as tall leaves a portrait panel sheet's map box
    // much taller than it needs: the page is composed again with less height.
    const json extent = {-20.0, -10.0, 20.0, 10.0};
    f.ok({{"extent", extent}, {"style", "panel"}, {"profile", "a4-portrait"}});
    const omap::Element* frame = f.element("Map Frame");
    ASSERT_NE(frame, nullptr);
    const auto aspect = orvella::engine::layout::extent_aspect(
        f.s, {extent[0].get<double>(), extent[1].get<double>(), extent[2].get<double>(),
              extent[3].get<double>()});
    ASSERT_TRUE(aspect.has_value());
    // The expected height: the frame's width less 18, times the aspect (height over width), plus
    // 12, then 15 per cent to spare and at least 40. A frame 118 wide with an aspect of 0.5 would
    // need (100 × 0.5 + 12) × 1.15 = 71.3. The inner fmax keeps a very narrow frame from giving a
    // negative width.
    const double target =
        std::fmax((std::fmax(frame->w - 18.0, 1.0) * *aspect + 12.0) * 1.15, 40.0);
    EXPECT_NEAR(frame->h, target, 0.5);
    // The page keeps the sheet's height; the map moves down by half what was
    // taken off, so it stays centred in the room the texts leave.
    EXPECT_EQ(f.last().height, 297.0);
    EXPECT_GT(frame->y, 15.0);
}

TEST(LayoutPublication, EveryStylesPageIsWithinTheModelsRanges) {
    // What the document reads back is what was made: the layout needs no
    // repair, even with the longest note an editorial column takes.
    std::string words;
    while (words.size() < 1990) words += "words ";
    // The loop stops at 332 repeats of six characters, 1992 in all, so the note is 50 texts of
    // that length.
    const json long_note(std::vector<std::string>(50, words));
    for (const auto& row : pub::styles()) {
        PubFixture f;
        json p{{"extent", kPubWide}, {"style", row.name}, {"title", "World"}};
        if (row.name == "editorial") p["note"] = long_note;
        const json r = f.ok(p);
        // sanitize() repairs in place, so it works on a copy; an equal result means no value had
        // to be changed.
        omap::Layout copy = f.last();
        copy.sanitize();
        EXPECT_EQ(copy, f.last()) << row.name;
        if (row.name == "editorial") {
            // Such a note must still succeed, with a warning in the answer and not a refusal.
            EXPECT_NE(std::find(r.at("warnings").begin(), r.at("warnings").end(),
                                "the column's note leaves the locator and the legend little room "
                                "under it: shorten the note"),
                      r.at("warnings").end());
        }
    }
}

TEST(LayoutPublication, OneUndoTakesTheLayoutAndItsGlobe) {
    PubFixture f;
    const auto maps = f.s.project.maps;
    const auto layouts = f.s.project.layouts;
    const auto open = f.s.open_layout;
    f.ok({{"extent", kPubSquare}});
    // The globe is a map of its own, so the run changes maps and layouts together; a separate undo
    // step for each would leave one behind after the single undo().
    EXPECT_EQ(f.s.project.maps.size(), maps.size() + 1);
    ASSERT_TRUE(f.s.undo());
    EXPECT_EQ(f.s.project.layouts, layouts);
    EXPECT_EQ(f.s.project.maps.size(), maps.size());
    EXPECT_EQ(f.s.open_layout, open);
}

TEST(LayoutPublication, TheDefaultAreaIsTheView) {
    PubFixture f;
    f.s.zoom_to_extent(orvella::geom::Extent{0.0, 40.0, 20.0, 50.0});
    const auto e = f.s.view_extent_lonlat();
    const json r = f.ok(json::object());
    const auto& mf = std::get<omap::ElementKind::MapFrame>(f.element("Map Frame")->kind.value);
    EXPECT_GT(mf.center.x, e.min_x);
    EXPECT_LT(mf.center.x, e.max_x);
    EXPECT_GT(mf.center.y, e.min_y);
    EXPECT_LT(mf.center.y, e.max_y);
    // The view may reach past the edges of the world, so it is held to ±180 and ±90 before the
    // step is worked out; the command's step has to agree with that.
    EXPECT_EQ(r.at("grid").get<double>(),
              orvella::engine::layout::graticule_step(
                  {std::clamp(e.min_x, -180.0, 180.0), std::clamp(e.min_y, -90.0, 90.0),
                   std::clamp(e.max_x, -180.0, 180.0), std::clamp(e.max_y, -90.0, 90.0)}));
}

}  // namespace

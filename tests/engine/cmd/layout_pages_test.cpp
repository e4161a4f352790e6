// Making, opening, closing, removing, renaming and copying layouts, their page
// sizes and decimal marks, and the map frame a new layout starts with: the
// answers, every refusal's text, that a refusal changes nothing, and undo.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/camera.hpp"

namespace {

using nlohmann::json;
namespace eng = orvella::engine;
namespace omap = orvella::map;
namespace lay = orvella::engine::layout;

// What the layout commands may change, compared before and after.
struct LayoutState {
    std::vector<omap::Layout> layouts;
    std::optional<std::size_t> open;
    // Member by member, so a command that keeps the layouts but moves the open index still counts
    // as a change.
    bool operator==(const LayoutState&) const = default;
};

// Each test builds its own session, so indexes can be written out: the sample atlas starts with no
// layouts and the first one made is index 0. Two checks are built on error() and ok():
// expect_refused() wraps the first, run_and_check_undo() the second.
struct Fixture {
    eng::Session s{eng::sample::world_atlas(omap::Worldview::Default)};

    LayoutState state() const { return {s.project.layouts, s.open_layout}; }
    // A success where a refusal was expected comes back as "<ok> " and the answer, so the text
    // comparison fails with the answer in its message.
    std::string error(std::string_view cmd, const json& p) {
        auto r = s.run(cmd, p);
        return r ? "<ok> " + r->dump() : r.error();
    }
    // A refusal is recorded with EXPECT and a null answer is returned; ASSERT cannot be used here
    // because it returns without a value. The caller goes on, so a later mismatch may just follow
    // from this one.
    json ok(std::string_view cmd, const json& p) {
        auto r = s.run(cmd, p);
        EXPECT_TRUE(r) << cmd << " " << p.dump() << ": " << (r ? "" : r.error());
        return r ? *r : json();
    }
    // Blank layouts named as given, in order; the last one is left open.
    void blanks(std::initializer_list<const char*> names) {
        // The names given must differ ignoring letter case, or layout.new numbers the later one
        // and a lookup by the plain name finds the earlier. "blank" gives a page without elements.
        for (const char* n : names) ok("layout.new", {{"name", n}, {"template", "blank"}});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& l : s.project.layouts) out.push_back(l.name);
        return out;
    }
    // A refusal leaves the layouts and the open layout as they were.
    void expect_refused(std::string_view cmd, const json& p, std::string_view message) {
        const LayoutState before = state();
        EXPECT_EQ(error(cmd, p), message) << cmd << " " << p.dump();
        EXPECT_EQ(state(), before) << cmd << " " << p.dump();
    }
    // A changing command that succeeds is one undo step, and redo repeats it.
    json run_and_check_undo(std::string_view cmd, const json& p) {
        const LayoutState before = state();
        json r = ok(cmd, p);
        const LayoutState after = state();
        // A command that changes nothing fails here, so calls that ask for what is already set
        // must go through ok() instead.
        EXPECT_NE(after, before) << cmd << " " << p.dump();
        EXPECT_TRUE(s.undo());
        EXPECT_EQ(state(), before) << cmd << " " << p.dump();
        // Ends with the command redone, so callers can look at its result in the session, and must
        // call undo() themselves to get back.
        EXPECT_TRUE(s.redo());
        EXPECT_EQ(state(), after) << cmd << " " << p.dump();
        return r;
    }
};

TEST(LayoutPages, NewLayoutOfTheMapTemplate) {
    Fixture f;
    const json r = f.run_and_check_undo("layout.new", json::object());
    EXPECT_EQ(r, (json{{"layout", 0}, {"name", "Layout"}}));
    ASSERT_EQ(f.s.project.layouts.size(), 1u);
    EXPECT_EQ(f.s.open_layout, std::optional<std::size_t>(0));
    const omap::Layout& l = f.s.project.layouts[0];
    EXPECT_EQ(l.name, "Layout");
    EXPECT_DOUBLE_EQ(l.width, 279.4);
    EXPECT_DOUBLE_EQ(l.height, 215.9);
    EXPECT_FALSE(l.series);
    EXPECT_TRUE(l.guides.empty());
    EXPECT_FALSE(l.decimal_comma);
    EXPECT_EQ(l.next_id, 7u);

    const double W = 279.4, H = 215.9;
    // Worked out for this page: fw is 0.72 × 259.4 = 186.768, fh is 177.9, lx is 202.768 and lw is
    // 66.632. The right column therefore starts 6 mm after the frame, which ends at x = 196.768,
    // and stops 10 mm short of the page's edge.
    const double fw = 0.72 * (W - 20), fh = H - 38, lx = fw + 16, lw = W - lx - 10;
    struct Row {
        const char* name;
        // Tied to the order of the alternatives in the element variant: 0 map frame, 1 north
        // arrow, 2 scale bar, 3 legend, 5 text. Reordering them there breaks these rows.
        std::size_t kind;  // the variant's index
        double x, y, w, h;
    };
    // Down the right column the pieces do not touch: the legend ends at 26 + 106.74 = 132.74, the
    // north arrow runs from 136.298 to 160.298 and the scale bar starts at 164.298. The arrow is
    // 16 wide, so taking 8 from the column's middle centres it.
    const std::vector<Row> rows = {
        {"Map Frame", 0, 10, 26, fw, fh},
        {"Title", 5, 10, 10, W - 20, 14},
        {"Legend", 3, lx, 26, lw, 0.6 * fh},
        {"North Arrow", 1, lx + 0.5 * lw - 8, 0.62 * fh + 26, 16, 24},
        {"Scale Bar", 2, lx, 0.62 * fh + 54, lw, 12},
        {"Credits", 5, lx, H - 20, lw, 10},
    };
    ASSERT_EQ(l.elements.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& e = l.elements[i];
        // Ids follow the order of the rows, which makes the map frame id 1, the number the legend,
        // north arrow and scale bar below begin with.
        EXPECT_EQ(e.id, i + 1) << rows[i].name;
        EXPECT_EQ(e.name, rows[i].name);
        EXPECT_EQ(e.kind.value.index(), rows[i].kind) << rows[i].name;
        EXPECT_NEAR(e.x, rows[i].x, 1e-9) << rows[i].name;
        EXPECT_NEAR(e.y, rows[i].y, 1e-9) << rows[i].name;
        EXPECT_NEAR(e.w, rows[i].w, 1e-9) << rows[i].name;
        EXPECT_NEAR(e.h, rows[i].h, 1e-9) << rows[i].name;
        EXPECT_TRUE(e.visible);
        EXPECT_FALSE(e.locked);
    }

    // The frame shows the active map as its view does.
    const omap::Map& m = f.s.map();
    ASSERT_EQ(m.name, "World");
    const auto* frame = l.elements[0].kind.get_if<omap::ElementKind::MapFrame>();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(*frame, lay::frame_from_view(f.s, "World", fw, omap::FrameShape{}));
    // The ground across the view: 1200 is the default export width, also asserted in
    // FrameFromTheView, times the resolution and the local ground scale. Dividing by the frame's
    // width in metres, fw / 1000, gives the scale's denominator.
    const double ground =
        1200.0 * m.camera.res * m.ground_scale_at(m.camera.center[0], m.camera.center[1]);
    EXPECT_NEAR(frame->scale, std::clamp(ground / (fw / 1000.0), 100.0, 1e10),
                frame->scale * 1e-12);

    const auto* title = l.elements[1].kind.get_if<omap::ElementKind::Text>();
    ASSERT_NE(title, nullptr);
    omap::ElementKind::Text want_title{"World",
                                       22.0,
                                       omap::Color::rgba(0x1F, 0x29, 0x37, 255),
                                       true,
                                       false,
                                       omap::TextAlign::Left,
                                       0.0,
                                       omap::FontFamily::Sans};
    EXPECT_EQ(*title, want_title);
    omap::ElementKind::Text want_credits = want_title;
    want_credits.text = "{scale} · {date}";
    want_credits.size = 8.0;
    want_credits.color = omap::Color::rgba(0x55, 0x5B, 0x66, 255);
    want_credits.bold = false;
    EXPECT_EQ(*l.elements[5].kind.get_if<omap::ElementKind::Text>(), want_credits);

    EXPECT_EQ(*l.elements[2].kind.get_if<omap::ElementKind::Legend>(),
              (omap::ElementKind::Legend{1, "Legend", false, false, {}}));
    const omap::Color dark = omap::Color::rgba(0x22, 0x22, 0x22, 255);
    EXPECT_EQ(*l.elements[3].kind.get_if<omap::ElementKind::NorthArrow>(),
              (omap::ElementKind::NorthArrow{1, omap::NorthArrowStyle::Classic, dark, dark}));
    EXPECT_EQ(*l.elements[4].kind.get_if<omap::ElementKind::ScaleBar>(),
              (omap::ElementKind::ScaleBar{1, omap::ScaleUnits::Auto, 4,
                                           omap::ScaleBarStyle::Alternating}));

    // The next one is named apart from the first, letter case ignored.
    f.ok("layout.rename", {{"newName", "layout"}});
    // Trimmed to "LAYOUT", which meets the renamed "layout" once case is ignored, so it takes the
    // number 2 and keeps the letter case it was asked in.
    EXPECT_EQ(f.run_and_check_undo("layout.new", {{"name", "  LAYOUT \t"}}),
              (json{{"layout", 1}, {"name", "LAYOUT 2"}}));
    EXPECT_EQ(f.s.open_layout, std::optional<std::size_t>(1));
    // A blank or non-text name is "Layout".
    EXPECT_EQ(f.ok("layout.new", {{"name", "   "}})["name"], "Layout 3");
    // "layout", "LAYOUT 2" and "Layout 3" are taken by now, so the fallback "Layout" gets the next
    // free number, 4.
    EXPECT_EQ(f.ok("layout.new", {{"name", 7}})["name"], "Layout 4");
}

TEST(LayoutPages, NewLayoutPagesAndTemplates) {
    struct Case {
        json params;
        double width = 0, height = 0;  // when it succeeds
        std::size_t elements = 6;
        std::string error{};
    };
    const std::string long_page(100, 'q');
    // Page names ignore letter case but are not trimmed, while orientations and templates must
    // match exactly. Width and height replace sides of the page first and the orientation turns
    // the result: 200 by 300 lies down as 300 by 200 unless portrait is asked for. The limits 20
    // and 5000 are themselves allowed. Rows with several bad values fix the order of the checks:
    // page, orientation, size, template.
    const std::vector<Case> cases = {
        {json::object(), 279.4, 215.9},
        {{{"page", "A4"}, {"orientation", "portrait"}}, 210, 297},
        {{{"page", "a4"}}, 297, 210},
        {{{"page", "TABloid"}}, 431.8, 279.4},
        {{{"page", "legal"}, {"orientation", "portrait"}}, 215.9, 355.6},
        {{{"page", "a0"}}, 1189, 841},
        {{{"page", "A5"}, {"template", "blank"}}, 210, 148, 0},
        {{{"page", 4}, {"orientation", 1}}, 279.4, 215.9},  // not texts: the defaults
        {{{"width", "250"}}, 250, 215.9},
        {{{"width", true}, {"height", "tall"}}, 279.4, 215.9},  // unreadable: ignored
        {{{"width", 200}, {"height", 300}}, 300, 200},
        {{{"width", 200}, {"height", 300}, {"orientation", "portrait"}}, 200, 300},
        {{{"width", 5000}, {"height", 20}}, 5000, 20},
        {{{"template", 3}}, 279.4, 215.9},  // not a text: the map template
        {{{"width", 10}}, 0, 0, 0, "pages are 20 to 5000 mm on a side"},
        {{{"width", 5000.5}}, 0, 0, 0, "pages are 20 to 5000 mm on a side"},
        {{{"height", 19.99}, {"orientation", "portrait"}},
         0,
         0,
         0,
         "pages are 20 to 5000 mm on a side"},
        {{{"page", "A4 "}}, 0, 0, 0, "unknown page size 'A4 '"},
        {{{"page", "letterletterlett"}}, 0, 0, 0, "unknown page size 'letterletterlett'"},
        {{{"page", long_page}}, 0, 0, 0, "unknown page size '" + std::string(64, 'q') + "…'"},
        {{{"orientation", "Portrait"}}, 0, 0, 0, "unknown orientation 'Portrait'"},
        {{{"page", "b5"}, {"orientation", "up"}, {"width", 1}}, 0, 0, 0, "unknown page size 'b5'"},
        {{{"orientation", "up"}, {"width", 1}}, 0, 0, 0, "unknown orientation 'up'"},
        {{{"page", "a5"}, {"template", "Map"}}, 0, 0, 0, "unknown template 'Map'"},
        {{{"page", "x"}, {"template", "nope"}}, 0, 0, 0, "unknown page size 'x'"},
        {{{"width", 1}, {"template", "nope"}}, 0, 0, 0, "pages are 20 to 5000 mm on a side"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.blanks({"First"});
        if (!c.error.empty()) {
            f.expect_refused("layout.new", c.params, c.error);
            continue;
        }
        const json r = f.ok("layout.new", c.params);
        EXPECT_EQ(r["layout"], 1) << c.params.dump();
        ASSERT_EQ(f.s.project.layouts.size(), 2u) << c.params.dump();
        const omap::Layout& l = f.s.project.layouts[1];
        EXPECT_NEAR(l.width, c.width, 1e-9) << c.params.dump();
        EXPECT_NEAR(l.height, c.height, 1e-9) << c.params.dump();
        EXPECT_EQ(l.elements.size(), c.elements) << c.params.dump();
        EXPECT_EQ(l.next_id, c.elements + 1) << c.params.dump();
        EXPECT_EQ(f.s.open_layout, std::optional<std::size_t>(1)) << c.params.dump();
    }
}

TEST(LayoutPages, PageSetup) {
    struct Case {
        json params;
        double width = 0, height = 0;
        const char* decimal = ".";
        std::string error{};
    };
    // On an A4 landscape page with the decimal point.
    const std::vector<Case> cases = {
        {json::object(), 297, 210},
        {{{"orientation", "portrait"}}, 210, 297},
        {{{"orientation", "landscape"}}, 297, 210},
        {{{"page", "a4"}}, 210, 297},  // upright, unlike layout.new
        {{{"page", "A3"}, {"orientation", "landscape"}}, 420, 297},
        {{{"width", 100}}, 100, 210},
        {{{"height", "400"}, {"orientation", "landscape"}}, 400, 297},
        {{{"decimal", " , "}}, 297, 210, ","},
        {{{"decimal", "."}}, 297, 210, "."},
        {{{"decimal", nullptr}, {"page", "a5"}}, 148, 210, "."},
        {{{"page", "a3"}, {"decimal", ";"}}, 0, 0, ".", R"(decimal is "." or ",")"},
        {{{"decimal", 1}}, 0, 0, ".", R"(decimal is "." or ",")"},
        {{{"decimal", ". ,"}}, 0, 0, ".", R"(decimal is "." or ",")"},
        {{{"page", "a6"}, {"decimal", ";"}}, 0, 0, ".", "unknown page size 'a6'"},
        {{{"orientation", "tall"}}, 0, 0, ".", "unknown orientation 'tall'"},
        {{{"height", 6000}}, 0, 0, ".", "pages are 20 to 5000 mm on a side"},
        {{{"layout", 3}}, 0, 0, ".", "no layout 3"},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Lies down without being asked, 297 by 210, and comes from the map template, so there are
        // elements to see left in place.
        f.ok("layout.new", {{"page", "a4"}});
        const std::vector<omap::Element> elements = f.s.project.layouts[0].elements;
        if (!c.error.empty()) {
            f.expect_refused("layout.page", c.params, c.error);
            continue;
        }
        // Rows that ask for what the page already has, such as landscape, must not go through
        // run_and_check_undo(), which requires a change. string_view compares the text; two char
        // pointers would be compared by address.
        const bool changes =
            c.width != 297 || c.height != 210 || c.decimal != std::string_view(".");
        const LayoutState before = f.state();
        const json r =
            changes ? f.run_and_check_undo("layout.page", c.params) : f.ok("layout.page", c.params);
        if (!changes) EXPECT_EQ(f.state(), before) << c.params.dump();
        // The answer gives the resulting size and mark, whether asked for or kept. Sides are
        // replaced before the turn: height 400 makes 297 by 400, which landscape turns to 400 by
        // 297.
        EXPECT_EQ(r, (json{{"width", c.width}, {"height", c.height}, {"decimal", c.decimal}}))
            << c.params.dump();
        const omap::Layout& l = f.s.project.layouts[0];
        EXPECT_EQ(l.decimal_comma, std::string_view(c.decimal) == ",");
        // Nothing on the page moves with it.
        EXPECT_EQ(l.elements, elements) << c.params.dump();
    }

    // The mark stays until it is asked for again.
    Fixture f;
    f.ok("layout.new", json::object());
    f.ok("layout.page", {{"decimal", ","}});
    EXPECT_EQ(f.ok("layout.page", {{"width", 300}})["decimal"], ",");
    EXPECT_EQ(f.ok("layout.page", {{"decimal", "."}})["decimal"], ".");
}

TEST(LayoutPages, OpenAndClose) {
    Fixture f;
    EXPECT_EQ(f.ok("layout.close", json::object()), json(nullptr));  // nothing open
    f.blanks({"A", "B"});
    EXPECT_EQ(f.ok("layout.close", json::object()), json(nullptr));
    EXPECT_EQ(f.s.open_layout, std::nullopt);

    struct Case {
        json params;
        // One field serves both outcomes: a number in text form for a success, the whole message
        // for a refusal.
        std::string answer;  // the index opened, or the error
    };
    // Letter case is ignored but blanks are not, so "b" finds B and " A" finds nothing. A "layout"
    // key outranks "name" even when null, and null falls back to the open layout, which the loop
    // has closed: hence the refusal in that row.
    const std::vector<Case> cases = {
        {json::object(), "open a layout first"},
        {{{"name", "b"}}, "1"},
        {{{"layout", 0}}, "0"},
        {{{"name", "A"}, {"layout", "B"}}, "1"},  // "layout" wins
        {{{"name", "A"}, {"layout", nullptr}}, "open a layout first"},
        {{{"name", 1}}, "open a layout first"},
        {{{"name", " A"}}, "no layout ' A'"},
        {{{"layout", 2}}, "no layout 2"},
        {{{"layout", -1}}, "layout must be a layout's name or index"},
    };
    for (const auto& c : cases) {
        // Closed again for each row, or a row after a success would find the layout opened there
        // and not be refused.
        f.s.open_layout.reset();
        const LayoutState before = f.state();
        auto r = f.s.run("layout.activate", c.params);
        if (r) {
            EXPECT_EQ(*r, (json{{"layout", std::stoul(c.answer)}})) << c.params.dump();
            EXPECT_EQ(f.s.open_layout, std::optional<std::size_t>(std::stoul(c.answer)));
        } else {
            EXPECT_EQ(r.error(), c.answer) << c.params.dump();
            EXPECT_EQ(f.state(), before) << c.params.dump();
        }
        EXPECT_EQ(f.s.project.layouts, before.layouts);
    }

    // Opening and closing change the project in no way, and are no undo step.
    const auto steps = f.s.history.undo_stack.size();
    f.ok("layout.activate", {{"layout", 1}});
    f.ok("layout.close", json::object());
    EXPECT_EQ(f.s.history.undo_stack.size(), steps);
}

TEST(LayoutPages, Remove) {
    struct Case {
        json params;
        std::optional<std::size_t> open_before;
        std::vector<std::string> left;
        std::optional<std::size_t> open_after;
    };
    // The open index names a position, so removing an earlier layout must shift it: with C open at
    // 2, taking out A leaves B and C, and C is now 1. In the last row "layout" outranks "name", so
    // B goes and not A.
    const std::vector<Case> cases = {
        {{{"name", "a"}}, 2, {"B", "C"}, 1},   // before the open one: it moves down
        {{{"layout", 2}}, 2, {"A", "B"}, {}},  // the open one: none open
        {{{"name", "C"}}, 0, {"A", "B"}, 0},   // after the open one: unchanged
        {json::object(), 1, {"A", "C"}, {}},   // the open one by default
        {{{"name", "A"}, {"layout", 1}}, {}, {"A", "C"}, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.blanks({"A", "B", "C"});
        f.s.open_layout = c.open_before;
        EXPECT_EQ(f.run_and_check_undo("layout.remove", c.params), json(nullptr));
        EXPECT_EQ(f.names(), c.left) << c.params.dump();
        EXPECT_EQ(f.s.open_layout, c.open_after) << c.params.dump();
    }
    Fixture f;
    f.expect_refused("layout.remove", json::object(), "open a layout first");
    f.blanks({"A", "B"});
    f.s.open_layout.reset();
    f.expect_refused("layout.remove", json::object(), "open a layout first");
    f.expect_refused("layout.remove", {{"name", "Z"}}, "no layout 'Z'");
    f.expect_refused("layout.remove", {{"layout", true}},
                     "layout must be a layout's name or index");
}

TEST(LayoutPages, Rename) {
    Fixture f;
    // The new name is asked for before any layout is looked up.
    for (const json& p : {json::object(), json{{"newName", " \t "}}, json{{"newName", 5}},
                          json{{"newName", nullptr}}}) {
        // The session has no layouts yet, so a lookup made first would answer "open a layout
        // first" instead.
        f.expect_refused("layout.rename", p, "newName is required");
    }
    f.blanks({"Plan", "Other"});
    f.expect_refused("layout.rename", {{"name", "x"}, {"newName", "y"}}, "no layout 'x'");
    f.s.open_layout.reset();
    f.expect_refused("layout.rename", {{"newName", "y"}}, "open a layout first");

    struct Case {
        json params;
        const char* name;
        std::size_t index;
    };
    // The new name is trimmed and kept apart from the others ignoring letter case: " PLAN "
    // becomes "PLAN" and meets "Plan", so it ends as "PLAN 2". The 250 characters of the last row
    // are cut to 200.
    const std::vector<Case> cases = {
        {{{"name", "Plan"}, {"newName", "plan"}}, "plan", 0},  // itself does not count
        {{{"name", "other"}, {"newName", " PLAN "}}, "PLAN 2", 1},
        {{{"name", "Other"}, {"layout", "Plan"}, {"newName", "C"}}, "C", 0},  // "layout" wins
        {{{"layout", 1}, {"newName", std::string(250, 'n')}}, nullptr, 1},
    };
    for (const auto& c : cases) {
        const json r = f.run_and_check_undo("layout.rename", c.params);
        const std::string want = c.name ? c.name : std::string(200, 'n');
        EXPECT_EQ(r, (json{{"name", want}})) << c.params.dump();
        EXPECT_EQ(f.s.project.layouts[c.index].name, want);
        // run_and_check_undo() leaves the rename redone; taking it back lets the next row find
        // Plan and Other under their first names.
        f.s.undo();
    }
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Plan", "Other"}));
}

TEST(LayoutPages, Duplicate) {
    Fixture f;
    f.ok("layout.new", {{"name", "Plan"}, {"page", "a3"}});
    f.ok("layout.page", {{"decimal", ","}});
    // Written straight into the project, with no command and no undo step, to move these fields
    // off their defaults; a copy that left one out would differ from plan below.
    f.s.project.layouts[0].guides.x = {10, 20};
    f.s.project.layouts[0].series = omap::MapSeries{1, "Lakes", "name", 0.2, 3};
    f.s.project.layouts[0].next_id = 40;
    const omap::Layout plan = f.s.project.layouts[0];

    EXPECT_EQ(f.run_and_check_undo("layout.duplicate", {{"name", "plan"}}),
              (json{{"name", "Plan copy"}, {"layout", 1}}));
    EXPECT_EQ(f.s.open_layout, std::optional<std::size_t>(1));
    omap::Layout copy = f.s.project.layouts[1];
    // The name is the one field meant to differ, so it is evened out before the whole comparison;
    // next_id 40 must be carried over too.
    copy.name = plan.name;
    EXPECT_EQ(copy, plan);  // copied whole

    // Without a choice the open layout, now the copy, is copied.
    EXPECT_EQ(f.ok("layout.duplicate", json::object()),
              (json{{"name", "Plan copy copy"}, {"layout", 2}}));
    f.s.undo();
    EXPECT_EQ(f.ok("layout.duplicate", {{"name", "Plan"}}),
              (json{{"name", "Plan copy 2"}, {"layout", 1}}));
    // A copy goes in right after its source, not at the end, so it pushes the earlier copy from
    // index 1 to 2.
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Plan", "Plan copy 2", "Plan copy"}));
    // An asked name is trimmed and kept apart from every layout, the source too.
    EXPECT_EQ(f.ok("layout.duplicate", {{"layout", 0}, {"newName", " PLAN "}}),
              (json{{"name", "PLAN 2"}, {"layout", 1}}));
    // A blank name counts as none given, and with "Plan copy" and "Plan copy 2" present the
    // default takes 3.
    EXPECT_EQ(f.ok("layout.duplicate", {{"layout", 0}, {"newName", "  "}}),
              (json{{"name", "Plan copy 3"}, {"layout", 1}}));

    f.s.open_layout.reset();
    f.expect_refused("layout.duplicate", json::object(), "open a layout first");
    f.expect_refused("layout.duplicate", {{"layout", 9}}, "no layout 9");
}

TEST(LayoutPages, DuplicateOfALongName) {
    Fixture f;
    // 200 two-byte characters: names are cut by characters.
    std::string long_name;
    // Two bytes a turn in UTF-8, 400 in all; a cut at 200 bytes would halve the name.
    for (int i = 0; i < 200; ++i) long_name += "é";
    f.blanks({long_name.c_str()});
    ASSERT_EQ(f.names()[0], long_name);
    std::string want;
    // The name, not the suffix, gives way: 195 characters and the five of " copy" make 200 again.
    for (int i = 0; i < 195; ++i) want += "é";
    want += " copy";
    EXPECT_EQ(f.ok("layout.duplicate", json::object())["name"], want);
}

TEST(LayoutPages, FrameFromTheView) {
    eng::Session s{eng::Project::create("P")};
    auto& m = s.map_mut().first;
    m.camera.center = {0.0, 0.0};
    m.camera.res = 10.0;
    m.camera.bearing = 30.0;
    m.camera.pitch = 40.0;
    // The scale below depends on these two defaults, so they are pinned first: 1200 × 10 × 1.0 is
    // 12,000 m of ground, and over a frame of 0.12 m that is 1:100,000.
    ASSERT_EQ(s.export_size[0], 1200.0);
    ASSERT_DOUBLE_EQ(m.ground_scale_at(0, 0), 1.0);

    const omap::FrameShape circle{omap::FrameShape::Kind::Circle, {}};
    const omap::ElementKind::MapFrame frame = lay::frame_from_view(s, "Elsewhere", 120.0, circle);
    EXPECT_EQ(frame.map, "Elsewhere");
    EXPECT_NEAR(frame.scale, 100'000.0, 1e-6);
    EXPECT_NEAR(frame.center.x, 0.0, 1e-9);
    EXPECT_NEAR(frame.center.y, 0.0, 1e-9);
    EXPECT_EQ(frame.shape, circle);
    EXPECT_FALSE(frame.grid);
    EXPECT_FALSE(frame.extent_of);
    EXPECT_EQ(frame.extent_color, omap::Color::rgba(208, 28, 28, 255));
    EXPECT_EQ(frame.extent_width, 2.0);
    EXPECT_EQ(frame.bearing, 30.0);
    EXPECT_EQ(frame.pitch, 40.0);

    // Held to 1:100 .. 1:10,000,000,000.
    m.camera.res = omap::kMinRes;
    EXPECT_EQ(lay::frame_from_view(s, "Map", 5000.0, {}).scale, 100.0);
    m.camera.res = omap::kMaxRes;
    EXPECT_EQ(lay::frame_from_view(s, "Map", 1.0, {}).scale, 1e10);
    // A frame of no width must give the upper limit, not an infinite or undefined scale.
    EXPECT_EQ(lay::frame_from_view(s, "Map", 0.0, {}).scale, 1e10);
    // The session's export width sets the ground covered.
    m.camera.res = 10.0;
    s.export_size[0] = 600.0;
    EXPECT_NEAR(lay::frame_from_view(s, "Map", 120.0, {}).scale, 50'000.0, 1e-6);
    // Reading the view changes nothing.
    EXPECT_EQ(s.map().camera.res, 10.0);
}

TEST(LayoutPages, SharedReaders) {
    struct DecimalCase {
        json params;
        std::optional<lay::DecimalMark> mark;  // none: refused
    };
    using M = lay::DecimalMark;
    // A missing or null mark means leave it as it is, and so do parameters that are not an object.
    // An empty text is refused, unlike null.
    const std::vector<DecimalCase> decimals = {
        {json::object(), M::Unchanged},       {{{"decimal", nullptr}}, M::Unchanged},
        {json::array(), M::Unchanged},        {{{"decimal", "."}}, M::Point},
        {{{"decimal", "\t,\n"}}, M::Comma},   {{{"decimal", ""}}, std::nullopt},
        {{{"decimal", ";"}}, std::nullopt},   {{{"decimal", 0.5}}, std::nullopt},
        {{{"decimal", false}}, std::nullopt},
    };
    for (const auto& c : decimals) {
        const auto r = lay::decimal_param(c.params);
        if (c.mark) {
            ASSERT_TRUE(r) << c.params.dump();
            EXPECT_EQ(*r, *c.mark) << c.params.dump();
        } else {
            ASSERT_FALSE(r) << c.params.dump();
            EXPECT_EQ(r.error(), R"(decimal is "." or ",")");
        }
    }

    // Pairs of input and result. A text "name" becomes "layout" when no "layout" key is there, and
    // the other keys are dropped: "newName" is not in the result, so a caller must read it from
    // the parameters it was given. Otherwise the input comes back unchanged, a null "layout"
    // included.
    const std::vector<std::pair<json, json>> names = {
        {{{"name", "A"}, {"newName", "B"}}, {{"layout", "A"}}},
        {{{"name", "A"}, {"layout", nullptr}}, {{"name", "A"}, {"layout", nullptr}}},
        {{{"name", "A"}, {"layout", 1}}, {{"name", "A"}, {"layout", 1}}},
        {{{"name", 3}}, {{"name", 3}}},
        {json::array({"name"}), json::array({"name"})},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(lay::name_as_layout(in), out) << in.dump();

    // The fallback is the start size when no page is named; Letter without one.
    const auto letter = lay::page_size(json::object(), std::nullopt);
    ASSERT_TRUE(letter);
    EXPECT_EQ(*letter, std::make_pair(215.9, 279.4));
    const auto kept = lay::page_size(json{{"orientation", "landscape"}}, std::pair{30.0, 40.0});
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::make_pair(40.0, 30.0));
    const auto named = lay::page_size(json{{"page", "Letter"}}, std::pair{30.0, 40.0});
    ASSERT_TRUE(named);
    // A named page replaces the fallback entirely, and without an orientation it stays upright.
    EXPECT_EQ(*named, std::make_pair(215.9, 279.4));
}

}  // namespace

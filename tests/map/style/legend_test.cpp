/*
 * Checks how a renderer describes its classes in a legend and how edits to single classes are
 * applied, refused and carried over to a rebuilt renderer. Renderers are built by hand or from
 * small datasets without geometry, then read back as legend rows or through the variant in kind.
 * Class edits go through style_class and set_class_strokes, which find the class by value, by
 * number or as the catch-all. The carry tests edit one renderer, build a second from data and pass
 * the first to carry_class_edits. Field, ramp and breaks then decide what survives.
 */
#include "map/style/legend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "style_helpers.hpp"

namespace {

using orvella::data::Dataset;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::GeometryType;
using namespace orvella::map;

using orvella::tests::hex;

// Adds one feature per value, in order, so a position in the values is also the feature's position
// in the drawn flags. The features have no geometry, as the legend tests depend on attribute
// values alone.
Dataset text_ds(GeometryType gt, std::vector<std::string> values) {
    Dataset ds("t", gt, {{"k", FieldType::Text, {}}});
    for (auto& v : values) ds.push_feature(std::nullopt, {Value::text(v)});
    return ds;
}

// Everything but the two colours is fixed, so symbols made here differ in fill and outline only.
Symbol sym(const char* fill, const char* stroke) {
    return Symbol{hex(fill), hex(stroke), 1.f, 0.f, MarkerShape::Circle};
}

Renderer::Unique unique_abc() {
    Renderer::Unique u;
    u.field = "k";
    u.classes = {{"a", sym("#FF0000", "#990000")},
                 {"b", sym("#00FF00", "#009900")},
                 {"c", sym("#0000FF", "#000099")}};
    u.other = sym("#B0B0B0", "#6A6A6A");
    return u;
}

// A star marks the catch-all row, so one comparison of strings checks text, order and the is_other
// flag together.
std::vector<std::string> labels_of(const std::vector<LegendRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label + (r.is_other ? "*" : ""));
    return out;
}

TEST(LegendRows, ProportionalThreeSizes) {
    Renderer::Proportional p;
    p.field = "v";
    p.base = sym("#123456", "#FFFFFF");
    p.min = 0;
    p.max = 2000000;
    auto rows = Renderer(p).class_rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(labels_of(rows), (std::vector<std::string>{"0", "1.0M", "2.0M"}));
    EXPECT_EQ(rows[0].symbol.size, 4.f);
    // The middle row stands at 1000000, half of the maximum, and 0.707 is the square root of one
    // half to three places. The rounded factor is part of the expected result: a full root would
    // give about 20.9706 and fail both this check and the next.
    EXPECT_EQ(rows[1].symbol.size, 4.f + 24.f * 0.707f);
    EXPECT_NEAR(rows[1].symbol.size, 20.968f, 1e-4);
    EXPECT_EQ(rows[2].symbol.size, 28.f);
    EXPECT_EQ(rows[1].symbol.fill, hex("#123456"));
}

TEST(LegendRows, GraduatedRangeLabels) {
    Renderer::Graduated g;
    g.field = "v";
    g.min = 3;
    // A break is the upper end of its class. The first row runs from min, 3, to 12600 and the
    // second from there to 1000000, both written in compact form as 13K and 1.0M.
    g.breaks = {12600, 1000000};
    g.symbols = {sym("#111111", "#000000"), sym("#222222", "#000000"), sym("#333333", "#000000")};
    Renderer r(g);
    // Rows stop at the shorter of breaks and symbols.
    EXPECT_EQ(labels_of(r.class_rows()),
              (std::vector<std::string>{"3 \u2013 13K", "13K \u2013 1.0M"}));
    // Class labels are keyed by class number, and a label replaces the whole range text of its
    // row.
    std::get<Renderer::Graduated>(r.kind).class_labels[1] = "big";
    EXPECT_EQ(labels_of(r.class_rows()), (std::vector<std::string>{"3 \u2013 13K", "big"}));
    // legend_rows of a Graduated renderer is its full legend.
    Dataset ds("t", GeometryType::Point, {{"v", FieldType::Double, {}}});
    // The dataset has no features, yet both rows appear: a graduated legend is not narrowed to
    // what is drawn.
    EXPECT_EQ(r.legend_rows(ds, {}), r.class_rows());
    EXPECT_TRUE(Renderer().class_rows().empty());
}

TEST(LegendRows, UniqueLegendOrderIsCaseFoldedAndStable) {
    Renderer::Unique u;
    u.field = "k";
    u.classes = {
        {"A", Symbol{}}, {"b", Symbol{}}, {"a", Symbol{}}, {"10", Symbol{}}, {"2", Symbol{}}};
    Renderer r(u);
    // "10" comes before "2" because labels are compared as text. "A" and "a" are equal once case
    // is folded, so they keep their order in the class list.
    EXPECT_EQ(labels_of(r.class_rows()),
              (std::vector<std::string>{"10", "2", "A", "a", "b", "<all other values>*"}));
    // Labels decide the order, not values.
    std::get<Renderer::Unique>(r.kind).class_labels["10"] = "zebra";
    // "rest" would sort before "zebra", but the catch-all stays last whatever its label.
    std::get<Renderer::Unique>(r.kind).other_label = "rest";
    EXPECT_EQ(labels_of(r.class_rows()),
              (std::vector<std::string>{"2", "A", "a", "b", "zebra", "rest*"}));
}

TEST(LegendRows, UniqueShowsWhatIsDrawn) {
    auto ds = text_ds(GeometryType::Polyline, {"c", "a", "zzz", "a"});
    Renderer r(unique_abc());
    struct Case {
        std::vector<std::uint8_t> drawn;
        std::vector<std::string> want;
    };
    // The flags belong to the features c, a, zzz, a. With {1, 1, 0, 1} the feature zzz is hidden,
    // and the catch-all row goes with it. Class b has no feature and so never gets a row. An empty
    // list of flags means that everything is drawn.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {}},
        {{1, 1, 0, 1}, {"a", "c"}},
        {{0, 1, 1}, {"a", "<all other values>*"}},  // the fourth feature lies past the flags: drawn
        {{}, {"a", "c", "<all other values>*"}},
    };
    for (const auto& c : cases) EXPECT_EQ(labels_of(r.legend_rows(ds, c.drawn)), c.want);

    // On a line layer a catch-all with a transparent outline shows nothing,
    // even with an opaque fill.
    auto& u = std::get<Renderer::Unique>(r.kind);
    u.other.stroke.a = 0;
    EXPECT_EQ(labels_of(r.legend_rows(ds, {})), (std::vector<std::string>{"a", "c"}));
    // On a polygon layer the fill alone shows it.
    auto poly = text_ds(GeometryType::Polygon, {"zzz"});
    EXPECT_EQ(labels_of(r.legend_rows(poly, {})),
              (std::vector<std::string>{"<all other values>*"}));
    // The outline is already transparent from the step above, so with the fill gone too a polygon
    // catch-all has nothing left to show.
    u.other.fill.a = 0;
    EXPECT_TRUE(r.legend_rows(poly, {}).empty());

    // Without the field every drawn feature falls outside the classes.
    u.field = "missing";
    // The outline has to be opaque again, since ds is a line layer and the row would otherwise be
    // left out for that reason.
    u.other.stroke.a = 255;
    EXPECT_EQ(labels_of(r.legend_rows(ds, {})), (std::vector<std::string>{"<all other values>*"}));
}

TEST(StyleClass, PolygonColourAndOutline) {
    struct Case {
        std::uint8_t previous_alpha;
        const char* color;
        bool keeps_alpha;
        const char* want_fill;
    };
    // When the alpha is kept, 200 stays as it is (C8), but 100 is raised to 150 (96). When it is
    // not kept, the alpha of the given colour is taken unchanged, even one as low as 64 (40).
    const std::vector<Case> cases = {
        {200, "#2E6B4F", true, "#2E6B4FC8"},
        {100, "#2E6B4F", true, "#2E6B4F96"},
        {100, "#2E6B4FFF", false, "#2E6B4F"},
        {200, "#2E6B4F40", false, "#2E6B4F40"},
    };
    for (const auto& c : cases) {
        auto u = unique_abc();
        u.classes[0].symbol.fill.a = c.previous_alpha;
        Renderer r(u);
        ClassStyleEdit e;
        e.color = hex(c.color);
        e.color_keeps_alpha = c.keeps_alpha;
        auto row = r.style_class(ClassRef::by_value("a"), e, GeometryType::Polygon);
        ASSERT_TRUE(row) << row.error();
        EXPECT_EQ(row->symbol.fill, hex(c.want_fill)) << c.color;
        // The outline is the new colour at 0.6 of its brightness: 46, 107, 79 become 28, 64, 47.
        // Its alpha comes from the given colour and not from the fill, so in the first case the
        // fill has 200 and the outline 255.
        Color outline = hex("#1C402F");
        outline.a = hex(c.color).a;
        EXPECT_EQ(row->symbol.stroke, outline) << c.color;
        // The returned row must agree with the stored class, so a caller can show the row without
        // reading the renderer again.
        EXPECT_EQ(std::get<Renderer::Unique>(r.kind).classes[0].symbol, row->symbol);
    }
}

TEST(StyleClass, ColourByGeometryAndOutlineOverride) {
    Color c = hex("#336699");
    struct Case {
        GeometryType gt;
        Symbol want;
    };
    // On lines one colour sets both fill and outline. For points and for layers without geometry
    // only the fill changes, and the outline keeps the #990000 of class a.
    const std::vector<Case> cases = {
        {GeometryType::Polyline, Symbol{c, c, 1.f, 0.f, MarkerShape::Circle}},
        {GeometryType::Point, Symbol{c, hex("#990000"), 1.f, 0.f, MarkerShape::Circle}},
        {GeometryType::None, Symbol{c, hex("#990000"), 1.f, 0.f, MarkerShape::Circle}},
    };
    for (const auto& k : cases) {
        Renderer r(unique_abc());
        ClassStyleEdit e;
        e.color = c;
        auto row = r.style_class(ClassRef::by_value("a"), e, k.gt);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->symbol, k.want);
    }
    Renderer r(unique_abc());
    ClassStyleEdit e;
    e.color = c;
    // An outline given in the edit wins over the darker shade that a polygon would otherwise
    // derive from the fill.
    e.outline = hex("#000000");
    auto row = r.style_class(ClassRef::by_value("a"), e, GeometryType::Polygon);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->symbol.stroke, hex("#000000"));
}

TEST(StyleClass, LabelsAreCleanedAndClearedByTheirDefaults) {
    Renderer r(unique_abc());
    auto& u = std::get<Renderer::Unique>(r.kind);
    ClassStyleEdit e;
    // Inside the label the tab turns into a blank, while the line break at the end is trimmed
    // away.
    e.label = "  Big\tones\n";
    auto row = r.style_class(ClassRef::by_value("b"), e, GeometryType::Point);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, "Big ones");
    EXPECT_EQ(u.class_labels.at("b"), "Big ones");
    // The default label of a class is its value. Setting that text removes the stored entry
    // instead of saving a copy, so class_labels holds no entry that merely repeats the default.
    e.label = "b";
    row = r.style_class(ClassRef::by_value("b"), e, GeometryType::Point);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, "b");
    EXPECT_FALSE(u.class_labels.contains("b"));

    e.label = "others";
    row = r.style_class(ClassRef::other(), e, GeometryType::Point);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->is_other);
    EXPECT_EQ(u.other_label, "others");
    e.label = "<all other values>";
    row = r.style_class(ClassRef::other(), e, GeometryType::Point);
    ASSERT_TRUE(row);
    EXPECT_FALSE(u.other_label);
    EXPECT_EQ(row->label, "<all other values>");

    // A long label keeps its first 200 characters.
    e.label = std::string(250, 'x');
    row = r.style_class(ClassRef::by_value("c"), e, GeometryType::Point);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, std::string(200, 'x'));

    Renderer::Graduated g;
    g.field = "v";
    g.min = 3;
    g.breaks = {12600, 1000000};
    g.symbols = {Symbol{}, Symbol{}, Symbol{}};
    Renderer gr(g);
    auto& gg = std::get<Renderer::Graduated>(gr.kind);
    e.label = "low";
    ASSERT_TRUE(gr.style_class(ClassRef::by_index(0), e, GeometryType::Point));
    EXPECT_EQ(gg.class_labels.at(0), "low");
    // For a graduated class the default is the range text built from min and the first break, so
    // the text has to match its rounded form, 13K, to clear the label.
    e.label = "3 \u2013 13K";
    row = gr.style_class(ClassRef::by_index(0), e, GeometryType::Point);
    ASSERT_TRUE(row);
    EXPECT_FALSE(gg.class_labels.contains(0));
    EXPECT_EQ(row->label, "3 \u2013 13K");
    // The third symbol has no break and so no legend row: the edit is made,
    // then reported.
    e.label = "top";
    e.color = hex("#ABCDEF");
    row = gr.style_class(ClassRef::by_index(2), e, GeometryType::Point);
    // An error here does not mean that nothing happened, unlike the errors in the refusal cases
    // below. A caller that restores state on failure has to allow for this.
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error(), "the class has no legend row");
    EXPECT_EQ(gg.symbols[2].fill, hex("#ABCDEF"));
    EXPECT_EQ(gg.class_labels.at(2), "top");
}

TEST(StyleClass, Refusals) {
    Renderer::Graduated g;
    g.breaks = {1, 2};
    g.symbols = {Symbol{}, Symbol{}};
    Renderer::Graduated none;
    struct Case {
        Renderer r;
        ClassRef ref;
        std::string message;
    };
    // Class values are matched exactly, so "A" does not find "a". A number beyond the last class
    // is reported with the valid range, and for a renderer without classes the upper end is held
    // at 0 instead of becoming -1.
    const std::vector<Case> cases = {
        {Renderer(unique_abc()), ClassRef::by_value("A"), "no class with the value 'A'"},
        {Renderer(unique_abc()), ClassRef::by_index(0),
         "Unique Values classes are named by their value, not by number"},
        {Renderer(g), ClassRef::by_index(2), "no class 2: this renderer has 2 (0 to 1)"},
        {Renderer(none), ClassRef::by_index(0), "no class 0: this renderer has 0 (0 to 0)"},
        {Renderer(g), ClassRef::by_value("1"),
         "Graduated Colors classes are numbered from 0, the lowest"},
        {Renderer(g), ClassRef::other(),
         "Graduated Colors classes are numbered from 0, the lowest"},
        {Renderer(), ClassRef::other(),
         "only Unique Values and Graduated Colors have classes to style"},
        {Renderer(Renderer::Proportional{}), ClassRef::by_index(0),
         "only Unique Values and Graduated Colors have classes to style"},
    };
    ClassStyleEdit e;
    e.color = hex("#010203");
    e.label = "x";
    for (const auto& c : cases) {
        // The edit runs on a copy, so the untouched renderer in the table can serve as the
        // reference for the checks that nothing changed.
        Renderer r = c.r;
        auto row = r.style_class(c.ref, e, GeometryType::Polygon);
        ASSERT_FALSE(row);
        EXPECT_EQ(row.error(), c.message);
        EXPECT_EQ(r, c.r);  // nothing changed
        // Stroke edits resolve the class in the same way, so they must give the same message for
        // the same bad reference.
        auto strokes = r.set_class_strokes(c.ref, {LineStroke{}});
        ASSERT_FALSE(strokes);
        EXPECT_EQ(strokes.error(), c.message);
        EXPECT_EQ(r, c.r);
    }
}

TEST(ClassStrokes, LimitsClampsAndRemoval) {
    Renderer r(unique_abc());
    auto& u = std::get<Renderer::Unique>(r.kind);
    // A list that is too long is refused as a whole and not cut to 16, so nothing is stored for
    // the class.
    auto many = r.set_class_strokes(ClassRef::by_value("a"), std::vector<LineStroke>(17));
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "at most 16 strokes");
    EXPECT_TRUE(u.class_strokes.empty());

    LineStroke wide;
    wide.width = 80.f;
    wide.offset = -250.f;
    LineStroke odd;
    // NaN needs a rule of its own, because comparisons with it are false and a plain clamp would
    // let it through. It becomes a width of 1.
    odd.width = NAN;
    ASSERT_TRUE(r.set_class_strokes(ClassRef::by_value("a"), {wide, odd}));
    ASSERT_EQ(u.class_strokes.at("a").size(), 2u);
    EXPECT_EQ(u.class_strokes.at("a")[0].width, 50.f);
    EXPECT_EQ(u.class_strokes.at("a")[0].offset, -100.f);
    EXPECT_EQ(u.class_strokes.at("a")[1].width, 1.f);
    // An empty list removes the entry, so a class without strokes of its own has no key in the
    // map.
    ASSERT_TRUE(r.set_class_strokes(ClassRef::by_value("a"), {}));
    EXPECT_FALSE(u.class_strokes.contains("a"));
    ASSERT_TRUE(r.set_class_strokes(ClassRef::other(), std::vector<LineStroke>(16)));
    EXPECT_EQ(u.other_strokes.size(), 16u);

    Renderer::Graduated g;
    // There are no breaks here, so these classes have no legend rows. Stroke edits still succeed,
    // because they need only an existing symbol and return no row.
    g.symbols = {Symbol{}, Symbol{}};
    Renderer gr(g);
    auto& gg = std::get<Renderer::Graduated>(gr.kind);
    ASSERT_TRUE(gr.set_class_strokes(ClassRef::by_index(1), {wide}));
    EXPECT_EQ(gg.class_strokes.at(1)[0].width, 50.f);
    ASSERT_TRUE(gr.set_class_strokes(ClassRef::by_index(1), {}));
    EXPECT_TRUE(gg.class_strokes.empty());
}

TEST(SetRamp, RecoloursClassesByGeometry) {
    RampName ramp(Preset::Viridis);
    for (GeometryType gt :
         {GeometryType::Point, GeometryType::Polyline, GeometryType::Polygon, GeometryType::None}) {
        auto u = unique_abc();
        // An alpha that differs from the other classes shows that the polygon branch reads it from
        // each class. Unlike in style_class, 99 is kept and not raised.
        u.classes[1].symbol.fill.a = 99;
        u.class_labels["a"] = "kept";
        Renderer r(u);
        r.set_ramp(ramp, gt);
        const auto& nu = std::get<Renderer::Unique>(r.kind);
        EXPECT_EQ(nu.ramp, ramp);
        EXPECT_EQ(nu.class_labels.at("a"), "kept");
        EXPECT_EQ(nu.other, u.other);
        for (std::size_t i = 0; i < 3; ++i) {
            // A class's colour depends on its position and on the number of classes, so the same
            // class gets another colour when the count changes.
            Color c = ramp.class_color(i, 3);
            const Symbol& s = nu.classes[i].symbol;
            // Polygons keep their alpha and get a derived outline, lines take the colour for both
            // parts, and points as well as layers without geometry keep their outline.
            switch (gt) {
                case GeometryType::Polygon:
                    EXPECT_EQ(s.fill, Color::rgba(c.r, c.g, c.b, u.classes[i].symbol.fill.a));
                    EXPECT_EQ(s.stroke, c.shade(0.6));
                    break;
                case GeometryType::Polyline:
                    EXPECT_EQ(s.fill, c);
                    EXPECT_EQ(s.stroke, c);
                    break;
                default:
                    EXPECT_EQ(s.fill, c);
                    EXPECT_EQ(s.stroke, u.classes[i].symbol.stroke);
            }
        }
    }
    // A default renderer has no classes to recolour, so setting a ramp must leave it exactly as it
    // was.
    Renderer single;
    Renderer before = single;
    single.set_ramp(ramp, GeometryType::Point);
    EXPECT_EQ(single, before);
}

// Builds Unique Values on "k" of a polygon layer.
Renderer build_unique(const Dataset& ds, const RampName& ramp) {
    auto r = symbology::unique_values_of_field(ds, {}, "k", ramp,
                                               Renderer::default_symbol_for(GeometryType::Polygon));
    // EXPECT is used because a fatal ASSERT returns without a value and cannot stand in a function
    // that returns a Renderer. On failure the default renderer is returned and the test goes on.
    EXPECT_TRUE(r);
    return r.value_or(Renderer());
}

TEST(CarryClassEdits, HandEditsSurviveARebuildOnTheSameField) {
    auto ds = text_ds(GeometryType::Polygon, {"a", "b", "c"});
    RampName ramp(Preset::Harbour);
    Renderer prev = build_unique(ds, ramp);
    ClassStyleEdit fill_only;
    fill_only.color = hex("#102030");
    fill_only.color_keeps_alpha = true;
    ASSERT_TRUE(prev.style_class(ClassRef::by_value("a"), fill_only, GeometryType::Polygon));
    ClassStyleEdit outline_only;
    outline_only.outline = hex("#FF00FF");
    ASSERT_TRUE(prev.style_class(ClassRef::by_value("b"), outline_only, GeometryType::Polygon));
    ClassStyleEdit label;
    label.label = "Sea";
    ASSERT_TRUE(prev.style_class(ClassRef::by_value("c"), label, GeometryType::Polygon));
    ASSERT_TRUE(prev.set_class_strokes(ClassRef::by_value("c"), {LineStroke{}}));
    ASSERT_TRUE(prev.set_class_strokes(ClassRef::other(), {LineStroke{}}));
    // The edit still holds nothing but a label, so reusing it for the catch-all leaves that
    // symbol's colours alone.
    label.label = "rest";
    ASSERT_TRUE(prev.style_class(ClassRef::other(), label, GeometryType::Polygon));
    const auto& pu = std::get<Renderer::Unique>(prev.kind);

    // The data gained a value: class positions move.
    auto ds2 = text_ds(GeometryType::Polygon, {"0", "a", "b", "c"});
    Renderer next = build_unique(ds2, ramp);
    // A copy from before the carry records the automatic look of the rebuilt classes, against
    // which kept and renewed colours can be told apart.
    const Renderer fresh = next;
    next.carry_class_edits(prev, GeometryType::Polygon);
    const auto& nu = std::get<Renderer::Unique>(next.kind);
    const auto& fu = std::get<Renderer::Unique>(fresh.kind);
    // Hand fill kept; the outline follows it (it was not edited by hand).
    EXPECT_EQ(nu.classes[1].symbol.fill, pu.classes[0].symbol.fill);
    // The outline is derived again from the kept fill: 16, 32, 48 times 0.6 give 10, 19, 29. Class
    // a has moved from position 0 to 1, so the match has to be made by value.
    EXPECT_EQ(nu.classes[1].symbol.stroke, hex("#0A131D"));
    // Automatic fill follows the new colours; the hand outline stays.
    EXPECT_EQ(nu.classes[2].symbol.fill, fu.classes[2].symbol.fill);
    EXPECT_EQ(nu.classes[2].symbol.stroke, hex("#FF00FF"));
    // Untouched classes take the new automatic look.
    EXPECT_EQ(nu.classes[0].symbol, fu.classes[0].symbol);
    // Class c had only its label and strokes edited, which does not make its colours count as set
    // by hand.
    EXPECT_EQ(nu.classes[3].symbol, fu.classes[3].symbol);
    EXPECT_EQ(nu.class_labels.at("c"), "Sea");
    EXPECT_EQ(nu.class_strokes.at("c").size(), 1u);
    EXPECT_EQ(nu.other_strokes.size(), 1u);
    EXPECT_EQ(nu.other_label, "rest");
    EXPECT_EQ(nu.other, fu.other);

    // With another ramp only labels and strokes carry over.
    Renderer other_ramp = build_unique(ds2, RampName(Preset::Viridis));
    const Renderer fresh2 = other_ramp;
    other_ramp.carry_class_edits(prev, GeometryType::Polygon);
    const auto& ou = std::get<Renderer::Unique>(other_ramp.kind);
    const auto& f2 = std::get<Renderer::Unique>(fresh2.kind);
    // Even the hand-set fill of a and outline of b are given up here, because the ramp differs
    // from the one they were made under.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(ou.classes[i].symbol, f2.classes[i].symbol);
    EXPECT_EQ(ou.class_labels.at("c"), "Sea");
    EXPECT_EQ(ou.other_label, "rest");

    // Another field: nothing carries.
    Dataset ds3("t", GeometryType::Polygon, {{"K2", FieldType::Text, {}}});
    // The value "c" has both a label and strokes in prev, so nothing but the different field name
    // can stop them from carrying over.
    ds3.push_feature(std::nullopt, {Value::text("c")});
    auto r3 = symbology::unique_values_of_field(ds3, {}, "K2", ramp, Symbol{});
    ASSERT_TRUE(r3);
    Renderer before = *r3;
    r3->carry_class_edits(prev, GeometryType::Polygon);
    EXPECT_EQ(*r3, before);
}

TEST(CarryClassEdits, GraduatedNeedsTheSameBreaks) {
    Dataset ds("t", GeometryType::Polyline, {{"v", FieldType::Double, {}}});
    for (int i = 1; i <= 9; ++i) ds.push_feature(std::nullopt, {Value::real(i)});
    Symbol base = Renderer::default_symbol_for(GeometryType::Polyline);
    // The values run from 1 to 9, so three equal intervals split at about 3.67 and 6.33, and four
    // split at 3, 5 and 7.
    auto build = [&](std::size_t k, const RampName& ramp) {
        auto r = symbology::graduated_classes_for_field(ds, {}, "v", k,
                                                        Classification::EqualInterval, ramp, base);
        EXPECT_TRUE(r);
        return r.value_or(Renderer());
    };
    Renderer prev = build(3, RampName(Preset::Greys));
    ClassStyleEdit e;
    e.color = hex("#ABCDEF");
    e.label = "mid";
    ASSERT_TRUE(prev.style_class(ClassRef::by_index(1), e, GeometryType::Polyline));

    Renderer same = build(3, RampName(Preset::Greys));
    same.carry_class_edits(prev, GeometryType::Polyline);
    const auto& g = std::get<Renderer::Graduated>(same.kind);
    EXPECT_EQ(g.symbols[1].fill, hex("#ABCDEF"));
    // On a line layer the edit set fill and outline together, and both must survive the rebuild.
    EXPECT_EQ(g.symbols[1].stroke, hex("#ABCDEF"));
    EXPECT_EQ(g.class_labels.at(1), "mid");

    // Class 1 exists here too but covers 3 to 5 instead of about 3.67 to 6.33. Carrying by number
    // alone would put "mid" and its colour on a different range, so nothing is carried.
    Renderer other = build(4, RampName(Preset::Greys));
    const Renderer fresh = other;
    other.carry_class_edits(prev, GeometryType::Polyline);
    EXPECT_EQ(other, fresh);
}

TEST(KeepHandEdits, PointAndLineRules) {
    Color a = hex("#336699");
    // The sizes and the shape differ from those of every previous symbol below, which shows that
    // they are taken from the new symbol and that only colours can be kept.
    Symbol next{hex("#111111"), hex("#FFFFFF"), 3.f, 9.f, MarkerShape::Star};
    // Point: a previous fill equal to the automatic colour takes the new one.
    Symbol prev{a, hex("#FFFFFF"), 1.f, 7.f, MarkerShape::Circle};
    EXPECT_EQ(Symbol::keep_hand_edits(next, prev, a, GeometryType::Point), next);
    // Neither colour matches now: the fill differs from the automatic colour and the outline from
    // the new symbol's, so both count as hand edits and stay.
    prev.fill = hex("#010101");
    prev.stroke = hex("#020202");
    Symbol want = next;
    want.fill = hex("#010101");
    want.stroke = hex("#020202");
    EXPECT_EQ(Symbol::keep_hand_edits(next, prev, a, GeometryType::Point), want);
    // Line: fill and outline travel together unless the outline was set apart.
    Symbol line_prev{hex("#010101"), hex("#010101"), 1.f, 0.f, MarkerShape::Circle};
    want = next;
    want.fill = want.stroke = hex("#010101");
    EXPECT_EQ(Symbol::keep_hand_edits(next, line_prev, a, GeometryType::Polyline), want);
    // The fill equals the automatic colour and so gives way to #111111. The outline differs from
    // that fill, which marks it as set apart, and it is kept alone.
    line_prev.fill = a;
    line_prev.stroke = hex("#777777");
    want = next;
    want.stroke = hex("#777777");
    EXPECT_EQ(Symbol::keep_hand_edits(next, line_prev, a, GeometryType::Polyline), want);
}

TEST(LegendText, RangeAndCleanLabels) {
    EXPECT_EQ(symbology::range_label(0, 12.5), "0 \u2013 12.50");
    // Controls turn into blanks here, including the two-byte one at the end, and the outer blanks
    // are then trimmed. The literal is split because the b would otherwise be read as part of the
    // hex escape before it.
    EXPECT_EQ(symbology::clean_class_label("\x01 a\x7f"
                                           "b \xC2\x85"),
              "a b");
    // A label of nothing but whitespace comes back as an empty string.
    EXPECT_EQ(symbology::clean_class_label(" \t\n "), "");
}

}  // namespace

/*
 * Checks how a renderer turns one feature's attribute value into a class, a symbol and line
 * strokes, and how the symbology builders derive such a renderer from a dataset's values. Small
 * in-memory datasets come from the helpers at the top. Lookup tests fill in the renderer's
 * settings by hand, while builder tests start from a field name and inspect the variant held in
 * `kind` or the error text. Several builder tests then pass features back through `class_of`,
 * because the classes that are built and the classes that are looked up have to agree.
 */
#include "map/style/renderer.hpp"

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

// Rows are taken by value so that their cells can be moved into the dataset. They are pushed in
// order, which lets the tests use a row's position as its feature index.
Dataset make_ds(GeometryType gt, std::vector<Field> fields, std::vector<std::vector<Value>> rows) {
    Dataset ds("t", gt, std::move(fields));
    for (auto& r : rows) ds.push_feature(std::nullopt, std::move(r));
    return ds;
}

using orvella::tests::hex;

// Puts each value in a row of its own under a single field "v", so feature i holds values[i]. The
// declared type defaults to Double even when a test mixes in texts, Nulls or booleans.
Dataset numbers_ds(GeometryType gt, std::vector<Value> values, FieldType ty = FieldType::Double) {
    std::vector<std::vector<Value>> rows;
    for (auto& v : values) rows.push_back({std::move(v)});
    return make_ds(gt, {{"v", ty, {}}}, std::move(rows));
}

// Breaks and symbols are sized separately so that a test can build a renderer with fewer symbols
// than classes, or with none. The red channel rises by 10 per symbol (0, 10, 20), which makes it
// visible which symbol was picked.
Renderer::Graduated graduated(std::vector<double> breaks, std::size_t symbols) {
    Renderer::Graduated g;
    g.field = "v";
    g.breaks = std::move(breaks);
    for (std::size_t i = 0; i < symbols; ++i) {
        g.symbols.push_back(
            Symbol{Color::rgb(10 * i, 0, 0), Color::rgb(0, 0, 0), 1.f, 0.f, MarkerShape::Circle});
    }
    return g;
}

// Two matching rules meet here: the field name "pop" finds "POP", but the value "paris" does not
// match the class "Paris" and goes to the catch-all.
TEST(RendererUnique, FieldFoundIgnoringAsciiCaseButValuesCompareExactly) {
    auto ds = make_ds(GeometryType::Point, {{"POP", FieldType::Text, {}}},
                      {{Value::text("Paris")}, {Value::text("paris")}, {Value::null()}});
    Renderer::Unique u;
    u.field = "pop";
    u.classes = {{"Paris", Symbol{}}, {"<Null>", Symbol{}}};
    // The renderer holds its own copy of `u`, so the later change to `u.field` affects the
    // temporary renderer built from it and leaves `r` looking for "pop".
    Renderer r(u);
    EXPECT_EQ(r.class_of(ds, 0), ClassMatch::of(0));
    EXPECT_EQ(r.class_of(ds, 1), ClassMatch::other());
    // A Null value reads as "<Null>" and falls in the class of that name.
    EXPECT_EQ(r.class_of(ds, 2), ClassMatch::of(1));
    // A feature index beyond the dataset reads as Null too.
    EXPECT_EQ(r.class_of(ds, 99), ClassMatch::of(1));

    // Without the field (or without any field) everything is the catch-all.
    u.field = "missing";
    // A missing field differs from a missing value. The class "<Null>" is still in the list, yet
    // the result is the catch-all, because there is no field to read a Null from.
    EXPECT_EQ(Renderer(u).class_of(ds, 0), ClassMatch::other());
    Dataset no_fields("t", GeometryType::Point, {});
    EXPECT_EQ(r.class_of(no_fields, 0), ClassMatch::other());
}

// Class values are stored as text, so a number has to be formatted the same way on both sides to
// match. The real 3.0 reads as "3", without a decimal part, and the boolean true reads as "True"
// with a capital.
TEST(RendererUnique, NonTextValuesCompareByDisplayText) {
    auto ds = make_ds(
        GeometryType::Point, {{"k", FieldType::Double, {}}},
        {{Value::real(3.0)}, {Value::real(2.5)}, {Value::integer(7)}, {Value::boolean(true)}});
    Renderer::Unique u;
    u.field = "k";
    u.classes = {{"3", {}}, {"2.5", {}}, {"7", {}}, {"True", {}}};
    Renderer r(u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.class_of(ds, i), ClassMatch::of(i)) << i;
}

// A break is the upper bound of its class and belongs to it. With breaks 10, 20 and 30, the value
// 10 is class 0, 10.5 is class 1 and 20 is still class 1. Values outside the breaks are kept in
// the end classes: -5 goes to class 0 and 31 to class 2.
TEST(RendererGraduated, ClassOfFollowsInclusiveUpperBounds) {
    struct Case {
        Value v;
        ClassMatch expected;
    };
    // The order matters, since each case becomes the feature with the same index and row 6 is used
    // again below. Text counts as a number once surrounding spaces are ignored, and true counts as
    // 1. NaN and the text "inf" are not finite, so they stay unclassed like a Null.
    const std::vector<Case> cases = {
        {Value::real(10), ClassMatch::of(0)},
        {Value::real(10.5), ClassMatch::of(1)},
        {Value::real(30), ClassMatch::of(2)},
        {Value::real(31), ClassMatch::of(2)},
        {Value::real(-5), ClassMatch::of(0)},
        {Value::text(" 12.5 "), ClassMatch::of(1)},
        {Value::text("n/a"), ClassMatch::unclassed()},
        {Value::null(), ClassMatch::unclassed()},
        {Value::integer(20), ClassMatch::of(1)},
        {Value::boolean(true), ClassMatch::of(0)},
        {Value::real(NAN), ClassMatch::unclassed()},
        {Value::text("inf"), ClassMatch::unclassed()},
    };
    std::vector<Value> values;
    for (const auto& c : cases) values.push_back(c.v);
    auto ds = numbers_ds(GeometryType::Polygon, values);
    Renderer r(graduated({10, 20, 30}, 3));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(r.class_of(ds, i), cases[i].expected) << i;

    // The unclassed "n/a" is drawn with symbol 0 whose fill becomes #C8C8C88C.
    Symbol s = r.feature_symbol(ds, 6);
    // Starting from symbol 0 and replacing just the fill shows that stroke, width, size and marker
    // are carried over unchanged for an unclassed feature.
    Symbol expected = std::get<Renderer::Graduated>(r.kind).symbols[0];
    expected.fill = hex("#C8C8C88C");
    EXPECT_EQ(s, expected);

    // No breaks: everything with a number is class 0; no field: unclassed.
    EXPECT_EQ(Renderer(graduated({}, 0)).class_of(ds, 0), ClassMatch::of(0));
    // The value 10 in row 0 would get a class if the field were found, so the unclassed result
    // comes from the unknown field name alone.
    auto g = graduated({1}, 1);
    g.field = "nope";
    EXPECT_EQ(Renderer(g).class_of(ds, 0), ClassMatch::unclassed());
}

// With an empty symbol list the look depends on the geometry type, and `feature_symbol` has to
// give the same symbol as the static `default_symbol_for`. A dataset without geometry is drawn
// like polygons.
TEST(RendererGraduated, WithoutSymbolsDrawsTheGeometryDefaults) {
    struct Case {
        GeometryType gt;
        Symbol expected;
    };
    const std::vector<Case> cases = {
        {GeometryType::Polygon, {hex("#4A90D9AA"), hex("#2C5682"), 0.7f, 0.f, MarkerShape::Circle}},
        {GeometryType::None, {hex("#4A90D9AA"), hex("#2C5682"), 0.7f, 0.f, MarkerShape::Circle}},
        {GeometryType::Polyline, {hex("#4A90D9"), hex("#4A90D9"), 1.6f, 0.f, MarkerShape::Circle}},
        {GeometryType::Point, {hex("#4A90D9"), hex("#FFFFFF"), 1.f, 7.f, MarkerShape::Circle}},
    };
    for (const auto& c : cases) {
        auto ds = numbers_ds(c.gt, {Value::real(1)});
        // The value 1 lies under the break 5, so the feature does have class 0. The defaults are
        // used because no symbol exists for that class, not because the feature is unclassed.
        Renderer r(graduated({5}, 0));
        EXPECT_EQ(r.feature_symbol(ds, 0), c.expected) << int(c.gt);
        EXPECT_EQ(Renderer::default_symbol_for(c.gt), c.expected);
    }
    // A class index past the symbols takes the reference symbol.
    auto ds = numbers_ds(GeometryType::Point, {Value::real(9)});
    // The value 9 lies between the breaks 5 and 10 and gets class 1, but the list ends at symbol
    // 0. With one symbol, that one is also the reference symbol.
    Renderer r(graduated({5, 10}, 1));
    EXPECT_EQ(r.feature_symbol(ds, 0), std::get<Renderer::Graduated>(r.kind).symbols[0]);
}

// The size is min_size + (max_size - min_size) * sqrt(share), where share is the value's position
// between min and max. For 25 of 0 to 100 the share is 0.25 and its root 0.5, so the size is 4 +
// 24 * 0.5 = 16. The 4 and 28 are the size limits that a default Proportional carries.
TEST(RendererProportional, SizeGrowsWithTheSquareRootOfTheShare) {
    auto ds =
        numbers_ds(GeometryType::Point, {Value::real(25), Value::real(0), Value::real(100),
                                         Value::real(400), Value::real(-3), Value::text("x")});
    Renderer::Proportional p;
    p.field = "V";
    p.base = Symbol{hex("#112233"), hex("#FFFFFF"), 1.f, 6.f, MarkerShape::Star};
    p.min = 0;
    p.max = 100;
    Renderer r(p);
    // The share is held between 0 and 1 before the root is taken: 400 stops at 28 and -3 at 4,
    // which also keeps a negative number out of the square root. The text "x" has no number and
    // keeps the base size 6.
    const std::vector<float> expected = {16.f, 4.f, 28.f, 28.f, 4.f, 6.f};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Size is the one property that varies by value here. Marker and fill have to come through
        // from the base symbol for every row, including the clamped and the non-numeric ones.
        Symbol s = r.feature_symbol(ds, i);
        EXPECT_FLOAT_EQ(s.size, expected[i]) << i;
        EXPECT_EQ(s.marker, MarkerShape::Star);
        EXPECT_EQ(s.fill, hex("#112233"));
    }
    // Proportional symbols have no classes, so even a feature with a valid number reports
    // unclassed.
    EXPECT_EQ(r.class_of(ds, 0), ClassMatch::unclassed());

    // An empty range draws every feature with a number at the fixed share.
    p.min = p.max = 50;
    Renderer flat(p);
    // When min equals max the usual share would divide by zero, so a share of 0.5 is used. Its
    // root is 0.70710677, which gives a size of about 20.97 for 25 and 400 alike, whichever side
    // of 50 they lie on.
    const float want = 4.f + (28.f - 4.f) * 0.70710677f;
    EXPECT_EQ(flat.feature_symbol(ds, 0).size, want);
    EXPECT_EQ(flat.feature_symbol(ds, 3).size, want);
    EXPECT_EQ(flat.feature_symbol(ds, 5).size, 6.f);  // no number: the base
}

// Typed breaks are sorted and stripped of duplicates, then the field's maximum closes the last
// class. The input 10, 10, 5 over the values 1 to 20 becomes 5, 10, 20, so two distinct breaks
// make three classes.
TEST(RendererBuilders, ManualBreaks) {
    std::vector<Value> v;
    for (int i = 1; i <= 20; ++i) v.push_back(Value::integer(i));
    auto ds = numbers_ds(GeometryType::Polygon, v, FieldType::Integer);
    const double typed[] = {10, 10, 5};
    auto r =
        symbology::manual_classes_for_field(ds, {}, "v", typed, RampName(Preset::Viridis),
                                            Renderer::default_symbol_for(GeometryType::Polygon));
    ASSERT_TRUE(r) << r.error();
    const auto& g = std::get<Renderer::Graduated>(r->kind);
    EXPECT_EQ(g.breaks, (std::vector<double>{5, 10, 20}));
    EXPECT_EQ(g.symbols.size(), 3u);
    EXPECT_EQ(g.method, Classification::Manual);
    // The lowest value is stored apart from the breaks, because breaks are upper bounds and do not
    // tell where class 0 begins.
    EXPECT_EQ(g.min, 1.0);

    // Twelve typed breaks look like they fit the limit, but the maximum 20 lies above 12 and adds
    // a thirteenth class. The limit applies to the final class count, and going over it is an
    // error rather than a silent cut.
    std::vector<double> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(i);
    auto too_many = symbology::manual_classes_for_field(ds, {}, "v", twelve, RampName(), Symbol{});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), "13 classes; Graduated Colors takes at most 12");

    auto none = symbology::manual_classes_for_field(ds, {}, "v", {}, RampName(), Symbol{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "manual breaks need at least one number");
    // Breaks that are not finite numbers bound nothing and are left out.
    const double odd[] = {NAN, INFINITY};
    auto only_odd = symbology::manual_classes_for_field(ds, {}, "v", odd, RampName(), Symbol{});
    ASSERT_FALSE(only_odd);
    EXPECT_EQ(only_odd.error(), "manual breaks need at least one number");

    // A field without numbers fails first.
    auto empty_ds = numbers_ds(GeometryType::Polygon, {Value::null(), Value::text("x")});
    // Both the field's numbers and the typed breaks are lacking here. The expected message shows
    // which check comes first.
    auto no_numbers =
        symbology::manual_classes_for_field(empty_ds, {}, "v", {}, RampName(), Symbol{});
    ASSERT_FALSE(no_numbers);
    EXPECT_EQ(no_numbers.error(), "'v' has no numeric values");
}

// The builders that need numbers share the same field checks and must report them in the same
// words, so each bad name goes through all three. "NAME" does find the field "Name" regardless of
// case and fails because of its text type. The message quotes the name as the caller wrote it.
TEST(RendererBuilders, FieldChecksAndMessages) {
    auto ds = make_ds(GeometryType::Point,
                      {{"Name", FieldType::Text, {}}, {"Pop", FieldType::Integer, {}}},
                      {{Value::text("a"), Value::integer(1)}});
    Symbol base = Renderer::default_symbol_for(GeometryType::Point);
    struct Case {
        std::string field;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Nope", "no field named 'Nope'"},
        {"NAME", "'NAME' is not a numeric field"},
    };
    for (const auto& c : cases) {
        auto g = symbology::graduated_classes_for_field(ds, {}, c.field, 5,
                                                        Classification::Quantile, RampName(), base);
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error(), c.message);
        auto p = symbology::proportional_symbols_of_field(ds, {}, c.field, base);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), c.message);
        auto m = symbology::manual_classes_for_field(ds, {}, c.field, std::vector<double>{1},
                                                     RampName(), base);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), c.message);
    }
    // Unique values work on text fields as well, so an unknown name is the one failure from the
    // table that applies to this builder.
    auto u = symbology::unique_values_of_field(ds, {}, "Nope", RampName(), base);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), "no field named 'Nope'");
    // Excluded features give no numbers.
    const std::uint8_t none[] = {0};
    // The flags run parallel to the features, and a zero leaves that feature out. The single row
    // is excluded, so a field that is numeric by type ends up with nothing to measure.
    auto p = symbology::proportional_symbols_of_field(ds, none, "pop", base);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "'pop' has no numeric values");
    // The stored name is the dataset's spelling.
    auto ok = symbology::proportional_symbols_of_field(ds, {}, "POP", base);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok->field(), "Pop");
}

// The requested class count is held between 1 and 12 instead of being refused, unlike the manual
// breaks, where too many classes are an error.
TEST(RendererBuilders, GraduatedClassCounts) {
    std::vector<Value> v;
    for (int i = 1; i <= 40; ++i) v.push_back(Value::real(i));
    auto ds = numbers_ds(GeometryType::Point, v);
    // Returns a copy of the graduated settings because the result that holds them ends with the
    // call.
    auto make = [&](std::size_t k) {
        auto r = symbology::graduated_classes_for_field(
            ds, {}, "v", k, Classification::EqualInterval, RampName(Preset::Greys), Symbol{});
        EXPECT_TRUE(r);
        return std::get<Renderer::Graduated>(r->kind);
    };
    auto zero = make(0);
    // A request for 0 classes gives one class, and its only break is the maximum 40, so every
    // value falls within it.
    EXPECT_EQ(zero.breaks, std::vector<double>{40});
    EXPECT_EQ(zero.symbols.size(), 1u);
    auto twenty = make(20);
    EXPECT_EQ(twenty.breaks.size(), 12u);
    EXPECT_EQ(twenty.symbols.size(), 12u);
    EXPECT_EQ(twenty.min, 1.0);
    // Class colours come from the ramp, i of m.
    EXPECT_EQ(twenty.symbols[0].fill, RampName(Preset::Greys).class_color(0, 12));
    EXPECT_EQ(twenty.symbols[11].fill, RampName(Preset::Greys).class_color(11, 12));

    // Five classes are asked for, but the three rows hold one distinct number, since the text " 3
    // " counts as 3. A single break comes out instead of five equal ones that would leave classes
    // empty.
    auto same =
        numbers_ds(GeometryType::Point, {Value::real(3), Value::real(3), Value::text(" 3 ")});
    auto r = symbology::graduated_classes_for_field(same, {}, "v", 5, Classification::NaturalBreaks,
                                                    RampName(), Symbol{});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<Renderer::Graduated>(r->kind).breaks, std::vector<double>{3});
}

// Ramp colours replace red, green and blue, while the alpha is taken from the base symbol. Without
// that, polygons would lose the see-through fill of their default symbol, whose alpha is 170, or
// AA in hexadecimal.
TEST(RendererBuilders, UniqueOnPolygonsKeepsBaseAlpha) {
    auto ds =
        make_ds(GeometryType::Polygon, {{"kind", FieldType::Text, {}}},
                {{Value::text("b")}, {Value::text("a")}, {Value::text("b")}, {Value::text("c")}});
    Symbol base = Renderer::default_symbol_for(GeometryType::Polygon);
    ASSERT_EQ(base.fill.a, 170);
    RampName ramp(Preset::Harbour);
    auto r = symbology::unique_values_of_field(ds, {}, "KIND", ramp, base);
    ASSERT_TRUE(r) << r.error();
    const auto& u = std::get<Renderer::Unique>(r->kind);
    EXPECT_EQ(u.field, "kind");
    ASSERT_EQ(u.classes.size(), 3u);
    // Classes are sorted by value and not kept in row order: the rows read b, a, b, c. The
    // position after sorting also decides the ramp colour, so i of 3 has to be counted in this
    // order.
    const char* values[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(u.classes[i].value, values[i]);
        Color c = ramp.class_color(i, 3);
        EXPECT_EQ(u.classes[i].symbol.fill, Color::rgba(c.r, c.g, c.b, 170));
        EXPECT_EQ(u.classes[i].symbol.stroke, c.shade(0.6));
        EXPECT_EQ(u.classes[i].symbol.stroke_width, base.stroke_width);
    }
    // The catch-all grey also takes on the alpha AA of the base, but its outline is a fixed opaque
    // grey rather than a shade of the fill.
    EXPECT_EQ(u.other.fill, hex("#B0B0B0AA"));
    EXPECT_EQ(u.other.stroke, hex("#6A6A6A"));
    EXPECT_TRUE(u.class_labels.empty());
    EXPECT_FALSE(u.other_label);
    // Excluded features contribute no class.
    const std::uint8_t flags[] = {1, 0, 1};
    auto part = symbology::unique_values_of_field(ds, flags, "kind", ramp, base);
    ASSERT_TRUE(part);
    EXPECT_EQ(std::get<Renderer::Unique>(part->kind).classes.size(), 2u);  // b and c
}

// Where a class colour goes depends on the geometry. Lines take it for both fill and stroke,
// points and datasets without geometry keep the base stroke, and polygons get a darker outline.
// Width, size and marker come from the base in each case.
TEST(RendererBuilders, UniqueCatchAllAndClassSymbolsByGeometry) {
    Symbol base{hex("#123456"), hex("#ABCDEF"), 2.f, 9.f, MarkerShape::Diamond};
    Color c = hex("#336699");
    struct Case {
        GeometryType gt;
        Symbol cls;
        Symbol other;
    };
    // The polygon outline is the class colour times 0.6 per channel, rounded: 33, 66, 99 in
    // hexadecimal is 51, 102, 153, which becomes 31, 61, 92, or 1F, 3D, 5C.
    const std::vector<Case> cases = {
        {GeometryType::Polyline,
         {c, c, 2.f, 9.f, MarkerShape::Diamond},
         {hex("#B0B0B0"), hex("#B0B0B0"), 2.f, 9.f, MarkerShape::Diamond}},
        {GeometryType::Point,
         {c, hex("#ABCDEF"), 2.f, 9.f, MarkerShape::Diamond},
         {hex("#B0B0B0"), hex("#ABCDEF"), 2.f, 9.f, MarkerShape::Diamond}},
        {GeometryType::None,
         {c, hex("#ABCDEF"), 2.f, 9.f, MarkerShape::Diamond},
         {hex("#B0B0B0"), hex("#ABCDEF"), 2.f, 9.f, MarkerShape::Diamond}},
        {GeometryType::Polygon,
         {c, hex("#1F3D5C"), 2.f, 9.f, MarkerShape::Diamond},
         {hex("#B0B0B0"), hex("#6A6A6A"), 2.f, 9.f, MarkerShape::Diamond}},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(symbology::derive_class_symbol(base, c, k.gt), k.cls) << int(k.gt);
        // The dataset has the field but no rows, so no class is made. That leaves the catch-all as
        // the one symbol to inspect, and `default_symbol` has to fall back to it.
        auto ds = make_ds(k.gt, {{"f", FieldType::Text, {}}}, {});
        auto r = symbology::unique_values_of_field(ds, {}, "f", RampName(), base);
        ASSERT_TRUE(r);
        const auto& u = std::get<Renderer::Unique>(r->kind);
        EXPECT_TRUE(u.classes.empty());  // a field without values is not an error
        EXPECT_EQ(u.other, k.other) << int(k.gt);
        EXPECT_EQ(r->default_symbol(), k.other);
    }
}

// The cut comes after sorting. All ids have four digits, so text order equals number order and the
// 64 classes kept are 1000 to 1063. Row 64 holds 1064, the first value left out, and draws with
// the catch-all.
TEST(RendererBuilders, UniqueKeepsAtMost64Classes) {
    std::vector<std::vector<Value>> rows;
    for (int i = 0; i < 100; ++i) rows.push_back({Value::integer(1000 + i)});
    auto ds = make_ds(GeometryType::Point, {{"id", FieldType::Integer, {}}}, std::move(rows));
    auto r = symbology::unique_values_of_field(ds, {}, "id", RampName(), Symbol{});
    ASSERT_TRUE(r);
    const auto& u = std::get<Renderer::Unique>(r->kind);
    ASSERT_EQ(u.classes.size(), 64u);
    EXPECT_EQ(u.classes.back().value, "1063");
    EXPECT_EQ(r->class_of(ds, 63), ClassMatch::of(63));
    EXPECT_EQ(r->class_of(ds, 64), ClassMatch::other());
}

TEST(RendererBuilders, UniqueClassesAndClassOfAgreeOnMissingNullAndEmptyValues) {
    // Rows: a value, an empty text, one feature whose value list stops
    // before the field, and a Null.
    auto ds = make_ds(GeometryType::Point, {{"a", FieldType::Text, {}}, {"k", FieldType::Text, {}}},
                      {{Value::text("x"), Value::text("p")}, {Value::text("z"), Value::text("")}});
    // Adding the feature directly, with one value for two fields, gives a row that ends before
    // "k". It becomes row 2.
    ds.features_mut().push_back(orvella::data::Feature{3, std::nullopt, {Value::text("w")}});
    auto r = symbology::unique_values_of_field(ds, {}, "k", RampName(), Symbol{});
    ASSERT_TRUE(r);
    const auto& u = std::get<Renderer::Unique>(r->kind);
    std::vector<std::string> values;
    for (const auto& c : u.classes) values.push_back(c.value);
    // Empty text and Null are separate classes. The order is plain text order: the empty string
    // comes first, and "<" sorts before "p".
    EXPECT_EQ(values, (std::vector<std::string>{"", "<Null>", "p"}));
    EXPECT_EQ(r->class_of(ds, 0), ClassMatch::of(2));
    EXPECT_EQ(r->class_of(ds, 1), ClassMatch::of(0));
    EXPECT_EQ(r->class_of(ds, 2), ClassMatch::of(1));  // the missing value is the Null class
    // Every feature has a class: no catch-all row in the legend of what draws.
    for (const auto& row : r->legend_rows(ds, {})) EXPECT_FALSE(row.is_other) << row.label;

    // A real Null shares that class.
    ds.push_feature(std::nullopt, {Value::text("n"), Value::null()});
    // The classes are built again because the dataset has grown. Row 3 holds a stored Null and
    // joins row 2, whose value is absent, so the count stays at 3.
    auto again = symbology::unique_values_of_field(ds, {}, "k", RampName(), Symbol{});
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<Renderer::Unique>(again->kind).classes.size(), 3u);
    EXPECT_EQ(again->class_of(ds, 3), ClassMatch::of(1));
}

// The range comes from every value that reads as a number, so the text "-2" sets the minimum. A
// base size of 0 would make features without a number invisible, and 6 is put in its place.
TEST(RendererBuilders, ProportionalRangeAndBaseSize) {
    auto ds = numbers_ds(GeometryType::Point, {Value::real(5), Value::text("-2"), Value::real(11)});
    Symbol base = Renderer::default_symbol_for(GeometryType::Point);
    base.size = 0.f;
    auto r = symbology::proportional_symbols_of_field(ds, {}, "v", base);
    ASSERT_TRUE(r);
    const auto& p = std::get<Renderer::Proportional>(r->kind);
    EXPECT_EQ(p.base.size, 6.f);
    EXPECT_EQ(p.min_size, 4.f);
    EXPECT_EQ(p.max_size, 28.f);
    EXPECT_EQ(p.min, -2.0);
    EXPECT_EQ(p.max, 11.0);
}

// A null pointer means that the class has no strokes of its own. Unique values look strokes up by
// class value, graduated colours by class index, and neither lends one class's strokes to another.
TEST(RendererStrokes, StyleForGivesClassStrokesOnly) {
    auto ds = make_ds(GeometryType::Polyline, {{"k", FieldType::Text, {}}},
                      {{Value::text("a")}, {Value::text("b")}, {Value::text("zzz")}});
    Renderer::Unique u;
    u.field = "k";
    u.classes = {{"a", Symbol{hex("#010101"), hex("#010101"), 1.f, 0.f, MarkerShape::Circle}},
                 {"b", Symbol{}}};
    LineStroke s1;
    s1.width = 3.f;
    u.class_strokes["a"] = {s1};
    u.class_strokes["b"] = {};  // an empty entry counts as none
    Renderer r(u);
    auto st = r.style_for(ds, 0);
    ASSERT_NE(st.strokes, nullptr);
    EXPECT_EQ(*st.strokes, std::vector<LineStroke>{s1});
    EXPECT_EQ(st.symbol.fill, hex("#010101"));
    EXPECT_EQ(r.strokes_for(ds, 1), nullptr);
    EXPECT_EQ(r.strokes_for(ds, 2), nullptr);
    // The third feature, "zzz", matches no class, so it had no strokes until the catch-all's own
    // list is filled in here.
    std::get<Renderer::Unique>(r.kind).other_strokes = {s1, s1};
    ASSERT_NE(r.strokes_for(ds, 2), nullptr);
    EXPECT_EQ(r.strokes_for(ds, 2)->size(), 2u);

    auto nds =
        numbers_ds(GeometryType::Polyline, {Value::real(1), Value::real(50), Value::text("x")});
    // Only class 1 gets strokes. The value 50 lies between 10 and 100 and finds them, 1 falls in
    // class 0 and finds none, and the text "x" has no class to look up.
    auto g = graduated({10, 100}, 2);
    g.class_strokes[1] = {s1};
    Renderer gr(g);
    EXPECT_EQ(gr.strokes_for(nds, 0), nullptr);
    ASSERT_NE(gr.strokes_for(nds, 1), nullptr);
    EXPECT_EQ(gr.strokes_for(nds, 2), nullptr);  // unclassed
    EXPECT_EQ(Renderer().strokes_for(nds, 0), nullptr);
}

TEST(RendererStrokes, DashPatternsAndClamps) {
    struct DashCase {
        std::vector<float> lengths;
        bool ok;
    };
    // One to eight lengths can form a pattern. A zero may stand beside a positive length, but a
    // pattern of zeros alone is refused. Negative zero passes because it compares equal to zero,
    // while -1 does not.
    const std::vector<DashCase> dashes = {
        {{4, 2}, true},
        {{}, false},
        {{0, 0}, false},
        {{-0.f, 3}, true},
        {{501}, false},
        {{NAN}, false},
        {{1, 2, 3, 4, 5, 6, 7, 8}, true},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {{INFINITY}, false},
        {{-1, 5}, false},
    };
    for (const auto& d : dashes) {
        auto p = LineStroke::dash_pattern(d.lengths);
        EXPECT_EQ(p.has_value(), d.ok) << d.lengths.size();
        if (p) {
            EXPECT_EQ(p->count, d.lengths.size());
        }
    }
    struct ClampCase {
        std::optional<float> width;
        float offset;
        std::optional<float> want_width;
        float want_offset;
    };
    // Finite widths are held to 0 to 50 and offsets to -100 to 100. Values that are not finite
    // take the defaults 1 and 0 instead of the nearest limit, so an infinite width becomes 1 and
    // not 50. An unset width stays unset.
    const std::vector<ClampCase> clamps = {
        {80.f, -250.f, 50.f, -100.f},    {NAN, NAN, 1.f, 0.f},
        {-3.f, 250.f, 0.f, 100.f},       {std::nullopt, 5.f, std::nullopt, 5.f},
        {INFINITY, -INFINITY, 1.f, 0.f},
    };
    for (const auto& c : clamps) {
        LineStroke s;
        s.width = c.width;
        s.offset = c.offset;
        auto out = LineStroke::clamped(s);
        EXPECT_EQ(out.width, c.want_width);
        EXPECT_EQ(out.offset, c.want_offset);
    }
    // Names are matched without regard to case or surrounding spaces, and "flat" is accepted as
    // another word for butt. The whole word has to match, so "flatten" gives no result.
    EXPECT_EQ(parse_line_cap(" FLAT "), LineCap::Butt);
    EXPECT_EQ(parse_line_join("Miter"), LineJoin::Miter);
    EXPECT_FALSE(parse_line_cap("flatten"));
}

// The default symbol is the one that stands for the whole layer when no feature is at hand. Unique
// values give their first class and use the catch-all when there are no classes. Graduated colours
// without symbols fall back to the polygon defaults, as no dataset is there to tell the geometry.
TEST(RendererDefaults, DefaultSymbols) {
    Symbol a{hex("#010203"), hex("#040506"), 1.f, 2.f, MarkerShape::Square};
    Symbol b{hex("#0A0B0C"), hex("#0D0E0F"), 1.f, 2.f, MarkerShape::Triangle};
    EXPECT_EQ(Renderer(Renderer::Single{a}).default_symbol(), a);
    Renderer::Unique u;
    u.other = b;
    EXPECT_EQ(Renderer(u).default_symbol(), b);
    u.classes = {{"x", a}};
    EXPECT_EQ(Renderer(u).default_symbol(), a);
    auto g = graduated({1, 2}, 2);
    EXPECT_EQ(Renderer(g).default_symbol(), g.symbols[1]);
    EXPECT_EQ(Renderer(graduated({}, 0)).default_symbol(),
              Renderer::default_symbol_for(GeometryType::Polygon));
    Renderer::Proportional p;
    p.base = b;
    EXPECT_EQ(Renderer(p).default_symbol(), b);
    // An unset field name is an empty string behind a valid pointer, whereas a single symbol has
    // no field at all and gives a null pointer. Callers have to tell the two apart.
    EXPECT_EQ(Renderer(p).field()->size(), 0u);
    EXPECT_EQ(Renderer(Renderer::Single{a}).field(), nullptr);
}

// The last two arguments are a first row and an end row that is not included, so 1 to 2 gives one
// text. Rows past the end still produce an entry, which keeps the result as long as the range: 0
// to 4 over two rows gives four texts.
TEST(RendererFieldTexts, RowsPastTheEndReadAsNull) {
    auto ds =
        make_ds(GeometryType::Point, {{"a", FieldType::Text, {}}, {"b", FieldType::Double, {}}},
                {{Value::text("x"), Value::real(2.5)}, {Value::null(), Value::real(4)}});
    EXPECT_EQ(symbology::field_texts(ds, 1, 0, 4),
              (std::vector<std::string>{"2.5", "4", "<Null>", "<Null>"}));
    EXPECT_EQ(symbology::field_texts(ds, 0, 1, 2), (std::vector<std::string>{"<Null>"}));
    // An unknown column reads as Null for each row asked for, but a range whose end lies before
    // its start gives an empty list.
    EXPECT_EQ(symbology::field_texts(ds, 7, 0, 1), (std::vector<std::string>{"<Null>"}));
    EXPECT_TRUE(symbology::field_texts(ds, 0, 3, 1).empty());
}

}  // namespace

// The saved form of a map's editing settings: defaults, reading with exact
// faults, the written text and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "engine/project/doc_design.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_editing_test {

using testing::expect_faults;
using testing::expect_round_trip;
using testing::read_ok;

// The text written for a default MapEditing. Each default value is spelled out in it, so changing
// a default in the type means changing this text and the matching checks in the test below.
constexpr const char* kDefaults =
    R"({"relationships":[],"snapping":{"enabled":false,"tolerance_px":10.0,"vertex":true,"edge":true,"end":true},)"
    R"("topology":[],"settings":{"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":null}})";

// Apart from `edge`, the snapping and settings values here all differ from their defaults. A
// member that the reader overlooked would fall back to its default and show up as a difference in
// the written text. The topology list has one rule of each kind, in the order of the kinds'
// numeric values.
constexpr const char* kGolden =
    R"({"relationships":[{"name":"owns","origin":"Parcels","origin_key":"PID","destination":"Owners",)"
    R"("destination_key":"pid"}],"snapping":{"enabled":true,"tolerance_px":12.5,"vertex":false,"edge":true,)"
    R"("end":false},"topology":[{"MustNotOverlap":{"layer":"a"}},{"MustNotHaveGaps":{"layer":"b"}},)"
    R"({"MustNotSelfIntersect":{"layer":"c"}},{"MustNotHaveDangles":{"layer":"d"}},)"
    R"({"MustBeCoveredBy":{"layer":"e","by":"f"}}],"settings":{"enabled":false,"show_vertices":false,)"
    R"("elevation":{"Surface":"dem"},"ground_to_grid":[1.0002,-0.5]}})";

TEST(DocEditingDefaults, AbsentRecordsTakeTheirDefaults) {
    // Built by the type's own initialisers and not by the reader, so the loop below proves that
    // both sources of defaults agree.
    const map::MapEditing fresh;
    EXPECT_EQ(to_text(fresh), kDefaults);
    // An empty object, an empty array and an object with nothing but an unknown key all leave out
    // the four records, and each has to give the same defaults.
    for (const char* text : {"{}", "[]", R"({"other":[1,{"a":null}]})"}) {
        const auto e = read_ok<map::MapEditing>(text);
        EXPECT_EQ(e, fresh) << text;
        EXPECT_TRUE(e.relationships.empty());
        EXPECT_FALSE(e.snapping.enabled);
        EXPECT_EQ(e.snapping.tolerance_px, 10.0);
        EXPECT_TRUE(e.snapping.vertex && e.snapping.edge && e.snapping.end);
        EXPECT_TRUE(e.settings.enabled);
        EXPECT_TRUE(e.settings.show_vertices);
        EXPECT_TRUE(std::holds_alternative<map::ElevationMode::None>(e.settings.elevation.value));
        EXPECT_FALSE(e.settings.ground_to_grid.has_value());
    }
    // Leading records given, the rest defaulted.
    const auto partial = read_ok<map::MapEditing>(
        R"([[],{"enabled":true,"tolerance_px":3,"vertex":true,"edge":true,"end":true}])");
    // The values differ from the defaults, false and 10.0, so they must come from the text. The
    // second array element is the snapping record, after the relationships.
    EXPECT_TRUE(partial.snapping.enabled);
    EXPECT_EQ(partial.snapping.tolerance_px, 3.0);
    // The array ends after two elements, so topology and settings are filled in. That works for
    // whole records only: a snapping record that is present has to be complete.
    EXPECT_EQ(partial.settings, map::EditSettings{});
}

TEST(DocEditingGolden, ReadsAndWritesByteIdentical) {
    // The text is read and written again and has to match byte for byte; the checks after that
    // make sure each value landed in the right member.
    const auto e = read_ok<map::MapEditing>(kGolden);
    EXPECT_EQ(to_text(e), kGolden);
    ASSERT_EQ(e.relationships.size(), 1u);
    EXPECT_EQ(e.relationships[0].destination_key, "pid");
    EXPECT_EQ(e.snapping.tolerance_px, 12.5);
    ASSERT_EQ(e.topology.size(), 5u);
    // Ties the numeric value of each kind to its place in the text, from MustNotOverlap as 0 to
    // MustBeCoveredBy as 4. A new kind put in the middle of the enumeration would shift the later
    // ones and fail here.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(static_cast<std::size_t>(e.topology[i].kind), i);
    EXPECT_EQ(e.topology[4].layer, "e");
    EXPECT_EQ(e.topology[4].by, "f");
    // `by` belongs to MustBeCoveredBy alone. For the other kinds it stays empty and is not
    // written, as the golden text shows.
    EXPECT_EQ(e.topology[0].by, "");
    EXPECT_EQ(std::get<map::ElevationMode::Surface>(e.settings.elevation.value).source, "dem");
    ASSERT_TRUE(e.settings.ground_to_grid);
    // 1.0002 has no exact double form, but the parser and the compiler have to round the same
    // decimal to the same double, so exact equality is right.
    EXPECT_EQ(e.settings.ground_to_grid->first, 1.0002);
    EXPECT_EQ(e.settings.ground_to_grid->second, -0.5);
    expect_round_trip(e);

    // The same in array forms, with keys out of order and unknown keys.
    const auto a = read_ok<map::MapEditing>(
        R"([[["owns","Parcels","PID","Owners","pid"]],[true,12.5,false,true,false],)"
        R"([{"MustNotOverlap":["a"]},{"MustNotHaveGaps":{"x":1,"layer":"b"}},{"MustNotSelfIntersect":["c"]},)"
        R"({"MustNotHaveDangles":["d"]},{"MustBeCoveredBy":["e","f"]}],[false,false,{"Surface":"dem"},[1.0002,-0.5]]])");
    // The arrays are read by position: [true,12.5,false,true,false] fills enabled, tolerance_px,
    // vertex, edge and end in that order. In the MustNotHaveGaps rule the unknown key `x` comes
    // before `layer` and is skipped.
    EXPECT_EQ(a, e);
}

TEST(DocEditingElevation, FormsAndNonFiniteHeights) {
    // A mode that carries no data can be read from its bare name or from an object with null under
    // that name; the bare name is the form written back.
    const auto none = read_ok<map::ElevationMode>(R"("None")");
    EXPECT_EQ(read_ok<map::ElevationMode>(R"({"None":null})"), none);
    EXPECT_EQ(to_text(read_ok<map::ElevationMode>(R"({"None":null})")), R"("None")");
    const auto constant = read_ok<map::ElevationMode>(R"({"Constant":12})");
    // The whole number 12 is accepted for a height and stored as a double, hence the 12.0 in the
    // written text.
    EXPECT_EQ(std::get<map::ElevationMode::Constant>(constant.value).height, 12.0);
    EXPECT_EQ(to_text(constant), R"({"Constant":12.0})");
    map::ElevationMode half;
    half.value = map::ElevationMode::Constant{2.5};
    EXPECT_EQ(to_text(half), R"({"Constant":2.5})");
    // Safe to compare as a round trip because 2.5 is finite; the infinite height below cannot come
    // back equal.
    expect_round_trip(half);

    // A height that is not finite is saved as null and opens again as NaN.
    map::ElevationMode bad;
    bad.value = map::ElevationMode::Constant{std::numeric_limits<double>::infinity()};
    EXPECT_EQ(to_text(bad), R"({"Constant":null})");
    const auto back = read_ok<map::ElevationMode>(to_text(bad));
    // Checked with isnan, since NaN is not equal to itself. The sign and the fact that the height
    // was infinite are gone after saving.
    EXPECT_TRUE(std::isnan(std::get<map::ElevationMode::Constant>(back.value).height));

    map::EditSettings s;
    // Only the first number of the pair is not finite. The null is written inside the array, so
    // the pair itself remains.
    s.ground_to_grid = {std::nan(""), 1.0};
    EXPECT_EQ(
        to_text(s),
        R"({"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":[null,1.0]})");
    const auto s2 = read_ok<map::EditSettings>(to_text(s));
    // [null,1.0] is a present correction with one unusable number, while a plain null would mean
    // no correction. The assertion also guards the dereference on the next line.
    ASSERT_TRUE(s2.ground_to_grid);
    EXPECT_TRUE(std::isnan(s2.ground_to_grid->first));
}

TEST(DocEditingSettings, GroundToGridAbsentAndNullReadAsNone) {
    // Leaves the key `ground_to_grid` out, which the object form allows; `b` gives it as null, and
    // both have to read as the same settings.
    const auto a =
        read_ok<map::EditSettings>(R"({"enabled":true,"show_vertices":false,"elevation":"None"})");
    const auto b = read_ok<map::EditSettings>(
        R"({"enabled":true,"show_vertices":false,"elevation":"None","ground_to_grid":null})");
    EXPECT_FALSE(a.ground_to_grid.has_value());
    EXPECT_EQ(a, b);
    EXPECT_EQ(to_text(a),
              R"({"enabled":true,"show_vertices":false,"elevation":"None","ground_to_grid":null})");
    // In the array form the correction must stand, null or not.
    EXPECT_EQ(read_ok<map::EditSettings>(R"([true,false,"None",null])"), a);
}

TEST(DocEditingFaults, Table) {
    // Leaving a record out and setting it to null are not the same: without `snapping` the
    // defaults apply, but "snapping":null is a fault. When several keys are missing, the first in
    // the record's order is named: {"enabled":true} lacks four and reports `tolerance_px`.
    expect_faults<map::MapEditing>({
        {R"("x")", "invalid type: string \"x\", expected struct MapEditing at line 1 column 3"},
        {R"({"snapping":{"enabled":true}})", "missing field `tolerance_px` at line 1 column 28"},
        {R"({"snapping":null})",
         "invalid type: null, expected struct Snapping at line 1 column 16"},
        {R"({"topology":null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {R"({"relationships":null})",
         "invalid type: null, expected a sequence at line 1 column 21"},
        {R"({"topology":[],"topology":[]})", "duplicate field `topology` at line 1 column 25"},
        {R"([[],null])", "invalid type: null, expected struct Snapping at line 1 column 8"},
        {R"([[],{"enabled":true,"tolerance_px":1,"vertex":true,"edge":true,"end":true},[],[true,true,"None",null],5])",
         "trailing characters at line 1 column 103"},
        {R"({"settings":{"enabled":true,"show_vertices":true}})",
         "missing field `elevation` at line 1 column 49"},
        {R"({"relationships":[["n","o","ok","d"]]})",
         "invalid length 4, expected struct Relationship with 5 elements at line 1 column 36"},
    });
    // Nothing is converted between types: 1 is not taken for true, nor "10" for 10. The array form
    // has no optional element here, so four of five values is a fault.
    expect_faults<map::Snapping>({
        {R"({"enabled":1,"tolerance_px":1,"vertex":true,"edge":true,"end":true})",
         "invalid type: integer `1`, expected a boolean at line 1 column 12"},
        {R"([false,"10",true,true,true])",
         "invalid type: string \"10\", expected f64 at line 1 column 11"},
        {R"([false,10,true,true])",
         "invalid length 4, expected struct Snapping with 5 elements at line 1 column 20"},
    });
    // The correction takes exactly two numbers. [1] fails at its closing bracket, column 76, and
    // [1,2,3] at the third number, column 79. An object in its place is refused at column 73, the
    // colon before it, as its contents are not read.
    expect_faults<map::EditSettings>({
        {R"({"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":[1]})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 76"},
        {R"({"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":[1,2,3]})",
         "trailing characters at line 1 column 79"},
        {R"({"enabled":true,"show_vertices":true,"elevation":"None","ground_to_grid":{"a":1}})",
         "invalid type: map, expected a tuple of size 2 at line 1 column 73"},
        {R"([true,true,"None"])",
         "invalid length 3, expected struct EditSettings with 4 elements at line 1 column 18"},
    });
}

TEST(DocEditingTopology, Faults) {
    // A rule is an object with exactly one kind as its key. With two kinds, reading fails at
    // column 31, where the first kind's data ends, instead of one of them winning. Names are
    // matched with their case, so `mustNotOverlap` is unknown. Null does not stand for missing
    // data here, unlike in {"None":null}, because each kind needs at least a layer.
    expect_faults<map::TopologyRule>({
        {R"("MustNotOverlap")",
         "invalid type: unit variant, expected struct variant at line 1 column 16"},
        {R"({"mustNotOverlap":{"layer":"a"}})",
         "unknown variant `mustNotOverlap`, expected one of `MustNotOverlap`, `MustNotHaveGaps`, "
         "`MustNotSelfIntersect`, `MustNotHaveDangles`, `MustBeCoveredBy` at line 1 column 17"},
        {R"({"MustNotOverlap":["a","b"]})", "trailing characters at line 1 column 24"},
        {R"({"MustBeCoveredBy":{"layer":"a"}})", "missing field `by` at line 1 column 32"},
        {R"({"MustBeCoveredBy":["a"]})",
         "invalid length 1, expected struct variant TopologyRule::MustBeCoveredBy with 2 elements "
         "at line 1 column 24"},
        {R"({"MustNotHaveGaps":[]})",
         "invalid length 0, expected struct variant TopologyRule::MustNotHaveGaps with 1 element "
         "at line 1 column 21"},
        {R"({"MustNotHaveDangles":null})",
         "invalid type: null, expected struct variant TopologyRule::MustNotHaveDangles at line 1 "
         "column 26"},
        {R"({"MustNotOverlap":{"layer":"a"},"MustNotHaveGaps":{"layer":"a"}})",
         "expected value at line 1 column 31"},
        {R"({"MustNotOverlap":{"layer":"a","layer":"b"}})",
         "duplicate field `layer` at line 1 column 38"},
        {R"({"MustNotSelfIntersect":{"layer":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 34"},
        {"{}", "expected value at line 1 column 2"},
        {"5", "expected value at line 1 column 1"},
        {R"({"MustNotOverlap":{"layer":"a"})", "EOF while parsing an object at line 1 column 31"},
    });
    // Unknown keys are skipped inside a rule's data as well, but not beside the kind, where a
    // second key is a fault.
    const auto ok = read_ok<map::TopologyRule>(R"({"MustNotOverlap":{"layer":"a","extra":[1]}})");
    EXPECT_EQ(ok.kind, map::TopologyRule::Kind::MustNotOverlap);
    EXPECT_EQ(ok.layer, "a");
    // With a single member the array form is a one-element list, and it gives the same rule as the
    // object form.
    EXPECT_EQ(read_ok<map::TopologyRule>(R"({"MustNotOverlap":["a"]})"), ok);
}

TEST(DocEditingElevation, Faults) {
    // "Constant" and "Surface" need a value, so the bare name is refused, here at its own closing
    // quote because the text ends there. "None" is the reverse and takes no data except null. A
    // plain null is not a mode, so it cannot be used as another way to write "None".
    expect_faults<map::ElevationMode>({
        {R"("Constant")",
         "invalid type: unit variant, expected newtype variant at line 1 column 10"},
        {R"("Surface")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
        {R"({"Constant":"12"})", "invalid type: string \"12\", expected f64 at line 1 column 16"},
        {R"({"Surface":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {R"({"None":false})", "invalid type: boolean `false`, expected unit at line 1 column 13"},
        {R"("none")",
         "unknown variant `none`, expected one of `None`, `Constant`, `Surface` at line 1 column "
         "6"},
        {"null", "expected value at line 1 column 1"},
    });
}

}  // namespace doc_editing_test
}  // namespace orvella::base::record

// The saved form of a layer's data design: reading with exact faults, the
// written text, round trips, and finding a feature template by name.
#include "engine/project/doc_design.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_design_test {

using testing::expect_faults;
using testing::expect_round_trip;
using testing::read_ok;

// Puts the number in by variant index, so the helpers depend on the order of the alternatives in
// data::Value: 1 for Int, 2 for Float, 3 for Text and 4 for Bool. Naming the index also keeps a
// bool, an integer and a double from being converted into one another on the way in. If the
// alternatives are reordered, these four helpers must change with them.
data::Value int_value(std::int64_t i) {
    data::Value v;
    v.v.emplace<1>(i);
    return v;
}
// Index 2 holds a double even when the number is whole, so float_value(2.0) stands for
// {"Float":2.0} and int_value(2) for {"Int":2}.
data::Value float_value(double f) {
    data::Value v;
    v.v.emplace<2>(f);
    return v;
}
// Takes the string by value and moves it into the variant, so a temporary or a literal costs no
// second copy.
data::Value text_value(std::string s) {
    data::Value v;
    v.v.emplace<3>(std::move(s));
    return v;
}
// Index 4 is the boolean, which is saved as {"Bool":true} or {"Bool":false}.
data::Value bool_value(bool b) {
    data::Value v;
    v.v.emplace<4>(b);
    return v;
}

// Every record and variant of a design, with optional values both present
// and absent, written as the writer writes it.
constexpr const char* kGolden =
    R"({"domains":[{"field":"kind","kind":{"Coded":[["Null","none"],[{"Int":1},"one"],[{"Text":"b"},"bee"]]}},)"
    R"({"field":"depth","kind":{"Range":{"min":-0.5,"max":100.0}}},{"field":"empty","kind":{"Coded":[]}}],)"
    R"("subtypes":{"field":"st","subtypes":[{"code":-3,"name":"Main","defaults":[["speed",{"Float":2.5}],)"
    R"(["paved",{"Bool":true}]]},{"code":9223372036854775807,"name":"Big","defaults":[]}]},)"
    R"("rules":[{"name":"r1","kind":"Calculation","field":"len","expression":"$length"},)"
    R"({"name":"r2","kind":"Constraint","field":"","expression":"depth > 0"}],)"
    R"("contingent":[{"name":"c","fields":["a","b"],"combos":[[{"Int":1},"Null"],[]]}],)"
    R"("archive":[{"time":1700000000.25,"id":18446744073709551615,"before":null,)"
    R"("after":{"id":7,"geometry":{"Point":{"x":1.0,"y":2.0}},"attrs":["Null",{"Text":"q\"x"}]}},)"
    R"({"time":0.0,"id":7,"before":{"id":7,"geometry":null,"attrs":[]},"after":null}],)"
    R"("templates":[{"name":"Tree","description":"","defaults":[["h",{"Int":3}]]}]})";

// Reads kGolden, writes it again and compares the two texts byte for byte, which fixes key order,
// number format and escapes. The checks on single members are still needed: a reader and a writer
// that both swapped two fields would give back the same text.
TEST(DocDesignGolden, ReadsAndWritesByteIdentical) {
    const auto d = read_ok<map::Design>(kGolden);
    EXPECT_EQ(to_text(d), kGolden);

    // ASSERT rather than EXPECT, because the lines below index the list; on a short list the test
    // must stop here instead of reading past the end.
    ASSERT_EQ(d.domains.size(), 3u);
    // std::get throws when another alternative is held, so this line also checks that the first
    // domain was read as Coded and not as Range.
    const auto& coded = std::get<map::DomainKind::Coded>(d.domains[0].kind.value);
    ASSERT_EQ(coded.codes.size(), 3u);
    // The bare string "Null" in the code position becomes the null value, not a text that says
    // Null; a text would be tagged, as in {"Text":"b"}.
    EXPECT_TRUE(coded.codes[0].first.is_null());
    EXPECT_EQ(coded.codes[1].first, int_value(1));
    EXPECT_EQ(coded.codes[2].second, "bee");
    const auto& range = std::get<map::DomainKind::Range>(d.domains[1].kind.value);
    // Exact comparison is sound here, since -0.5 and 100.0 both have an exact double form.
    EXPECT_EQ(range.min, -0.5);
    EXPECT_EQ(range.max, 100.0);
    // An empty code list is still a Coded domain, and must not be dropped or turned into another
    // kind.
    EXPECT_TRUE(std::get<map::DomainKind::Coded>(d.domains[2].kind.value).codes.empty());

    ASSERT_TRUE(d.subtypes.has_value());
    EXPECT_EQ(d.subtypes->field, "st");
    ASSERT_EQ(d.subtypes->subtypes.size(), 2u);
    EXPECT_EQ(d.subtypes->subtypes[0].code, -3);
    // A default is a pair of field name and value, saved as a two-element array, so the order
    // within the list survives as well as the contents.
    EXPECT_EQ(d.subtypes->subtypes[0].defaults[0], map::DefaultValue("speed", float_value(2.5)));
    EXPECT_EQ(d.subtypes->subtypes[0].defaults[1], map::DefaultValue("paved", bool_value(true)));
    // The largest i64, 9223372036854775807, needs 63 bits. Read by way of a double, with its 53
    // bits, it would round up to 9223372036854775808, so this shows that codes are parsed as
    // integers.
    EXPECT_EQ(d.subtypes->subtypes[1].code, std::numeric_limits<std::int64_t>::max());

    ASSERT_EQ(d.rules.size(), 2u);
    EXPECT_EQ(d.rules[0].kind, map::AttributeRuleKind::Calculation);
    EXPECT_EQ(d.rules[1].kind, map::AttributeRuleKind::Constraint);
    EXPECT_EQ(d.rules[1].expression, "depth > 0");

    ASSERT_EQ(d.contingent.size(), 1u);
    EXPECT_EQ(d.contingent[0].fields, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(d.contingent[0].combos.size(), 2u);
    // The default-constructed data::Value is null, so it matches the bare "Null" that stands
    // second in the first combination.
    EXPECT_EQ(d.contingent[0].combos[0], (std::vector<data::Value>{int_value(1), data::Value{}}));
    // The set names two fields, yet a combination with no values reads without a fault: the reader
    // does not hold the length of a combination against the length of `fields`.
    EXPECT_TRUE(d.contingent[0].combos[1].empty());

    ASSERT_TRUE(d.archive.has_value());
    ASSERT_EQ(d.archive->size(), 2u);
    // The two entries mirror each other: the first has only an `after` state, the second only a
    // `before` state. Together they show that either side can be null while the other is present.
    const auto& insert = (*d.archive)[0];
    EXPECT_EQ(insert.time, 1700000000.25);
    // The largest u64, 18446744073709551615, lies beyond the i64 range, so ids have to be read as
    // unsigned numbers.
    EXPECT_EQ(insert.id, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(insert.before.has_value());
    ASSERT_TRUE(insert.after.has_value());
    EXPECT_EQ(insert.after->id, 7u);
    EXPECT_TRUE(insert.after->geometry.has_value());
    // In the saved text the quote is escaped with a backslash. Reading removes the backslash,
    // leaving three characters, and writing has to put it back for the byte comparison above to
    // hold.
    EXPECT_EQ(insert.after->attrs[1], text_value("q\"x"));
    const auto& removal = (*d.archive)[1];
    ASSERT_TRUE(removal.before.has_value());
    // Two levels of absence are kept apart: the `before` state is present, but its geometry is
    // null.
    EXPECT_FALSE(removal.before->geometry.has_value());
    EXPECT_FALSE(removal.after.has_value());

    ASSERT_EQ(d.templates.size(), 1u);
    EXPECT_EQ(d.templates[0].description, "");
    EXPECT_EQ(d.templates[0].defaults[0], map::DefaultValue("h", int_value(3)));

    expect_round_trip(d);
}

TEST(DocDesignGolden, ArrayFormsReadAsTheObjectForms) {
    // In array form the values are matched by position, in the order in which the writer puts the
    // keys: domains, subtypes, rules, contingent, archive, templates. The subtype [2,"two"] may
    // stop early because its last member, `defaults`, can be left out. The rule has to spell out
    // the empty `field`, since `expression` follows it.
    const auto a = read_ok<map::Design>(
        R"([[["f",{"Range":[0,1]}]],["st",[[2,"two"]]],[["r","Constraint","","x > 1"]],[["c",["a"],[["Null"]]]],)"
        R"([[5,1,null,[1,null,[]]]],[["t","d",[]]]])");
    // The same design with its keys out of order. It leaves out the rule's `field`, the subtype's
    // `defaults`, the entry's `before` and the feature's `geometry`, and it writes the kind as
    // {"Constraint":null}, the object form of a name that carries no data.
    const auto b = read_ok<map::Design>(
        R"({"templates":[{"defaults":[],"description":"d","name":"t"}],)"
        R"("archive":[{"after":{"attrs":[],"id":1},"time":5,"id":1}],)"
        R"("contingent":[{"combos":[["Null"]],"fields":["a"],"name":"c"}],)"
        R"("rules":[{"expression":"x > 1","kind":{"Constraint":null},"name":"r"}],)"
        R"("subtypes":{"subtypes":[{"name":"two","code":2}],"field":"st"},)"
        R"("domains":[{"kind":{"Range":{"max":1,"min":0}},"field":"f"}]})");
    // One comparison covers all the differences at once: position against key, an explicit null or
    // empty text against a missing key, and "Constraint" against {"Constraint":null}.
    EXPECT_EQ(a, b);
    // The text holds the integer 1, and a field of type double accepts it as 1.0.
    EXPECT_EQ(std::get<map::DomainKind::Range>(a.domains[0].kind.value).max, 1.0);
    EXPECT_EQ(a.rules[0].field, "");
    ASSERT_TRUE(a.subtypes);
    EXPECT_TRUE(a.subtypes->subtypes[0].defaults.empty());
}

// ---- emptiness, archiving on and off, absent values ----

TEST(DocDesignEmpty, EmptyObjectAndEmptyArrayAreTheEmptyDesign) {
    // The third text repeats the key `unknown` with two different values. Values under unknown
    // keys are skipped whatever their shape, and the duplicate check applies to known keys alone,
    // so this is no fault, whereas a second `archive` would be one.
    for (const char* text : {"{}", "[]", " { \"unknown\" : [[{}]] , \"unknown\" : 1 } "}) {
        const auto d = read_ok<map::Design>(text);
        EXPECT_TRUE(d.is_empty()) << text;
        EXPECT_EQ(d, map::Design{}) << text;
    }
    // The writer leaves no key out: empty lists are written as [], while `subtypes` and `archive`,
    // which are optional, are written as null.
    EXPECT_EQ(
        to_text(map::Design{}),
        R"({"domains":[],"subtypes":null,"rules":[],"contingent":[],"archive":null,"templates":[]})");
}

// For the archive, null and [] are two states: no archive at all, and an archive with no entries
// yet. Were they merged on reading or writing, saving a design would switch archiving on or off
// without notice.
TEST(DocDesignEmpty, ArchiveNullAndEmptyListDiffer) {
    const auto off = read_ok<map::Design>(R"({"archive":null})");
    const auto on = read_ok<map::Design>(R"({"archive":[]})");
    EXPECT_FALSE(off.archive.has_value());
    EXPECT_TRUE(off.is_empty());
    ASSERT_TRUE(on.archive.has_value());
    EXPECT_TRUE(on.archive->empty());
    // An archive without entries is enough to make the design non-empty, so is_empty has to ask
    // whether the archive is present and not whether it holds anything.
    EXPECT_FALSE(on.is_empty());
    EXPECT_EQ(
        to_text(on),
        R"({"domains":[],"subtypes":null,"rules":[],"contingent":[],"archive":[],"templates":[]})");
    expect_round_trip(on);
    expect_round_trip(off);
}

TEST(DocDesignEmpty, DefaultedKeysAreWrittenBack) {
    // A rule without `field` and a template without `description` are written
    // with empty texts; an archive entry without `before` with null.
    const auto rule =
        read_ok<map::AttributeRule>(R"({"name":"r","kind":"Constraint","expression":"a > 0"})");
    // `field` comes back in its fixed place between `kind` and `expression`, not at the end,
    // because the writer follows its own order and not that of the text it read.
    EXPECT_EQ(to_text(rule), R"({"name":"r","kind":"Constraint","field":"","expression":"a > 0"})");
    const auto t = read_ok<map::FeatureTemplate>(R"({"name":"t","defaults":[]})");
    EXPECT_EQ(to_text(t), R"({"name":"t","description":"","defaults":[]})");
    // The time 3 is a double and comes back as 3.0, while the id 4 is an integer and stays 4.
    const auto e = read_ok<map::ArchiveEntry>(R"({"time":3,"id":4})");
    EXPECT_EQ(to_text(e), R"({"time":3.0,"id":4,"before":null,"after":null})");
    // A subtype may leave out `defaults`. A feature template may not: without that key it faults
    // with a missing field, as the table of design faults shows.
    const auto s = read_ok<map::Subtype>(R"({"code":1,"name":"a"})");
    EXPECT_EQ(to_text(s), R"({"code":1,"name":"a","defaults":[]})");
}

TEST(DocDesignDomain, RangeAndCodedForms) {
    // The array form gives min and then max, so [0,100] becomes min 0 and max 100.
    const auto whole = read_ok<map::DomainKind>(R"({"Range":[0,100]})");
    // The array form is accepted on reading but not written: the writer uses the object form, and
    // whole doubles get a decimal part.
    EXPECT_EQ(to_text(whole), R"({"Range":{"min":0.0,"max":100.0}})");
    // Keys the range does not have are skipped.
    EXPECT_EQ(read_ok<map::DomainKind>(R"({"Range":{"max":100,"unit":"m","min":0}})"), whole);
    const auto coded = read_ok<map::DomainKind>(R"({"Coded":[[{"Int":1},"one"]]})");
    EXPECT_EQ(to_text(coded), R"({"Coded":[[{"Int":1},"one"]]})");
    // {"Null":null} is read as the same value as "Null" and is written back in the short form. The
    // empty label beside it is kept as it is.
    EXPECT_EQ(to_text(read_ok<map::DomainKind>(R"({"Coded":[[{"Null":null},""]]})")),
              R"({"Coded":[["Null",""]]})");

    // A bound that is not finite is written as null and reads back as NaN.
    map::DomainKind open;
    // JSON has no number for an infinity or a NaN, so one bound of each sort is tried.
    open.value = map::DomainKind::Range{-std::numeric_limits<double>::infinity(), std::nan("")};
    EXPECT_EQ(to_text(open), R"({"Range":{"min":null,"max":null}})");
    // The result is kept in a variable because `r` below refers into it.
    const auto back = read_ok<map::DomainKind>(to_text(open));
    const auto& r = std::get<map::DomainKind::Range>(back.value);
    // NaN compares unequal even to itself, so an equality check against `open` could not succeed
    // here. The trip also loses information: min went out as minus infinity and returns as NaN, so
    // an unlimited bound cannot be told from an undefined one after saving.
    EXPECT_TRUE(std::isnan(r.min));
    EXPECT_TRUE(std::isnan(r.max));
}

TEST(DocDesignDomain, Faults) {
    // Columns count from 1 and mark where reading stopped. An unknown name is reported at its
    // closing quote, column 27, but a known name without its data one column later, at the brace.
    // A missing field is reported at the brace that closes the object, and a repeated key at the
    // closing quote of the second one. Arrays differ by direction: [0] is too short at its closing
    // bracket, column 32, while [0,1,2] fails at the first extra element, column 35.
    expect_faults<map::Domain>({
        {R"({"field":"f","kind":"Coded"})",
         "invalid type: unit variant, expected newtype variant at line 1 column 28"},
        {R"({"field":"f","kind":"Range"})",
         "invalid type: unit variant, expected struct variant at line 1 column 28"},
        {R"({"field":"f","kind":"Other"})",
         "unknown variant `Other`, expected `Coded` or `Range` at line 1 column 27"},
        {R"({"field":"f","kind":{"Range":{"min":0}}})", "missing field `max` at line 1 column 38"},
        {R"({"field":"f","kind":{"Range":[0]}})",
         "invalid length 1, expected struct variant DomainKind::Range with 2 elements at line 1 "
         "column 32"},
        {R"({"field":"f","kind":{"Range":[0,1,2]}})", "trailing characters at line 1 column 35"},
        {R"({"field":"f","kind":{"Range":{"min":0,"min":1,"max":2}}})",
         "duplicate field `min` at line 1 column 43"},
        {R"({"field":"f","kind":{"Range":{"min":"0","max":1}}})",
         "invalid type: string \"0\", expected f64 at line 1 column 39"},
        {R"({"field":"f","kind":{"Coded":[[{"Int":1}]]}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 41"},
        {R"({"field":"f","kind":{"Coded":[["Null","a","b"]]}})",
         "trailing characters at line 1 column 43"},
        {R"({"field":"f","kind":{"Coded":[{"Int":1}]}})",
         "invalid type: map, expected a tuple of size 2 at line 1 column 30"},
        {R"({"field":"f","kind":{"Coded":null}})",
         "invalid type: null, expected a sequence at line 1 column 33"},
        {R"({"field":"f","kind":{"Coded":[],"Range":[0,1]}})",
         "expected value at line 1 column 31"},
        {R"({"field":"f","kind":{}})", "expected value at line 1 column 22"},
        {R"({"field":"f","kind":1})", "expected value at line 1 column 21"},
        {R"({"field":"f"})", "missing field `kind` at line 1 column 13"},
        {R"(["f"])", "invalid length 1, expected struct Domain with 2 elements at line 1 column 5"},
    });
}

// ---- faults of the design and its records ----

TEST(DocDesignFaults, Table) {
    // The rule ["r","Constraint"] reports length 3, not 2: the absent `field` takes its default
    // and counts, and `expression` is the first element that cannot be defaulted. An integer field
    // refuses 1.0 as a wrong type, but 9223372036854775808 as a wrong value. In the last case the
    // name takes 5 bytes for 3 characters, which puts the closing brace at column 33; counted in
    // characters it would be 31.
    expect_faults<map::Design>({
        {R"("x")", "invalid type: string \"x\", expected struct Design at line 1 column 3"},
        {R"({"domains":null})", "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"templates":null})", "invalid type: null, expected a sequence at line 1 column 17"},
        {R"({"archive":null,"archive":[]})", "duplicate field `archive` at line 1 column 25"},
        {R"([[],null,[],[],null,[],1])", "trailing characters at line 1 column 24"},
        // Subtypes and subtype.
        {R"({"subtypes":{"field":"f"}})", "missing field `subtypes` at line 1 column 25"},
        {R"({"subtypes":{"field":"f","subtypes":[{"code":1.5,"name":"a"}]}})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 48"},
        {R"({"subtypes":{"field":"f","subtypes":[{"code":9223372036854775808,"name":"a"}]}})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 64"},
        {R"({"subtypes":{"field":"f","subtypes":[[1]]}})",
         "invalid length 1, expected struct Subtype with 3 elements at line 1 column 40"},
        // Default pairs.
        {R"({"subtypes":{"field":"f","subtypes":[[1,"a",[[1,"Null"]]]]}})",
         "invalid type: integer `1`, expected a string at line 1 column 47"},
        {R"({"subtypes":{"field":"f","subtypes":[[1,"a",[[null,"Null"]]]]}})",
         "invalid type: null, expected a string at line 1 column 50"},
        {R"({"subtypes":{"field":"f","subtypes":[[1,"a",[["x"]]]]}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 50"},
        {R"({"subtypes":{"field":"f","subtypes":[[1,"a",[["x","Null","y"]]]]}})",
         "trailing characters at line 1 column 58"},
        {R"({"subtypes":{"field":"f","subtypes":[[1,"a",[null]]]}})",
         "invalid type: null, expected a tuple of size 2 at line 1 column 49"},
        {R"({"templates":[["t","",[["x","Text"]]]]})",
         "invalid type: unit variant, expected newtype variant at line 1 column 35"},
        // Rules.
        {R"({"rules":[{"name":"r","kind":"calculation","expression":"x"}]})",
         "unknown variant `calculation`, expected `Calculation` or `Constraint` at line 1 column "
         "42"},
        {R"({"rules":[{"name":"r","kind":"Constraint"}]})",
         "missing field `expression` at line 1 column 42"},
        {R"({"rules":[["r","Constraint"]]})",
         "invalid length 3, expected struct AttributeRule with 4 elements at line 1 column 28"},
        {R"({"rules":[{"name":"r","kind":{"Constraint":1},"expression":"x"}]})",
         "invalid type: integer `1`, expected unit at line 1 column 44"},
        // Contingent sets.
        {R"({"contingent":[{"name":"c","fields":["a"]}]})",
         "missing field `combos` at line 1 column 42"},
        {R"({"contingent":[{"name":"c","fields":["a"],"combos":[[{"Int":1.5}]]}]})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 63"},
        // Archive entries.
        {R"({"archive":[{"time":0,"id":-1}]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 29"},
        {R"({"archive":[{"time":0,"id":1.0}]})",
         "invalid type: floating point `1.0`, expected u64 at line 1 column 30"},
        {R"({"archive":[{"id":1}]})", "missing field `time` at line 1 column 20"},
        {R"({"archive":[[0,1,null]]})",
         "invalid length 3, expected struct ArchiveEntry with 4 elements at line 1 column 22"},
        {R"({"archive":[{"time":0,"id":1,"before":{"id":1}}]})",
         "missing field `attrs` at line 1 column 46"},
        // Templates.
        {R"({"templates":[{"name":"t"}]})", "missing field `defaults` at line 1 column 26"},
        {R"({"templates":[["t",""]]})",
         "invalid length 2, expected struct FeatureTemplate with 3 elements at line 1 column 22"},
        {R"({"templates":[{"name":"t","defaults":null}]})",
         "invalid type: null, expected a sequence at line 1 column 41"},
        // Lines and columns count bytes of multi-byte characters.
        {"{\n\"rules\": [],\n  \"templates\": [{\"name\": \"\xc3\xa9t\xc3\xa9\"}]}",
         "missing field `defaults` at line 3 column 33"},
    });
}

// ---- attribute values where a design holds them ----

TEST(DocDesignValues, DefaultPairsAndCodesReadAsValues) {
    // Default pairs: a name and "Null", a name and a whole-number float.
    const auto t = read_ok<map::FeatureTemplate>(
        R"({"name":"t","defaults":[["a","Null"],["b",{"Float":2}]]})");
    // Stops the test before the indexing below if a pair was lost.
    ASSERT_EQ(t.defaults.size(), 2u);
    EXPECT_TRUE(t.defaults[0].second.is_null());
    // The tag decides the type and not the look of the number: 2 under Float is the double 2.0.
    EXPECT_EQ(t.defaults[1].second, float_value(2.0));
    EXPECT_EQ(to_text(t),
              R"({"name":"t","description":"","defaults":[["a","Null"],["b",{"Float":2.0}]]})");

    // Codes follow the same rules as defaults, so a float or a boolean can serve as a code too.
    const auto coded =
        read_ok<map::DomainKind>(R"({"Coded":[[{"Float":1},"one"],[{"Bool":false},"no"]]})");
    EXPECT_EQ(to_text(coded), R"({"Coded":[[{"Float":1.0},"one"],[{"Bool":false},"no"]]})");

    // 1e3 equals 1000 but is written as a floating point number, so Int refuses it and the message
    // shows it as 1000.0. The first case is one above the largest i64. A bare "Text" lacks the
    // string that the tag has to carry.
    expect_faults<map::DomainKind>({
        {R"({"Coded":[[{"Int":9223372036854775808},"x"]]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
        {R"({"Coded":[[{"Int":1e3},"x"]]})",
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 21"},
        {R"({"Coded":[["Text","x"]]})",
         "invalid type: unit variant, expected newtype variant at line 1 column 18"},
        {R"({"Coded":[[{"Bool":1},"x"]]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 20"},
    });
}

// ---- finding a template by name ----

TEST(DocDesignTemplates, FindByNameFoldsOnlyAsciiLetters) {
    // The names are chosen for the edge cases: two that differ only in case, one that starts with
    // a letter outside ASCII, one empty and one with a space.
    std::vector<map::FeatureTemplate> ts(5);
    ts[0].name = "Oak";
    ts[1].name = "OAK";
    ts[2].name = "\xc3\x89rable";  // Érable
    ts[3].name = "";
    ts[4].name = "Pine tree";
    using map::FeatureTemplate;
    // The result is a pointer into the list itself, not a copy, so the tests compare addresses. It
    // is valid only as long as the vector is neither resized nor destroyed.
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, "oak"), &ts[0]);
    // The first match in list order wins, even though ts[1] matches the case exactly; an exact
    // spelling gets no preference.
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, "OAK"), &ts[0]);
    // The accented capital is the bytes c3 89 on both sides and matches as it stands; only the
    // letters after it are folded.
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, "\xc3\x89RABLE"), &ts[2]);
    // The small accented letter is c3 a9 and the stored capital c3 89. Bytes outside ASCII are not
    // folded, so the names differ and nothing is found.
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, "\xc3\xa9rable"), nullptr);  // érable
    // The whole name has to match; a leading part of "Pine tree" is not enough.
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, "Pine"), nullptr);
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, "pine TREE"), &ts[4]);
    // An empty name is looked up like any other and finds the template whose name is empty, so
    // callers cannot take it to mean no selection.
    EXPECT_EQ(FeatureTemplate::find_by_name(ts, ""), &ts[3]);
    // With no templates even the empty name gives a null pointer, so a caller has to check the
    // result before using it.
    EXPECT_EQ(FeatureTemplate::find_by_name({}, ""), nullptr);
}

}  // namespace doc_design_test
}  // namespace orvella::base::record

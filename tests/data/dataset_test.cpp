/*
 * Exercises Dataset, its Value cells and DataError: text forms, feature ids, value lists, field
 * lookup, sharing of feature lists, extent and column summaries. Copies of a Dataset share one
 * feature list until a holder changes it, and the changing calls first give that holder a list of
 * its own. push_feature and add_feature fit value lists to the fields, while features_mut hands
 * out the raw list, which is how tests make value lists that are too short or too long. The column
 * tests use this to check how missing values are read.
 */
#include "data/dataset.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "testing.hpp"

namespace {

using orvella::data::DataError;
using orvella::data::Dataset;
using orvella::data::Feature;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::Value;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::GeometryType;

using orvella::tests::kInf;
using orvella::tests::kMaxU64;
using orvella::tests::kNaN;
Dataset two_fields() {
    return Dataset(
        "t", GeometryType::Point,
        {Field{"a", FieldType::Integer, std::nullopt}, Field{"b", FieldType::Text, std::nullopt}});
}

std::vector<std::uint64_t> ids(const Dataset& d) {
    std::vector<std::uint64_t> out;
    for (const auto& f : d.features()) out.push_back(f.id);
    return out;
}

// ---- Value text form ----

struct FmtCase {
    Value value;
    const char* text;
};

// Reals are shortened for reading: a whole number drops its decimal point, and 0.1234567 rounds to
// 0.123457. Null and the text <Null> give the same characters, so the text form can't tell them
// apart.
TEST(ValueFmt, TextFormTable) {
    const FmtCase cases[] = {
        {Value::null(), "<Null>"},
        {Value::integer(0), "0"},
        {Value::integer(-12), "-12"},
        {Value::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {Value::integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        {Value::real(3.0), "3"},
        {Value::real(-12.0), "-12"},
        {Value::real(0.0), "0"},
        {Value::real(-0.0), "-0"},
        {Value::real(2.5), "2.5"},
        {Value::real(0.1), "0.1"},
        {Value::real(1.0 / 3.0), "0.333333"},
        {Value::real(0.1234567), "0.123457"},
        {Value::real(-0.1234567), "-0.123457"},
        {Value::real(1e15), "1000000000000000"},
        {Value::real(1e20), "100000000000000000000"},
        {Value::real(999999999999999.0), "999999999999999"},
        {Value::real(kNaN), "NaN"},
        {Value::real(kInf), "inf"},
        {Value::real(-kInf), "-inf"},
        {Value::text(""), ""},
        {Value::text(" a b "), " a b "},
        {Value::text("<Null>"), "<Null>"},
        {Value::boolean(true), "True"},
        {Value::boolean(false), "False"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.to_text(), c.text) << "kind " << int(c.value.kind());
    }
}

// fmt adds to the end of the string and leaves what is there, so several values can be joined in
// one buffer.
TEST(ValueFmt, AppendsToExistingText) {
    std::string s = "x=";
    Value::integer(5).fmt(s);
    s += ",";
    Value::boolean(false).fmt(s);
    EXPECT_EQ(s, "x=5,False");
}

// Accessors don't convert: an integer asked for as a float gives nothing. as_text answers with a
// pointer, null for another kind.
TEST(ValueAccessors, OnlyTheHeldKindAnswers) {
    Value i = Value::integer(4);
    EXPECT_EQ(i.kind(), Value::Kind::Int);
    EXPECT_EQ(i.as_int(), 4);
    EXPECT_FALSE(i.as_float());
    EXPECT_EQ(i.as_text(), nullptr);
    EXPECT_FALSE(i.as_bool());
    Value t = Value::text("q");
    ASSERT_NE(t.as_text(), nullptr);
    EXPECT_EQ(*t.as_text(), "q");
    EXPECT_FALSE(t.as_int());
    EXPECT_TRUE(Value().is_null());
    EXPECT_EQ(Value::boolean(false).as_bool(), false);
    EXPECT_EQ(Value::real(2.5).as_float(), 2.5);
    EXPECT_NE(Value::integer(1), Value::real(1.0));
}

TEST(FieldTypeNames, RoundTripAndRejectOthers) {
    for (auto t : {FieldType::Integer, FieldType::Double, FieldType::Text, FieldType::Boolean}) {
        EXPECT_EQ(orvella::data::field_type_from_name(orvella::data::field_type_name(t)), t);
    }
    EXPECT_STREQ(orvella::data::field_type_name(FieldType::Boolean), "Boolean");
    EXPECT_FALSE(orvella::data::field_type_from_name("integer"));
    EXPECT_FALSE(orvella::data::field_type_from_name(""));
}

// ---- construction, ids and attribute lists ----

TEST(DatasetNew, StartsEmptyWithEmptyExtent) {
    Dataset d("roads", GeometryType::Polyline, {Field{"n", FieldType::Text, std::string("Name")}});
    EXPECT_EQ(d.name, "roads");
    EXPECT_EQ(d.geometry_type, GeometryType::Polyline);
    ASSERT_EQ(d.fields.size(), 1u);
    EXPECT_EQ(d.fields[0].alias, "Name");
    EXPECT_TRUE(d.features().empty());
    EXPECT_FALSE(d.source);
    EXPECT_FALSE(d.crs);
    EXPECT_FALSE(d.crs_incomplete);
    EXPECT_FALSE(d.features_from_source);
    auto e = d.extent();
    // An empty extent has its minimum at plus infinity and its maximum at minus infinity, so
    // taking the minimum and maximum with a first real coordinate yields that coordinate.
    EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(e.min_x, kInf);
    EXPECT_EQ(e.min_y, kInf);
    EXPECT_EQ(e.max_x, -kInf);
    EXPECT_EQ(e.max_y, -kInf);
    // Two new datasets never share a list.
    Dataset other("x", GeometryType::None, {});
    // Both lists are empty and so equal in content; sharing is about storage.
    EXPECT_FALSE(d.shares_features_with(other));
}

TEST(DatasetIds, PushNumbersFromOneAfterTheLast) {
    Dataset d = two_fields();
    for (int i = 0; i < 3; ++i) d.push_feature(std::nullopt, {});
    EXPECT_EQ(ids(d), (std::vector<std::uint64_t>{1, 2, 3}));
}

// existing holds the ids in list order; pushed and added are the ids expected from push_feature
// and add_feature on that same list.
struct IdCase {
    std::vector<std::uint64_t> existing;
    std::uint64_t pushed;
    std::uint64_t added;
};

// push_feature looks at the last feature and add_feature at the largest id: after 10, 4 the first
// gives 5 and the second 11. At the top of the range the count stops instead of wrapping to 0, so
// the id kMaxU64 is given out again.
TEST(DatasetIds, PushFollowsLastAddFollowsLargest) {
    const IdCase cases[] = {
        {{}, 1, 1},
        {{10, 4}, 5, 11},
        {{4, 10}, 11, 11},
        {{0}, 1, 1},
        {{kMaxU64}, kMaxU64, kMaxU64},  // no wrap-around
        {{kMaxU64, 3}, 4, kMaxU64},     // the largest id saturates add only
        {{kMaxU64 - 1}, kMaxU64, kMaxU64},
    };
    for (const auto& c : cases) {
        std::vector<Feature> list;
        for (auto id : c.existing) list.push_back(Feature{id, std::nullopt, {}});
        Dataset p = two_fields();
        p.set_features(list);
        Dataset a = p;
        p.push_feature(std::nullopt, {});
        a.add_feature(std::nullopt, {});
        EXPECT_EQ(p.features().back().id, c.pushed);
        EXPECT_EQ(a.features().back().id, c.added);
    }
}

TEST(DatasetIds, AddKeepsCountingAfterEditsThroughMutableAccess) {
    Dataset d = two_fields();
    d.add_feature(std::nullopt, {});
    d.add_feature(std::nullopt, {});
    EXPECT_EQ(ids(d), (std::vector<std::uint64_t>{1, 2}));
    // The id changes outside add_feature, which must still see it: the next id is 51, not 3.
    d.features_mut()[0].id = 50;
    d.add_feature(std::nullopt, {});
    EXPECT_EQ(d.features().back().id, 51u);
    // Both calls return the same list, since d is its one holder and nothing is copied between
    // them. The ids left are 2 and 51.
    d.features_mut().erase(d.features_mut().begin());  // drop id 50
    d.add_feature(std::nullopt, {});
    EXPECT_EQ(d.features().back().id, 52u);  // 51 is the largest left
    // Mixing the two calls must not repeat an id here: this push makes 53, and the add after it
    // has to count on from there.
    d.push_feature(std::nullopt, {});
    EXPECT_EQ(d.features().back().id, 53u);
    d.add_feature(std::nullopt, {});
    EXPECT_EQ(d.features().back().id, 54u);
}

// Three values lose the third, one value gains a null, and an empty list becomes two nulls, so an
// index below the field count is in range for features added this way.
TEST(DatasetAttrs, PushedValuesFitTheFieldCount) {
    Dataset d = two_fields();
    d.push_feature(std::nullopt, {Value::integer(1), Value::text("x"), Value::boolean(true)});
    d.push_feature(std::nullopt, {Value::integer(2)});
    d.add_feature(Geometry::point(1, 2), {});
    const auto& f = d.features();
    EXPECT_EQ(f[0].attrs, (std::vector<Value>{Value::integer(1), Value::text("x")}));
    EXPECT_EQ(f[1].attrs, (std::vector<Value>{Value::integer(2), Value::null()}));
    EXPECT_EQ(f[2].attrs, (std::vector<Value>{Value::null(), Value::null()}));
    EXPECT_EQ(f[2].geometry, Geometry::point(1, 2));
}

// ---- field lookup ----

TEST(DatasetFieldIndex, AsciiLettersOnlyFoldCase) {
    Dataset d("t", GeometryType::None,
              {Field{"name", FieldType::Text, {}}, Field{"NAME", FieldType::Text, {}},
               Field{"\xC3\xA9t\xC3\xA9", FieldType::Text, {}},
               Field{"pop_2020", FieldType::Integer, {}}});
    // Finds the first field, name, although the second is spelled exactly NAME: an earlier match
    // without regard to case beats a later exact one.
    EXPECT_EQ(d.field_index("NAME"), 0u);  // first match wins
    EXPECT_EQ(d.field_index("Name"), 0u);
    EXPECT_EQ(d.field_index("POP_2020"), 3u);
    EXPECT_EQ(d.field_index("\xC3\xA9t\xC3\xA9"), 2u);
    // An accented capital (É) does not match its small letter (é).
    EXPECT_FALSE(d.field_index("\xC3\x89T\xC3\x89"));
    EXPECT_FALSE(d.field_index("nam"));
    EXPECT_FALSE(d.field_index("names"));
    EXPECT_FALSE(d.field_index(""));
}

// The lookup ignores case, so B finds b. The type asked for has no effect on a field that exists:
// b stays Text.
TEST(DatasetEnsureField, ExistingFieldIsReturnedUnchanged) {
    Dataset d = two_fields();
    d.push_feature(std::nullopt, {Value::integer(1), Value::text("x")});
    EXPECT_EQ(d.ensure_field("B", FieldType::Double), 1u);
    EXPECT_EQ(d.fields.size(), 2u);
    EXPECT_EQ(d.fields[1].ty, FieldType::Text);
    EXPECT_EQ(d.fields[1].name, "b");
    EXPECT_EQ(d.features()[0].attrs.size(), 2u);
}

TEST(DatasetEnsureField, NewFieldAppendsNullEverywhere) {
    Dataset d = two_fields();
    d.push_feature(std::nullopt, {Value::integer(1), Value::text("x")});
    d.push_feature(std::nullopt, {Value::integer(2), Value::text("y")});
    EXPECT_EQ(d.ensure_field("Area", FieldType::Double), 2u);
    ASSERT_EQ(d.fields.size(), 3u);
    EXPECT_EQ(d.fields[2], (Field{"Area", FieldType::Double, std::nullopt}));
    for (const auto& f : d.features()) {
        ASSERT_EQ(f.attrs.size(), 3u);
        EXPECT_TRUE(f.attrs[2].is_null());
    }
    EXPECT_EQ(d.features()[1].attrs[0], Value::integer(2));
}

TEST(DatasetEnsureField, StrayValueListsStillReadNullInTheNewColumn) {
    Dataset d = two_fields();
    d.push_feature(std::nullopt, {Value::integer(1), Value::text("x")});
    d.push_feature(std::nullopt, {Value::integer(2), Value::text("y")});
    // This value stands at index 2, the place the new column will take. Value lists have to be
    // brought to the old field count before the null goes on, or the column would read orphan
    // here; the second list, one value short, needs a null more for the same reason.
    d.features_mut()[0].attrs.push_back(Value::text("orphan"));
    d.features_mut()[1].attrs.pop_back();
    auto i = d.ensure_field("c", FieldType::Text);
    EXPECT_TRUE(d.features()[0].attrs.at(i).is_null());
    EXPECT_TRUE(d.features()[1].attrs.at(i).is_null());
}

// ---- copy on write ----

TEST(DatasetCopyOnWrite, CopiesShareUntilOneChanges) {
    Dataset a = two_fields();
    a.push_feature(Geometry::point(0, 0), {Value::integer(1)});
    Dataset snapshot = a;
    EXPECT_EQ(&a.features(), &snapshot.features());
    EXPECT_TRUE(a.shares_features_with(snapshot));

    a.push_feature(Geometry::point(1, 1), {Value::integer(2)});
    EXPECT_FALSE(a.shares_features_with(snapshot));
    EXPECT_EQ(a.feature_count(), 2u);
    EXPECT_EQ(snapshot.feature_count(), 1u);
    EXPECT_EQ(snapshot.features()[0].attrs[0], Value::integer(1));
}

// The new column adds a value to every feature, so a shared list has to be copied first; otherwise
// the snapshot would have three values to its two fields.
TEST(DatasetCopyOnWrite, EnsureFieldLeavesSnapshotUntouched) {
    Dataset a = two_fields();
    a.push_feature(std::nullopt, {Value::integer(1), Value::text("x")});
    const Dataset snapshot = a;
    a.ensure_field("new", FieldType::Text);
    EXPECT_EQ(a.features()[0].attrs.size(), 3u);
    EXPECT_EQ(snapshot.features()[0].attrs.size(), 2u);
    EXPECT_EQ(snapshot.fields.size(), 2u);
}

TEST(DatasetCopyOnWrite, MutableAccessCopiesOnlyWhenShared) {
    Dataset a = two_fields();
    a.push_feature(std::nullopt, {Value::integer(1)});
    const auto* before = &a.features();
    a.features_mut()[0].attrs[0] = Value::integer(9);
    EXPECT_EQ(&a.features(), before);  // sole holder: edited in place

    Dataset b = a;
    // b shares the list with a, so this access makes a copy for b, and a keeps its list at the old
    // address.
    b.features_mut()[0].attrs[0] = Value::integer(7);
    EXPECT_EQ(&a.features(), before);
    EXPECT_NE(&b.features(), before);
    EXPECT_EQ(a.features()[0].attrs[0], Value::integer(9));
    EXPECT_EQ(b.features()[0].attrs[0], Value::integer(7));

    // Once the other holder is gone the list is exclusive again.
    Dataset c = b;
    const auto* shared = &b.features();
    // Assigning an empty dataset lets go of the shared list and leaves b as its one holder.
    c = Dataset();
    b.push_feature(std::nullopt, {});
    // The address is that of the vector itself, so it stays the same even if the push moves the
    // elements.
    EXPECT_EQ(&b.features(), shared);
}

TEST(DatasetCopyOnWrite, MovedFromDatasetReadsEmptyAndStaysUsable) {
    Dataset a = two_fields();
    a.push_feature(std::nullopt, {});
    Dataset b = std::move(a);
    EXPECT_EQ(b.feature_count(), 1u);
    a.push_feature(std::nullopt, {});  // NOLINT: reuse after move is defined here
    EXPECT_EQ(a.feature_count(), 1u);
    EXPECT_EQ(b.feature_count(), 1u);
}

// ---- extent ----

TEST(DatasetExtent, UnionSkipsMissingAndEmptyGeometries) {
    Dataset d("t", GeometryType::Point, {});
    d.push_feature(Geometry::point(1, 5), {});
    d.push_feature(std::nullopt, {});
    d.push_feature(Geometry::point(kNaN, kNaN), {});
    d.push_feature(Geometry(orvella::geom::MultiPoint{{Coord{-3, 2}, Coord{4, -1}}}), {});
    auto e = d.extent();
    // The box joins 1 5, -3 2 and 4 -1: x runs from -3 to 4 and y from -1 to 5. The missing
    // geometry and the NaN point add nothing.
    EXPECT_EQ(e.min_x, -3);
    EXPECT_EQ(e.min_y, -1);
    EXPECT_EQ(e.max_x, 4);
    EXPECT_EQ(e.max_y, 5);

    Dataset only_nan("n", GeometryType::Point, {});
    // One NaN ordinate is enough to leave the point out, so y = 1 doesn't reach the extent.
    only_nan.push_feature(Geometry::point(kNaN, 1), {});
    EXPECT_TRUE(only_nan.extent().is_empty());
}

// ---- numeric range, value texts, distinct values ----

Dataset one_column(std::vector<Value> values) {
    // The field is Text whatever the values are, so the summaries under test must go by the kind
    // of the stored value.
    Dataset d("t", GeometryType::None, {Field{"v", FieldType::Text, {}}});
    for (auto& v : values) d.push_feature(std::nullopt, {std::move(v)});
    return d;
}

// admit holds one flag per feature by position, and zero refuses the feature. Features past its
// end are let in, so an empty list admits them all.
struct RangeCase {
    const char* what;
    std::vector<Value> values;
    std::vector<std::uint8_t> admit;
    std::optional<std::pair<double, double>> expect;
};

TEST(DatasetNumericRange, Table) {
    // The blanks trimmed include the no-break space and the em space; the literal is split because
    // the escape \xA0 would otherwise take in the 3. Texts with exponents count, but not 1,5 or
    // 0x10, and 1e400 is skipped as too large. With flags 0, 1 the 100 is refused and 1 and 50
    // remain. The largest 64-bit integer, 9223372036854775807, has no exact double and becomes
    // 9223372036854775808.
    const RangeCase cases[] = {
        {"trimmed texts",
         {Value::text(" 12 "), Value::text("abc"), Value::text("7")},
         {},
         std::pair{7.0, 12.0}},
        {"unicode blanks",
         {Value::text("\xC2\xA0"
                      "3.5\xE2\x80\x83"),
          Value::text("\t-1e1\n")},
         {},
         std::pair{-10.0, 3.5}},
        {"only nulls", {Value::null(), Value::null()}, {}, std::nullopt},
        {"no features", {}, {}, std::nullopt},
        {"mixed kinds",
         {Value::integer(-4), Value::real(2.5), Value::boolean(true), Value::null()},
         {},
         std::pair{-4.0, 2.5}},
        {"bools", {Value::boolean(false), Value::boolean(true)}, {}, std::pair{0.0, 1.0}},
        {"non-finite skipped",
         {Value::real(kNaN), Value::real(kInf), Value::text("inf"), Value::text("nan"),
          Value::text("1e400"), Value::real(5)},
         {},
         std::pair{5.0, 5.0}},
        {"no number texts",
         {Value::text("1,5"), Value::text("0x10"), Value::text("")},
         {},
         std::nullopt},
        {"flags",
         {Value::integer(100), Value::integer(1), Value::integer(50)},
         {0, 1},
         std::pair{1.0, 50.0}},
        {"all refused", {Value::integer(100), Value::integer(1)}, {0, 0, 1}, std::nullopt},
        {"big int",
         {Value::integer(std::numeric_limits<std::int64_t>::max())},
         {},
         std::pair{9223372036854775808.0, 9223372036854775808.0}},
    };
    for (const auto& c : cases) {
        Dataset d = one_column(c.values);
        EXPECT_EQ(d.numeric_range(0, c.admit), c.expect) << c.what;
    }
}

TEST(DatasetNumericRange, ShortValueListsAndFieldsBeyondAreSkipped) {
    Dataset d = one_column({Value::integer(3)});
    // Goes round push_feature, so the empty value list is not padded.
    d.features_mut().push_back(Feature{9, std::nullopt, {}});
    EXPECT_EQ(d.numeric_range(0, {}), (std::pair{3.0, 3.0}));
    EXPECT_EQ(d.numeric_range(5, {}), std::nullopt);
}

TEST(DatasetValueTexts, FeatureOrderMaskAndShortLists) {
    Dataset d =
        one_column({Value::integer(2), Value::real(2.5), Value::null(), Value::boolean(true)});
    d.features_mut().push_back(Feature{99, std::nullopt, {}});
    // The stored null gives <Null>, but the value missing from the last feature gives an empty
    // text.
    EXPECT_EQ(d.value_texts(0, {}), (std::vector<std::string>{"2", "2.5", "<Null>", "True", ""}));
    const std::vector<std::uint8_t> mask{1, 0, 0};
    EXPECT_EQ(d.value_texts(0, mask), (std::vector<std::string>{"2", "True", ""}));
    EXPECT_EQ(d.value_texts(3, {}), (std::vector<std::string>{"", "", "", "", ""}));
}

struct DistinctCase {
    const char* what;
    std::vector<Value> values;
    std::vector<std::uint8_t> admit;
    std::size_t limit;
    std::vector<std::string> expect;
};

// Values are told apart by text, so integer 3, real 3.0 and text 3 merge. The order is by bytes:
// 10 comes before 2, capitals before small letters, and é after ASCII.
TEST(DatasetDistinctValues, Table) {
    const DistinctCase cases[] = {
        {"byte order, limit",
         {Value::integer(2), Value::integer(10), Value::integer(2), Value::null()},
         {},
         2,
         {"10", "2"}},
        {"all",
         {Value::integer(2), Value::integer(10), Value::integer(2), Value::null()},
         {},
         10,
         {"10", "2", "<Null>"}},
        {"limit zero", {Value::integer(1)}, {}, 0, {}},
        {"flags", {Value::text("b"), Value::text("a"), Value::text("c")}, {1, 0}, 10, {"b", "c"}},
        {"kinds share texts",
         {Value::integer(3), Value::real(3.0), Value::text("3")},
         {},
         10,
         {"3"}},
        {"bytes not letters",
         {Value::text("b"), Value::text("B"), Value::text("\xC3\xA9"), Value::text("a")},
         {},
         10,
         {"B", "a", "b", "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        Dataset d = one_column(c.values);
        EXPECT_EQ(d.distinct_values(0, c.admit, c.limit), c.expect) << c.what;
    }
}

TEST(DatasetDistinctValues, ShortValueListReadsAsNullAndEmptyTextStaysApart) {
    // A missing value joins the Nulls; an empty text is a value of its own.
    Dataset d = one_column({Value::text("x"), Value::null(), Value::text("")});
    d.features_mut().push_back(Feature{9, std::nullopt, {}});
    // The last feature reads as <Null> here, while value_texts gives an empty text in the same
    // case. That keeps it apart from the real empty text, which sorts first.
    EXPECT_EQ(d.distinct_values(0, {}, 5), (std::vector<std::string>{"", "<Null>", "x"}));
    Dataset only_missing = one_column({Value::text("x")});
    only_missing.features_mut().push_back(Feature{2, std::nullopt, {}});
    EXPECT_EQ(only_missing.distinct_values(0, {}, 5), (std::vector<std::string>{"<Null>", "x"}));
}

// ---- DataError ----

TEST(DataErrorFmt, TextForms) {
    struct Case {
        DataError e;
        const char* text;
    };
    // I/O errors and unsupported file types get a prefix, the unreadable chunks error names the
    // file first, and the other two show their text unchanged.
    const Case cases[] = {
        {DataError::io(std::string("disk gone")), "i/o: disk gone"},
        {DataError::message("GeoJSON: bad"), "GeoJSON: bad"},
        {DataError::unsupported("no writer for that"), "no writer for that"},
        {DataError::unsupported_file_type("x.abc"), "unsupported file type: x.abc"},
        {DataError::no_readable_chunks("tiles.parquet"),
         "tiles.parquet: none of the slice's chunks could be read"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.to_text(), c.text);
    EXPECT_EQ(cases[0].e.kind(), DataError::Kind::Io);
    EXPECT_EQ(cases[4].e.kind(), DataError::Kind::NoReadableChunks);
    // text gives the bare argument, without the prefix that to_text adds.
    EXPECT_EQ(cases[3].e.text(), "x.abc");
}

TEST(DataErrorFmt, OperatingSystemFailureShowsItsMessage) {
    auto ec = std::make_error_code(std::errc::no_such_file_or_directory);
    DataError e = DataError::io(ec);
    EXPECT_EQ(e.code(), ec);
    // The wording comes from the system, so the test takes it from the same error code and does
    // not spell it out.
    EXPECT_EQ(e.to_text(), "i/o: " + ec.message());
    std::string out = "read failed: ";
    e.fmt(out);
    EXPECT_EQ(out, "read failed: i/o: " + ec.message());
}

}  // namespace

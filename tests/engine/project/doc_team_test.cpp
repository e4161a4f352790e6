// The saved forms of a project's team-server link and of its geoprocessing
// history: defaults, the keys left out when writing, exact reading faults and
// byte-for-byte round trips.
#include "engine/project/doc_team.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_team_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// The outer braces are left off so that a test can close the object at once or append more keys
// first. The five keys stand in the order in which a link is written; expected texts are built
// from this same constant, so reordering it would break the comparisons with written text.
constexpr const char* kLinkTexts =
    R"("server":"https://team.example","team_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
    R"("team_name":"Forestry","project_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7","project_name":"North block")";

// ---- link ----

TEST(DocTeamLink, RequiredTextsAloneGiveEmptyListsAndNoCheck) {
    const std::string text = std::string("{") + kLinkTexts + "}";
    const Link l = read_ok<Link>(text);
    EXPECT_EQ(l.server, "https://team.example");
    EXPECT_EQ(l.team_name, "Forestry");
    EXPECT_EQ(l.project_name, "North block");
    // Leaving out `layers`, `maps` and `checked_at` is no fault: the lists read as empty and the
    // time as none. Writing treats the two lists differently, though: an empty `layers` still
    // comes out as `[]`, while an empty `maps` is dropped along with the unset time.
    EXPECT_TRUE(l.layers.empty());
    EXPECT_TRUE(l.maps.empty());
    EXPECT_FALSE(l.checked_at.has_value());
    // A freshly linked project writes the five texts and an empty layer list.
    EXPECT_EQ(to_text(l), std::string("{") + kLinkTexts + R"(,"layers":[]})");

    // The array form of the five texts reads the same.
    EXPECT_EQ(read_ok<Link>(
                  R"(["https://team.example","0f8fad5b-d9cb-469f-a165-70867728950e","Forestry",)"
                  R"("7c9e6679-7425-40de-944b-e07fc1f90ae7","North block"])"),
              l);
    // Forms are not checked: empty texts and odd ids are held as they are.
    const Link odd = read_ok<Link>(
        R"({"server":"","team_id":"x","team_name":"","project_id":"1","project_name":""})");
    EXPECT_EQ(odd.server, "");
    EXPECT_EQ(odd.team_id, "x");
}

TEST(DocTeamLink, FullLinkIsGolden) {
    // Two numbers sit at the edges of their types: 4294967295 is the largest u32 and
    // -9223372036854775808 the smallest i64. The second layer repeats id 3 with just its four
    // required keys, so the text also pins that repeated ids are not merged and that unset
    // optional keys stay out of the written form.
    expect_golden<Link>(
        std::string("{") + kLinkTexts +
        R"(,"layers":[{"layer":3,"file_id":"5d0b3c1e-8a1f-4d2b-9c3e-1f2a3b4c5d6e","version":2,)"
        R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
        R"("content":"compartments","updated_by":"ann@example.org","updated_at":-1700000000000,)"
        R"("newer":4294967295,"read_only":true,"error":"the server said \"no\""},)"
        R"({"layer":3,"file_id":"other","version":0,"sha256":""}],)"
        R"("maps":[{"layer":7,"file_id":"m-1","version":12}],"checked_at":-9223372036854775808})");

    Link l;
    // The other four texts stay empty and are still written as `""`: a required key is not dropped
    // for being blank.
    l.server = "s";
    l.checked_at = 0;  // set, even at the epoch: written
    l.maps.push_back(MapLink{1, "f", 0});
    expect_round_trip(l);
    EXPECT_EQ(to_text(l),
              R"({"server":"s","team_id":"","team_name":"","project_id":"","project_name":"",)"
              R"("layers":[],"maps":[{"layer":1,"file_id":"f","version":0}],"checked_at":0})");
}

TEST(DocTeamLink, ReadingLeavesNothingOfAFormerValue) {
    Link held;
    held.checked_at = 5;
    held.maps.push_back(MapLink{1, "f", 1});
    const std::string text = std::string("{") + kLinkTexts + "}";
    // The read goes into an object that already holds a time and a map, and neither key is in the
    // text. The codec has to put absent fields back to their defaults; if it merely passed over
    // them, the old 5 and the old map would survive into the new record.
    ASSERT_TRUE(read_text(text, [&](In& in) { Codec<Link>::read(in, held); }));
    EXPECT_FALSE(held.checked_at.has_value());
    EXPECT_TRUE(held.maps.empty());
}

TEST(DocTeamLink, OptionalLinkOfTheRoot) {
    // `null` gives an empty optional, with or without blanks around it; an object is read as a
    // plain Link would be.
    EXPECT_FALSE(read_ok<std::optional<Link>>("null").has_value());
    EXPECT_FALSE(read_ok<std::optional<Link>>(" null ").has_value());
    const auto some = read_ok<std::optional<Link>>(std::string("{") + kLinkTexts + "}");
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(some->team_name, "Forestry");
}

TEST(DocTeamLink, Faults) {
    // Holds the opening brace and the five texts but no closing brace, so a case can append one
    // bad key and then close the object. Offsets such as `texts.size() + 14` therefore count from
    // the end of the last good value.
    const std::string texts = std::string("{") + kLinkTexts;
    // Columns are those of the closing brace at the end of each text.
    const auto at_end = [](const std::string& t) {
        // Columns count bytes from 1, so the length of a text is the column of its last byte. A
        // missing field is reported there because it cannot be known to be missing until the
        // object ends.
        return " at line 1 column " + std::to_string(t.size());
    };
    // `teamId` is an unknown key and is skipped without a fault of its own, so what surfaces is
    // the absence of `team_id`.
    const std::string camel =
        R"({"server":"s","teamId":"x","team_name":"b","project_id":"c","project_name":"d"})";
    // All five texts are missing here; the message names the first of them in field order.
    const std::string no_texts = R"({"layers":[]})";
    // The offsets show where reading stops. `,"layers":null` is 14 bytes and faults on its last
    // one, but `,"maps":{}` faults at offset 8, the colon, because the unwanted object is reported
    // before its brace is consumed. A duplicate is reported at the closing quote of the second
    // key, column 22, before its value is read. The array form has to reach the fifth element, yet
    // its message counts the full 8 fields.
    expect_faults<Link>({
        {camel, "missing field `team_id`" + at_end(camel)},
        {no_texts, "missing field `server`" + at_end(no_texts)},
        {R"(["s","a","b","c"])",
         "invalid length 4, expected struct Link with 8 elements at line 1 column 17"},
        {R"([])", "invalid length 0, expected struct Link with 8 elements at line 1 column 2"},
        {R"(["s","a","b","c","d",[],[],null,1])", "trailing characters at line 1 column 33"},
        {R"({"server":"s","server":"s"})", "duplicate field `server` at line 1 column 22"},
        {texts + R"(,"layers":null})", "invalid type: null, expected a sequence at line 1 column " +
                                           std::to_string(texts.size() + 14)},
        {texts + R"(,"maps":{}})", "invalid type: map, expected a sequence at line 1 column " +
                                       std::to_string(texts.size() + 8)},
        {texts + R"(,"checked_at":1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column " +
             std::to_string(texts.size() + 17)},
        {texts + R"(,"checked_at":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column " +
             std::to_string(texts.size() + 33)},
        {R"({"server":7})", "invalid type: integer `7`, expected a string at line 1 column 11"},
        {"true", "invalid type: boolean `true`, expected struct Link at line 1 column 4"},
        {R"("s")", "invalid type: string \"s\", expected struct Link at line 1 column 3"},
    });

    // An integer beyond 64 bits is a floating point number.
    const auto huge = from_text<Link>(texts + R"(,"checked_at":18446744073709551616})");
    // 9223372036854775808 in the table above still fits 64 unsigned bits, so it is an integer with
    // an invalid value. 18446744073709551616 is 2^64 and no longer fits, which turns the fault
    // into one of type.
    ASSERT_FALSE(huge);
    // `rfind` with position 0 is a starts-with test. Together with the search for the tail it pins
    // the wording while leaving open how the large float is printed.
    EXPECT_EQ(huge.error().rfind("invalid type: floating point `", 0), 0u) << huge.error();
    EXPECT_NE(huge.error().find("`, expected i64 at line 1 column "), std::string::npos)
        << huge.error();

    // A negative time reads as it is.
    EXPECT_EQ(read_ok<Link>(texts + R"(,"checked_at":-25})").checked_at,
              std::optional<std::int64_t>(-25));
}

// ---- shared layers and pulled maps ----

TEST(DocTeamLayerLink, FourKeysGiveEveryDefaultAndWriteBackAlone) {
    const char* text = R"({"layer":3,"file_id":"f","version":0,"sha256":""})";
    const LayerLink l = read_ok<LayerLink>(text);
    EXPECT_EQ(l.layer, 3u);
    EXPECT_EQ(l.file_id, "f");
    // None of the five optional fields may be set; joining them with `||` makes the check fail if
    // a single one holds a value.
    EXPECT_FALSE(l.content || l.updated_by || l.updated_at || l.newer || l.error);
    // A plain flag and not an optional: absence means false, and false is left out again on
    // writing, which is why the four keys come back alone.
    EXPECT_FALSE(l.read_only);
    EXPECT_EQ(to_text(l), text);
    // null is none, the same as absent.
    EXPECT_EQ(read_ok<LayerLink>(
                  R"({"layer":3,"file_id":"f","version":0,"sha256":"","newer":null,)"
                  R"("content":null,"updated_by":null,"updated_at":null,"error":null,"x":[1,{}]})"),
              l);
    // Unknown keys are skipped, the camel-cased names of the server included.
    EXPECT_EQ(read_ok<LayerLink>(
                  R"({"updatedBy":"ann","layer":3,"file_id":"f","version":0,"sha256":""})"),
              l);
    // The array may stop after the fourth element because the remaining six fields have defaults.
    EXPECT_EQ(read_ok<LayerLink>(R"([3,"f",0,""])"), l);
}

TEST(DocTeamLayerLink, OptionalKeysAreWrittenInOrderOnlyWhenSet) {
    LayerLink l;
    l.layer = 7;
    l.file_id = "f";
    l.version = 1;
    l.sha256 = "ab";
    l.read_only = true;
    // `read_only` is true and so differs from its default, which is enough to have it written; the
    // unset optionals leave no `null` behind.
    EXPECT_EQ(to_text(l),
              R"({"layer":7,"file_id":"f","version":1,"sha256":"ab","read_only":true})");
    // Assigned after `read_only` but written before it: the order of the keys comes from the field
    // order, not from the order in which a caller sets them.
    l.newer = 2;
    l.error = "e";
    EXPECT_EQ(
        to_text(l),
        R"({"layer":7,"file_id":"f","version":1,"sha256":"ab","newer":2,"read_only":true,"error":"e"})");
    l.read_only = false;
    l.content = "planting_areas";
    // An empty text and a zero time are still set values. Both appear in the output below, so an
    // optional is left out for being unset and not for being blank. `read_only`, now back to
    // false, disappears.
    l.updated_by = "";
    l.updated_at = 0;
    EXPECT_EQ(to_text(l),
              R"({"layer":7,"file_id":"f","version":1,"sha256":"ab","content":"planting_areas",)"
              R"("updated_by":"","updated_at":0,"newer":2,"error":"e"})");
    expect_round_trip(l);
}

TEST(DocTeamLayerLink, Faults) {
    // Like `texts` in the link faults, this stops short of the closing brace so that a case can
    // add its own key.
    const std::string head = R"({"layer":3,"file_id":"f","version":0,"sha256":"")";
    const auto col = [&](std::size_t extra) {
        // `extra` counts the bytes from the comma to the byte at fault: `,"newer":-1` is 11 bytes
        // long, hence `col(11)`.
        return " at line 1 column " + std::to_string(head.size() + extra);
    };
    // The kind of a number is decided by how it is spelled: `3.0`, `-0` and `1e3` are floats and
    // fail as a wrong type, while -1 and 4294967296 are integers outside u32 and fail as a wrong
    // value. `read_only` refuses `null`, unlike the optional fields, because it has no unset
    // state.
    expect_faults<LayerLink>({
        {R"({"layer":3,"file_id":"f","version":0})", "missing field `sha256` at line 1 column 37"},
        {R"({"file_id":"f","version":0,"sha256":""})", "missing field `layer` at line 1 column 39"},
        {R"([3,"f",0])",
         "invalid length 3, expected struct LayerLink with 10 elements at line 1 column 9"},
        {head + R"(,"newer":-1})", "invalid value: integer `-1`, expected u32" + col(11)},
        {head + R"(,"newer":4294967296})",
         "invalid value: integer `4294967296`, expected u32" + col(19)},
        {R"({"layer":3,"file_id":"f","version":3.0,"sha256":""})",
         "invalid type: floating point `3.0`, expected u32 at line 1 column 38"},
        {R"({"layer":-0,"file_id":"f","version":3,"sha256":""})",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 11"},
        {R"({"layer":"3","file_id":"f","version":3,"sha256":""})",
         "invalid type: string \"3\", expected u32 at line 1 column 12"},
        {head + R"(,"read_only":null})", "invalid type: null, expected a boolean" + col(17)},
        {head + R"(,"read_only":1})", "invalid type: integer `1`, expected a boolean" + col(14)},
        {head + R"(,"updated_at":1e3})",
         "invalid type: floating point `1000.0`, expected i64" + col(17)},
        {head + R"(,"error":"a","error":"a"})", "duplicate field `error`" + col(20)},
    });
}

// The three fields of a MapLink are all required, so an array of two elements is too short and
// neither key of an object may be left out.
TEST(DocTeamMapLink, FormsAndFaults) {
    const MapLink m = read_ok<MapLink>(R"([7,"file",2])");
    EXPECT_EQ(m, (MapLink{7, "file", 2}));
    // Keys are accepted in whatever order they come; writing puts them back in field order.
    EXPECT_EQ(read_ok<MapLink>(R"({"version":2,"file_id":"file","layer":7})"), m);
    EXPECT_EQ(to_text(m), R"({"layer":7,"file_id":"file","version":2})");
    expect_faults<MapLink>({
        {R"([7,"file"])",
         "invalid length 2, expected struct MapLink with 3 elements at line 1 column 10"},
        {R"([7,"file",2,3])", "trailing characters at line 1 column 13"},
        {R"({"layer":7,"file_id":"f"})", "missing field `version` at line 1 column 25"},
        {R"({"layer":7,"version":1})", "missing field `file_id` at line 1 column 23"},
    });
    // Entries are held as they are, repeated ids included.
    const auto list =
        read_ok<std::vector<MapLink>>(R"([[1,"a",1],{"layer":1,"file_id":"a","version":1}])");
    // The size is asserted first because the next line indexes both entries. One was read from an
    // array and the other from an object, so the two forms may be mixed within a list and give
    // equal values.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], list[1]);
}

// ---- geoprocessing history ----

constexpr const char* kMinimalRecord =
    R"({"tool":"Buffer","params":{},"ok":true,"messages":[],"millis":12})";

TEST(DocTeamGpRecord, MinimalRecordTakesDefaultsAndWritesSixKeys) {
    const GpRecord r = read_ok<GpRecord>(kMinimalRecord);
    EXPECT_EQ(r.tool, "Buffer");
    EXPECT_EQ(r.id, "");
    // `params` has to be present, but its content is free: the later tests put an array, a number
    // and `null` there.
    EXPECT_TRUE(r.params.get().is_object());
    EXPECT_TRUE(r.params.get().empty());
    EXPECT_FALSE(r.command.has_value());
    EXPECT_EQ(r.at, 0u);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.millis, 12u);
    EXPECT_TRUE(r.outputs.empty());
    // Five keys were read and six are written: the empty `outputs` is added, while the blank `id`,
    // the unset `command` and the zero `at` are left out.
    EXPECT_EQ(to_text(r),
              R"({"tool":"Buffer","params":{},"ok":true,"messages":[],"millis":12,"outputs":[]})");

    // The array form: tool, id, params, command, at, ok, messages, millis.
    const GpRecord a = read_ok<GpRecord>(R"(["Buffer","buffer",{},null,0,true,[],5])");
    // Eight elements are the least this form takes, since `millis` is the eighth field and has no
    // default; `outputs`, the ninth, falls back to an empty list.
    EXPECT_EQ(a.id, "buffer");
    EXPECT_EQ(a.millis, 5u);
    EXPECT_TRUE(a.outputs.empty());
    EXPECT_FALSE(a.command.has_value());
}

TEST(DocTeamGpRecord, FullRecordIsGolden) {
    // The members of `params` stand in key order here because that is how they are written;
    // another order could not come back byte for byte. The value of `u` is the largest u64, and
    // `2.0` has to keep its fraction so that it stays a float.
    expect_golden<GpRecord>(
        R"({"tool":"Buffer","id":"buffer","params":{"distance":1.5,"layer":"roads","n":-3,)"
        R"("u":18446744073709551615,"z":[true,null,"\u0001é"]},"command":["gp.bufferPoint",{"x":1,"y":[2.0]}],)"
        R"("at":1700000000123,"ok":false,"messages":["no such layer","second"],"millis":7,)"
        R"("outputs":["Roads buffer","Roads buffer 2"]})");

    GpRecord r;
    r.tool = "Clip";
    r.params = nlohmann::json::array({1, -2, 2.5, "x"});
    // A command whose argument is `null` differs from no command at all. The round trip has to
    // keep the pair, although a bare `null` in place of the pair would read as none.
    r.command = std::pair<std::string, base::JsonValue>("gp.bufferPoint", nlohmann::json(nullptr));
    r.at = 1;
    r.messages = {"m"};
    expect_round_trip(r);
    // Where a caller asks for the indented form, it holds the same record.
    const std::string indented = to_text(r, Style::Indented);
    // A compact text holds no raw newline, so finding one shows that the style was applied.
    EXPECT_NE(indented.find('\n'), std::string::npos);
    EXPECT_EQ(read_ok<GpRecord>(indented), r);
}

TEST(DocTeamGpRecord, ParametersAreHeldAsRead) {
    // Integers stay integers, other numbers are floats, members in key order,
    // a repeated member keeps its last value.
    const GpRecord r = read_ok<GpRecord>(
        R"({"tool":"t","params":{"b":1,"a":2,"c":-0,"d":1.0,"e":-4,"b":3},"ok":true,"messages":[],"millis":0})");
    // This is a const reference, and nlohmann's `operator[]` on a const object requires the key to
    // exist. A key looked up below therefore has to be present in the text above.
    const nlohmann::json& p = r.params.get();
    EXPECT_TRUE(p["a"].is_number_unsigned());
    // `is_number_integer` is true for unsigned values too, so the second half is needed to show
    // that -4 is held as a signed integer.
    EXPECT_TRUE(p["e"].is_number_integer() && !p["e"].is_number_unsigned());
    // An integer has no negative zero; holding `-0` as a float keeps the sign, and it is written
    // as `-0.0` below.
    EXPECT_TRUE(p["c"].is_number_float());
    EXPECT_TRUE(p["d"].is_number_float());
    EXPECT_EQ(p["b"], 3);
    EXPECT_EQ(to_text(r), R"({"tool":"t","params":{"a":2,"b":3,"c":-0.0,"d":1.0,"e":-4},"ok":true,)"
                          R"("messages":[],"millis":0,"outputs":[]})");

    // null is a value like any other.
    const GpRecord n =
        read_ok<GpRecord>(R"({"tool":"t","params":null,"ok":false,"messages":["x"],"millis":1})");
    // Here `null` satisfies the required field and is written back. Leaving the key out is a
    // fault, as the `no_params` case of the Faults test shows.
    EXPECT_TRUE(n.params.is_null());
    EXPECT_EQ(to_text(n),
              R"({"tool":"t","params":null,"ok":false,"messages":["x"],"millis":1,"outputs":[]})");
}

TEST(DocTeamGpRecord, CommandForms) {
    // Ends right after the colon of `command`, so each case supplies the value and the closing
    // brace.
    const std::string head =
        R"({"tool":"t","params":{},"ok":true,"messages":[],"millis":0,"command":)";
    EXPECT_FALSE(read_ok<GpRecord>(head + "null}").command.has_value());
    const GpRecord c = read_ok<GpRecord>(head + R"(["gp.bufferPoint",{"point":[1,2]}]})");
    // Stops the test before the optional is dereferenced.
    ASSERT_TRUE(c.command.has_value());
    EXPECT_EQ(c.command->first, "gp.bufferPoint");
    EXPECT_EQ(c.command->second.get()["point"][1], 2);
    // Written between `params` and `at`.
    EXPECT_EQ(to_text(c),
              R"({"tool":"t","params":{},"command":["gp.bufferPoint",{"point":[1,2]}],"ok":true,)"
              R"("messages":[],"millis":0,"outputs":[]})");

    const auto col = [&](std::size_t extra) {
        return " at line 1 column " + std::to_string(head.size() + extra);
    };
    // `["gp.bufferPoint"]` is 18 bytes, and a short pair is reported at its closing bracket. A
    // surplus element is reported where it begins, offset 8 in `["a",1,2]`. An object in place of
    // the pair gives offset 0, the colon that ends `head`, because its brace has not been
    // consumed.
    expect_faults<GpRecord>({
        {head + R"(["gp.bufferPoint"]})", "invalid length 1, expected a tuple of size 2" + col(18)},
        {head + R"([]})", "invalid length 0, expected a tuple of size 2" + col(2)},
        {head + R"(["a",1,2]})", "trailing characters" + col(8)},
        {head + R"("gp.bufferPoint"})",
         "invalid type: string \"gp.bufferPoint\", expected a tuple of size 2" + col(16)},
        {head + R"({"a":1}})", "invalid type: map, expected a tuple of size 2" + col(0)},
        {head + R"([1,{}]})", "invalid type: integer `1`, expected a string" + col(2)},
    });
}

TEST(DocTeamGpRecord, Faults) {
    const std::string min = kMinimalRecord;
    const std::string no_params = R"({"tool":"t","ok":true,"messages":[],"millis":0})";
    // Both `tool` and `ok` are missing; the message names `tool`, the earlier field.
    const std::string no_tool_ok = R"({"params":{},"messages":[],"millis":0})";
    const std::string cased = R"({"Tool":"t","params":{},"ok":true,"messages":[],"millis":0})";
    const auto at_end = [](const std::string& t) {
        return " at line 1 column " + std::to_string(t.size());
    };
    // Values replaced inside the minimal record, with the column of their
    // last byte.
    const auto with = [&](const std::string& key_value) {
        // Drops the closing brace of the minimal record, appends the extra key and closes it
        // again. The result stays one valid object as long as `key_value` is a whole pair.
        return min.substr(0, min.size() - 1) + "," + key_value + "}";
    };
    const auto col_of = [&](const std::string& key_value) {
        // The added comma takes the place of the removed brace, so the pair ends at the sum of the
        // two lengths. The minimal record has 65 bytes and `"at":-1` has 7, which gives column 72.
        return " at line 1 column " + std::to_string(min.size() + key_value.size());
    };
    // The length named for a short array is the index of the first required element that is
    // absent, not the number present: `["Buffer"]` says 2 because `id` at index 1 has a default
    // and `params` at index 2 has none. The duplicate `params` case passes just the key to
    // `col_of`, since the fault comes before the value is read.
    expect_faults<GpRecord>({
        {no_params, "missing field `params`" + at_end(no_params)},
        {no_tool_ok, "missing field `tool`" + at_end(no_tool_ok)},
        {cased, "missing field `tool`" + at_end(cased)},
        {with(R"("at":-1)"), "invalid value: integer `-1`, expected u64" + col_of(R"("at":-1)")},
        {with(R"("at":1.5)"),
         "invalid type: floating point `1.5`, expected u64" + col_of(R"("at":1.5)")},
        {with(R"("at":18446744073709551616)"),
         "invalid type: floating point `1.8446744073709552e19`, expected u64" +
             col_of(R"("at":18446744073709551616)")},
        {R"({"tool":"t","params":{},"ok":true,"messages":[],"millis":2.0})",
         "invalid type: floating point `2.0`, expected u64 at line 1 column 60"},
        {R"({"tool":"t","params":{},"ok":1,"messages":[],"millis":2})",
         "invalid type: integer `1`, expected a boolean at line 1 column 30"},
        {R"({"tool":"t","params":{},"ok":true,"messages":null,"millis":2})",
         "invalid type: null, expected a sequence at line 1 column 49"},
        {R"({"tool":"t","params":{},"ok":true,"messages":[1],"millis":2})",
         "invalid type: integer `1`, expected a string at line 1 column 47"},
        {with(R"("outputs":null)"),
         "invalid type: null, expected a sequence" + col_of(R"("outputs":null)")},
        {with(R"("id":null)"), "invalid type: null, expected a string" + col_of(R"("id":null)")},
        {with(R"("params":1)"), "duplicate field `params`" + col_of(R"("params")")},
        {R"(["Buffer"])",
         "invalid length 2, expected struct GpRecord with 9 elements at line 1 column 10"},
        {R"(["Buffer","",{},null,0])",
         "invalid length 5, expected struct GpRecord with 9 elements at line 1 column 23"},
        {R"(["t","",{},null,0,true,[],5,[],1])", "trailing characters at line 1 column 32"},
        {R"({"tool":"t","params":{"a":[1,]}})", "trailing comma at line 1 column 30"},
        {"[]", "invalid length 0, expected struct GpRecord with 9 elements at line 1 column 2"},
        {"1", "invalid type: integer `1`, expected struct GpRecord at line 1 column 1"},
    });
}

TEST(DocTeamGpRecord, ParameterNestingCountsAndSkippedValuesDoNot) {
    // The record is one level; 126 more are read, the 127th more is refused
    // at its bracket.
    const std::string head = R"({"tool":"t","params":)";
    // Gives n opening brackets followed by n closing ones, so the k-th opening bracket sits k
    // bytes after whatever precedes it.
    const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    const std::string tail = R"(,"ok":true,"messages":[],"millis":1})";
    // The record's own brace and 126 brackets make 127 levels, the deepest that is accepted.
    const GpRecord deep = read_ok<GpRecord>(head + nested(126) + tail);
    EXPECT_TRUE(deep.params.get().is_array());
    expect_faults<GpRecord>({
        {head + nested(127) + tail,
         "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127)},
    });
    // An unknown key's value is skipped however deep it goes.
    const std::string skipped = std::string(kMinimalRecord);
    // 1000 levels are far beyond the 127 allowed for a value that is kept, so skipping must not
    // count against that limit.
    read_ok<GpRecord>(skipped.substr(0, skipped.size() - 1) + R"(,"extra":)" + nested(1000) + "}");
}

TEST(DocTeamGpRecord, ListOfTheHistory) {
    // The second entry uses the array form with all nine elements, and its `params` is a bare
    // number.
    const auto list = read_ok<std::vector<GpRecord>>(std::string("[") + kMinimalRecord +
                                                     R"(,["b","",1,null,2,false,["x"],3,["o"]]])");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].at, 2u);
    EXPECT_EQ(list[1].params.get(), 1);
    EXPECT_EQ(list[1].outputs, std::vector<std::string>{"o"});
    // Both entries are written as objects, whatever form they were read from. The second one has
    // `at` because 2 is not the default, but no `id`, which was empty.
    EXPECT_EQ(
        to_text(list),
        R"([{"tool":"Buffer","params":{},"ok":true,"messages":[],"millis":12,"outputs":[]},)"
        R"({"tool":"b","params":1,"at":2,"ok":false,"messages":["x"],"millis":3,"outputs":["o"]}])");
}

}  // namespace doc_team_test
}  // namespace orvella::base::record

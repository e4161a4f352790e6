// Fitting tool results to the output budget, and the layers and messages a
// command's result carries.
#include "assistant/tools/results.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assistant/provider/request.hpp"
#include "assistant/tools/text_limits.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "engine/session.hpp"
#include "map/layer.hpp"

namespace orvella::assistant::tools_results_tests {
namespace {

using nlohmann::json;
using namespace assistant::tools;

// The count is of pieces, not of bytes: 1000 times "é" is 2000 bytes long.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Splits UTF-8 text into code points, the form truncate_middle takes. Each step removes the bytes
// of the character just decoded, and the loop ends when none are left.
std::vector<char32_t> chars_of(std::string_view text) {
    std::vector<char32_t> out;
    while (!text.empty()) {
        const auto d = base::text::decode_one(text);
        out.push_back(d.cp);
        text.remove_prefix(d.len);
    }
    return out;
}

// A budget of 0 is treated as 1, so there are at least 4 bytes to write in. From 24000 tokens on
// the limit stays at 96000 bytes, which is why 30000 gives the same figure.
TEST(tools_results, byte_limit_is_four_bytes_a_token_within_bounds) {
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 4}, {1, 4}, {2, 8}, {10000, 40000}, {24000, 96000}, {30000, 96000}};
    for (const auto& [budget, bytes] : cases) EXPECT_EQ(byte_limit(budget), bytes) << budget;
}

// The limit includes the two quotes: 4 bytes leave room for the 2 letters of "tr". The shortest
// answer is an empty literal of 2 bytes, returned even when the limit is 0.
TEST(tools_results, cut_json_string_keeps_the_longest_literal_that_fits) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // Sizes are those of the escaped text. For "ééé" and 7 bytes, the quotes and two characters
    // take 6; a third would make 8, so one byte stays unused. A line break counts as two bytes, so
    // a\n with its quotes fills 5 exactly.
    const Case cases[] = {
        {"truncated", 4, R"("tr")"},
        {"truncated", 100, R"("truncated")"},
        {"abc", 0, R"("")"},
        {"abc", 2, R"("")"},
        // An escaped quote takes two bytes, so it does not fit in the fifth.
        {"a\"b", 4, R"("a")"},
        {"a\"b", 5, R"("a\"")"},
        // Two-byte characters are never split.
        {"ééé", 7, "\"éé\""},
        {"a\nb", 5, R"("a\n")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_json_string(c.text, c.limit), c.expected) << c.text << " " << c.limit;
    }
}

TEST(tools_results, truncate_output_edges) {
    // Budget 10 is 40 bytes: a string literal of 38 letters fits exactly.
    const json exact = repeat("a", 38);
    // A string member named error is kept and the other members are dropped. In 40 bytes, the
    // quotes take 2 and "error: " takes 7, which leaves room for 31 of the 60 letters.
    const json error_object = {{"error", repeat("x", 60)}, {"other", 1}};
    const json big = {{"rows", repeat("r", 500)}};
    struct Case {
        const char* name;
        json value;
        std::uint64_t budget;
        std::string expected;
    };
    // The cases step down as room runs out. A value that fits is written as it is. Where the
    // marker has no room, 40 bytes still hold the 18 of {"truncated":true}. With 4 bytes not even
    // that fits, and only the cut literal "tr" is left.
    const Case cases[] = {
        {"exactly the limit", exact, 10, provider::compact(exact)},
        {"budget 0 is four bytes", big, 0, R"("tr")"},
        {"budget 1 is four bytes", big, 1, R"("tr")"},
        {"string error member kept alone", error_object, 10, "\"error: " + repeat("x", 31) + "\""},
        {"no room for the marker", big, 10, R"({"truncated":true})"},
        {"small value untouched", json{{"ok", true}}, 10, R"({"ok":true})"},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_output(c.value, c.budget), c.expected) << c.name;

    // One byte more than the limit is cut in the middle.
    const json over = repeat("a", 399);  // 401 bytes against 400
    // Parsing the result also proves that the cut text is still valid JSON.
    const json cut = json::parse(truncate_output(over, 100));
    EXPECT_EQ(cut.at("truncated"), true);
    EXPECT_EQ(cut.at("original_bytes"), 401);
    EXPECT_NE(cut.at("output").get<std::string>().find(kTruncationMarker), std::string::npos);

    // An error member that is not a string is cut like any other object.
    const json string_error = {{"error", repeat("e", 500)}, {"n", 1}};
    const json with_number = {{"error", 5}, {"pad", repeat("p", 500)}};
    // A leading quote means the result is a string literal built from the error text, not the
    // object with "truncated" and "output".
    EXPECT_EQ(truncate_output(string_error, 100).front(), '"');
    EXPECT_EQ(json::parse(truncate_output(with_number, 100)).at("truncated"), true);
}

// Checks on a large value that the cut result stays within the limit, keeps the true beginning and
// end, and wastes no room that another character could have used.
TEST(tools_results, eight_megabytes_are_cut_to_the_limit_around_the_marker) {
    json rows = json::array();
    // The loop runs on the number of rows. The "à" in each name takes two bytes, so any mix-up of
    // characters and bytes would show in the sizes below.
    for (int i = 0; rows.size() < 180000; ++i) {
        rows.push_back({{"_row", i}, {"name", "Città " + std::to_string(i)}, {"v", i * 0.5}});
    }
    const std::string whole = provider::compact(rows);
    ASSERT_GT(whole.size(), 8u * 1000 * 1000);
    const std::size_t limit = byte_limit(24000);
    const std::string text = truncate_output(rows, 24000);
    ASSERT_LE(text.size(), limit);
    const json cut = json::parse(text);
    EXPECT_EQ(cut.at("truncated"), true);
    EXPECT_EQ(cut.at("original_bytes"), whole.size());
    // Reading the member as a string undoes the escaping, so the head and tail can be compared
    // directly with the uncut text.
    const std::string output = cut.at("output");
    const std::size_t at = output.find(kTruncationMarker);
    ASSERT_NE(at, std::string::npos);
    const std::string head = output.substr(0, at);
    const std::string tail = output.substr(at + kTruncationMarker.size());
    EXPECT_TRUE(whole.starts_with(head));
    EXPECT_TRUE(whole.ends_with(tail));
    // The halves differ by at most the one extra character at the end, and
    // one character more would not fit.
    const std::vector<char32_t> all = chars_of(whole);
    const std::size_t h = base::text::char_count(head);
    const std::size_t t = base::text::char_count(tail);
    // The division rounds down, so this holds only when the tail is as long as the head or one
    // character longer: 10 and 11 give 21 / 2 = 10, while 10 and 12 would give 11.
    EXPECT_EQ(h, (h + t) / 2);
    // Building the text again with one more character kept must go over the limit. Without this
    // check, a cut that threw away far too much would pass.
    EXPECT_GT(truncate_middle(all, whole.size(), h + t + 1).size(), limit);
}

// The literal has 1000 characters of two bytes and two quotes, so 2002 bytes but only 1002
// characters. The size reported must be the first figure.
TEST(tools_results, original_bytes_counts_bytes_of_two_byte_characters) {
    const json value = repeat("é", 1000);
    const json cut = json::parse(truncate_output(value, 100));
    EXPECT_EQ(cut.at("original_bytes"), 2002);
    const std::string output = cut.at("output");
    const std::size_t at = output.find(kTruncationMarker);
    ASSERT_NE(at, std::string::npos);
    const std::size_t h = base::text::char_count(output.substr(0, at));
    const std::size_t t = base::text::char_count(output.substr(at + kTruncationMarker.size()));
    EXPECT_TRUE(t == h || t == h + 1) << h << " " << t;
}

// A session of two maps ("World" active, "Other"), each with a layer.
struct Fixture {
    engine::Session session{engine::Project::create("P")};
    Fixture() {
        // The maps of the new project are replaced, so the names, the order and the layers are
        // exactly those set here. Index 0 is made active again at the end because the list was
        // rebuilt.
        auto& maps = session.project.maps;
        maps.clear();
        maps.push_back(map::Map::create("World"));
        maps.push_back(map::Map::create("Other"));
        maps[0].layers.push_back(map::Layer::from_dataset(1, data::Dataset()));
        maps[0].layers.back().name = "Base";
        maps[1].layers.push_back(map::Layer::from_dataset(2, data::Dataset()));
        maps[1].layers.back().name = "Elsewhere";
        session.project.active_map = 0;
    }
    // Puts the layer straight at the end of the first map's list, without going through the
    // session's add_layer. The names are therefore expected in the order of the calls.
    void add(std::uint32_t id, std::string name) {
        auto& layers = session.project.maps[0].layers;
        layers.push_back(map::Layer::from_dataset(id, data::Dataset()));
        layers.back().name = std::move(name);
    }
};

// Layers count as added when they are missing from a snapshot taken beforehand. The blocks cover
// how the value is wrapped and how the active map is found again after a rename.
TEST(tools_results, layers_added_to_the_active_map_are_named) {
    {
        Fixture f;
        const MapSnapshot before = take_snapshot(f.session);
        // With nothing added, a null value becomes {"ok":true} and any other value passes through
        // unchanged.
        EXPECT_EQ(with_layers_added(nullptr, f.session, before), json({{"ok", true}}));
        EXPECT_EQ(with_layers_added("same", f.session, before), json("same"));
        f.add(7, "Roads");
        f.add(8, "Rivers");
        EXPECT_EQ(with_layers_added("made", f.session, before),
                  json({{"layersAdded", {"Roads", "Rivers"}}, {"result", "made"}}));
        // Once there are layers to report, the null is kept under "result" and no "ok" is written.
        EXPECT_EQ(with_layers_added(nullptr, f.session, before),
                  json({{"layersAdded", {"Roads", "Rivers"}}, {"result", nullptr}}));
    }
    {
        // Renamed: found by its index while the other map keeps its name.
        Fixture f;
        const MapSnapshot before = take_snapshot(f.session);
        f.session.project.maps[0].name = "Renamed";
        f.add(7, "Roads");
        EXPECT_EQ(with_layers_added(1, f.session, before).at("layersAdded"), json({"Roads"}));
        // Once the other map's name changed too, every layer counts as added.
        f.session.project.maps[1].name = "Changed";
        // With both names changed, the active map can't be matched to the snapshot. Nothing is
        // then known about its earlier layers, so "Base" is listed as well.
        EXPECT_EQ(with_layers_added(1, f.session, before).at("layersAdded"),
                  json({"Base", "Roads"}));
    }
    {
        // The name is matched with ASCII case ignored.
        Fixture f;
        const MapSnapshot before = take_snapshot(f.session);
        // The other map is renamed too, which rules out the match by index shown above. Only the
        // name is left to go by, and "WORLD" must still be taken for "World", or "Base" would be
        // listed as new.
        f.session.project.maps[0].name = "WORLD";
        f.session.project.maps[1].name = "Changed";
        f.add(9, "New");
        EXPECT_EQ(layers_added(f.session, before), std::vector<std::string>{"New"});
    }
}

TEST(tools_results, notices_are_attached_or_wrap_the_value) {
    struct Case {
        const char* name;
        json value;
        bool logs;
        json expected;
    };
    // Notices join an object as one more member. Anything else, or an object that already has a
    // "notices" member, is moved under "result", so the value's own content is never overwritten.
    const Case cases[] = {
        {"nothing logged", {{"a", 1}}, false, {{"a", 1}}},
        {"object gains notices", {{"a", 1}}, true, {{"a", 1}, {"notices", {"one", "two"}}}},
        {"own notices member wraps",
         {{"notices", "engine"}},
         true,
         {{"notices", {"one", "two"}}, {"result", {{"notices", "engine"}}}}},
        {"text wraps", "done", true, {{"notices", {"one", "two"}}, {"result", "done"}}},
        {"null wraps", nullptr, true, {{"notices", {"one", "two"}}, {"result", nullptr}}},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Logged before the mark is taken, so this text must not show up in any of the cases.
        f.session.message("before", engine::MessageLevel::Info);
        const std::uint64_t mark = log_mark(f.session);
        if (c.logs) {
            f.session.message("one", engine::MessageLevel::Info);
            f.session.message("two", engine::MessageLevel::Error);
        }
        EXPECT_EQ(attach_notices(c.value, f.session, mark), c.expected) << c.name;
    }
}

// The mark counts the messages logged so far, while the log itself keeps only the latest ones.
// Asking for more than it still holds must give what is left.
TEST(tools_results, notices_since_keeps_only_the_kept_entries) {
    Fixture f;
    const std::uint64_t mark = log_mark(f.session);
    for (int i = 0; i < 250; ++i)
        f.session.message("m" + std::to_string(i), engine::MessageLevel::Info);
    const auto texts = notices_since(f.session, mark);
    ASSERT_EQ(texts.size(), engine::kLogLimit);
    // Of 250 messages the last 200 remain, m50 to m249, so the 50 oldest are gone although they
    // came after the mark.
    EXPECT_EQ(texts.front(), "m50");
    EXPECT_EQ(texts.back(), "m249");
    // A mark beyond the newest message gives an empty list, so the subtraction must not wrap
    // around to a huge count.
    EXPECT_TRUE(notices_since(f.session, mark + 1000).empty());
    EXPECT_EQ(notices_since(f.session, log_mark(f.session) - 2),
              (std::vector<std::string>{"m248", "m249"}));
}

// Puts the other logged messages below the error text, one to a line and in log order, whatever
// their level.
TEST(tools_results, errors_carry_the_other_messages_logged) {
    {
        Fixture f;
        const std::uint64_t mark = log_mark(f.session);
        EXPECT_EQ(error_with_log("boom", f.session, mark), "boom");
        f.session.message("first", engine::MessageLevel::Info);
        f.session.message("boom", engine::MessageLevel::Error);
        f.session.message("second", engine::MessageLevel::Info);
        // The logged message that equals the error itself is left out, so "boom" appears once
        // although it was also written to the log.
        EXPECT_EQ(error_with_log("boom", f.session, mark), "boom\nfirst\nsecond");
    }
    {
        Fixture f;
        const std::uint64_t mark = log_mark(f.session);
        f.session.message(repeat("n", 9000), engine::MessageLevel::Info);
        const std::string text = error_with_log("boom", f.session, mark);
        // "boom", a line break and 9000 letters make 9005 characters. The first 8000 are kept and
        // the note comes on top of them. Characters are counted here because the "…" takes several
        // bytes.
        EXPECT_EQ(base::text::char_count(text),
                  8000 + base::text::char_count("… (cut: 9005 characters in all)"));
        EXPECT_TRUE(text.starts_with("boom\nnnn"));
        EXPECT_TRUE(text.ends_with("… (cut: 9005 characters in all)"));
    }
}

}  // namespace
}  // namespace orvella::assistant::tools_results_tests

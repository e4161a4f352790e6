// layout.save and layout.import: the layout document as written, the round
// trip into the same project, the 64 MiB limit, faults that name a place
// but no byte of the text, and frames of unknown maps re-pointed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/cmd/layout.hpp"
#include "engine/project/doc_layout.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "temp_dir.hpp"

namespace orvella::engine {
namespace layout_files_cmd_t {

using nlohmann::json;
using tests::TempDir;
namespace fs = std::filesystem;

// Builds the layout the tests share: a map frame first, then a text, so `elements[0]` is the frame
// and `elements[1]` the title. Tests that change ids or the frame's map rely on that order.
// `push_element` hands out the ids.
map::Layout lfc_layout(const std::string& name, const std::string& map_name = "World") {
    map::Layout l;
    l.name = name;
    l.width = 297;
    l.height = 210;
    map::ElementKind::MapFrame frame;
    frame.map = map_name;
    frame.scale = 100'000'000;
    l.push_element("Map", 10, 10, 200, 150, frame);
    map::ElementKind::Text title;
    title.text = "Title";
    title.size = 12;
    l.push_element("Title", 10, 170, 100, 20, title);
    return l;
}

// A session on the sample project with one open layout named "Layout" at index 0. That name is
// already taken when a test imports, which is why imported names get numbers. Tests that loop over
// refusals build a new one per case, so no case sees what another left.
struct LfcSession {
    Session s;
    LfcSession() : s(sample::world_atlas(map::Worldview::Default)) {
        s.project.layouts.push_back(lfc_layout("Layout"));
        s.open_layout = 0;
    }
};

// The indented text of a layout, compared with what the commands write and cut up by tests that
// need a damaged document. Those cuts rely on one key per line and two spaces before each
// top-level key.
std::string lfc_doc(const map::Layout& l) {
    return doc::to_text(l, doc::Style::Indented);
}

TEST(LayoutFilesCommand, SavedDocumentImportsAsTheNextLayout) {
    TempDir tmp;
    LfcSession t;
    // Gives the round trip an optional part to carry. The key order check below looks for
    // "series", and the final comparison covers its values.
    t.s.project.layouts[0].series = map::MapSeries{1, "Lakes", "name", 0.1, 0};
    // No extension is added to the path.
    const std::string path = tmp.at("plain");
    const auto saved = t.s.run("layout.save", json{{"path", path}});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(*saved, (json{{"path", path}}));
    // The directory holds exactly this one name, so neither an added extension nor a leftover
    // working file would pass.
    EXPECT_EQ(tmp.names(), std::vector<std::string>{"plain"});

    const std::string text = TempDir::read(path);
    EXPECT_EQ(text, lfc_doc(t.s.project.layouts[0]));
    EXPECT_NE(text.back(), '\n');
    // `rfind` with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "starts with". The same form is used for error prefixes in the tests that follow.
    EXPECT_EQ(text.rfind("{\n  \"name\": \"Layout\",\n  \"width\": ", 0), 0u) << text;
    std::vector<std::size_t> at;
    // The line break and two spaces in front of the key pick out top-level keys. A "name" inside
    // an element sits deeper and doesn't match.
    for (const char* key :
         {"\"name\"", "\"width\"", "\"height\"", "\"elements\"", "\"series\"", "\"next_id\""}) {
        at.push_back(text.find(std::string("\n  ") + key));
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    // Needed beside the sort check: `npos` is the largest `size_t`, so if the last key were absent
    // the list would still count as sorted.
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
    // Neither of these was set on the layout, and the document leaves them out instead of writing
    // a default.
    EXPECT_EQ(text.find("\"guides\""), std::string::npos);
    EXPECT_EQ(text.find("\"decimal_comma\""), std::string::npos);
    // Saving changes nothing.
    EXPECT_EQ(t.s.project.layouts.size(), 1u);

    const auto imported = t.s.run("layout.import", json{{"path", path}});
    ASSERT_TRUE(imported.has_value()) << imported.error();
    // The saved name "Layout" is still held by the layout at index 0, so the import becomes
    // "Layout 2" at index 1. It also becomes the open layout.
    EXPECT_EQ(*imported, (json{{"layout", 1}, {"name", "Layout 2"}}));
    ASSERT_EQ(t.s.project.layouts.size(), 2u);
    EXPECT_EQ(t.s.open_layout, std::optional<std::size_t>{1});
    // A copy, so putting the old name back doesn't touch the project. With the name restored, the
    // two layouts must be equal in full, ids and series included.
    map::Layout back = t.s.project.layouts[1];
    back.name = "Layout";
    EXPECT_EQ(back, t.s.project.layouts[0]);

    // One undo step takes the import back.
    ASSERT_TRUE(t.s.run("edit.undo", json::object()).has_value());
    EXPECT_EQ(t.s.project.layouts.size(), 1u);
    EXPECT_EQ(t.s.open_layout, std::optional<std::size_t>{0});
}

// A path of the wrong type is answered like an absent one. A path that can't be written gives an
// error that starts with the path itself.
TEST(LayoutFilesCommand, SaveRefusals) {
    TempDir tmp;
    LfcSession t;
    EXPECT_EQ(t.s.run("layout.save", json::object()).error(), "path is required");
    EXPECT_EQ(t.s.run("layout.save", json{{"path", 3}}).error(), "path is required");
    // The directory "none" doesn't exist and saving doesn't create it, so the write fails. What
    // follows the path in the error is left unchecked, and the temporary directory must stay
    // empty.
    const std::string blocked = tmp.at("none/l.ovralayout");
    const auto r = t.s.run("layout.save", json{{"path", blocked}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind(blocked + ": ", 0), 0u) << r.error();
    EXPECT_TRUE(tmp.names().empty());
}

TEST(LayoutFilesCommand, ImportRefusalsChangeNothing) {
    TempDir tmp;
    const std::string base = lfc_doc(lfc_layout("Doc"));
    // The byte 0xFF can't occur in UTF-8, so the file is refused as text before its JSON matters.
    const std::string bad_utf8 = tmp.put("bad.ovralayout", "{\"name\": \"\xff\"}").string();
    const std::string missing = tmp.at("missing.ovralayout");
    // One byte beyond the limit, made of white space after a valid document.
    std::string big = base;
    // JSON allows white space after the document, so the size is the one thing wrong with this
    // input. It goes in both as a file and as text, since the limit holds for both.
    big.resize(layout::kLayoutFileLimit + 1, ' ');
    const std::string big_path = tmp.put("big.ovralayout", big).string();
    std::string without_width = base;
    // Takes out the whole "width" line, from its indent through its line break. The neighbouring
    // lines keep their own commas, so the result is still valid JSON and the missing field is the
    // fault reported.
    const std::size_t w = without_width.find("  \"width\"");
    without_width.erase(w, without_width.find('\n', w) + 1 - w);

    struct Case {
        json params;
        std::string error;  // the whole error, or its start when `prefix`
        bool prefix = false;
    };
    // Columns count from 1. In `{"name" 1}` the brace is 1, the quoted key 2 to 7 and the space 8,
    // so the `1` found in place of the colon is at column 9.
    const std::vector<Case> cases = {
        {json::object(), "path or text is required"},
        {{{"text", 4}}, "path or text is required"},
        {{{"path", bad_utf8}}, bad_utf8 + ": stream did not contain valid UTF-8"},
        {{{"path", missing}}, missing + ": ", true},
        {{{"path", big_path}}, "the layout file is too large"},
        {{{"text", big}}, "the layout file is too large"},
        {{{"text", "[1]"}}, "not a Orvella layout: invalid type: ", true},
        {{{"text", "{\"name\" 1}"}}, "not a Orvella layout: expected `:` at line 1 column 9"},
        {{{"text", without_width}}, "not a Orvella layout: missing field `width` at line ", true},
    };
    for (const Case& c : cases) {
        LfcSession t;
        const std::string before = lfc_doc(t.s.project.layouts[0]);
        const auto r = t.s.run("layout.import", c.params);
        // The dump is cut to 80 characters because one case carries a text larger than the file
        // limit.
        ASSERT_FALSE(r.has_value()) << c.params.dump().substr(0, 80);
        if (c.prefix) {
            EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
        // Bounds the message, so an error that repeated the oversized text would fail here.
        EXPECT_LT(r.error().size(), 300u);
        ASSERT_EQ(t.s.project.layouts.size(), 1u);
        EXPECT_EQ(lfc_doc(t.s.project.layouts[0]), before);
        EXPECT_EQ(t.s.open_layout, std::optional<std::size_t>{0});
    }
}

// Puts a marker word where a parser's own message might quote it: as a string value, as the key
// naming an element kind, and as the value of a number field. The error must still give line and
// column, without the word.
TEST(LayoutFilesCommand, FaultsGiveAPlaceButNoByteOfTheText) {
    const std::string secret = "s3cr3t-w0rd";
    const std::vector<std::string> texts = {
        // A series of the wrong type, an unknown kind, a width of the wrong type.
        R"({"name": "L", "width": 100, "height": 100, "elements": [], "series": ")" + secret +
            R"("})",
        R"({"name": "L", "width": 100, "height": 100, "elements": [{"id": 1, "name": "e", "x": 0,
            "y": 0, "w": 1, "h": 1, "kind": {")" +
            secret + R"(": {}}}]})",
        R"({"name": "L", "width": ")" + secret + R"(", "height": 100, "elements": []})",
    };
    for (const std::string& text : texts) {
        LfcSession t;
        const auto r = layout::import_text(t.s, text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().rfind("not a Orvella layout: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(" column "), std::string::npos) << r.error();
        EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
        EXPECT_EQ(t.s.project.layouts.size(), 1u);
    }
}

// The other side of the too-large case: the limit is inclusive, so a file of exactly
// `kLayoutFileLimit` bytes is read and one byte more is refused.
TEST(LayoutFilesCommand, ADocumentOfExactlyTheLimitIsRead) {
    TempDir tmp;
    std::string text = lfc_doc(lfc_layout("Big"));
    text.resize(layout::kLayoutFileLimit, ' ');
    const std::string path = tmp.put("limit.ovralayout", text).string();
    LfcSession t;
    const auto r = t.s.run("layout.import", json{{"path", path}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["name"], "Big");
}

TEST(LayoutFilesCommand, TextWinsOverPathAndNamesAreMadeUnique) {
    LfcSession t;
    const std::string nowhere = "/nonexistent/l.ovralayout";
    struct Case {
        std::string name;  // as written
        std::string got;
    };
    // The cases share one session, so taken names add up. Names are trimmed, and a blank one
    // becomes "Layout", which is taken, giving "Layout 2" and then "Layout 3". "LAYOUT" clashes
    // with "Layout" regardless of letter case, and since 2 and 3 are gone too it ends as "LAYOUT
    // 4".
    const std::vector<Case> cases = {
        {"  Trimmed  ", "Trimmed"},
        {"   ", "Layout 2"},
        {"", "Layout 3"},
        {"LAYOUT", "LAYOUT 4"},
    };
    for (const Case& c : cases) {
        // The path leads to no file, so success shows that the text was used and the path left
        // alone.
        const auto r = t.s.run("layout.import",
                               json{{"text", lfc_doc(lfc_layout(c.name))}, {"path", nowhere}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ((*r)["name"], c.got);
        EXPECT_EQ((*r)["layout"], t.s.project.layouts.size() - 1);
    }
    // A text that is not a string leaves the path to be read.
    const auto r = t.s.run("layout.import", json{{"text", 1}, {"path", nowhere}});
    ASSERT_FALSE(r.has_value());
    // The error starts with the path, which shows that the path was tried once the text was found
    // unusable.
    EXPECT_EQ(r.error().rfind(nowhere + ": ", 0), 0u) << r.error();
}

// The frame on "Elsewhere" is moved to the active map, "World". The frame on "wORLD" counts as
// known because letter case is ignored, and it keeps its spelling as written.
TEST(LayoutFilesCommand, FramesOfUnknownMapsShowTheActiveMap) {
    LfcSession t;
    map::Layout l = lfc_layout("Frames", "Elsewhere");
    map::ElementKind::MapFrame same_but_case;
    same_but_case.map = "wORLD";
    same_but_case.scale = 1e6;
    l.push_element("Second", 0, 0, 10, 10, same_but_case);
    const auto r = layout::import_text(t.s, lfc_doc(l));
    ASSERT_TRUE(r.has_value()) << r.error();
    const map::Layout& in = t.s.project.layouts.back();
    std::vector<std::string> maps;
    for (const auto& e : in.elements) {
        if (const auto* f = e.kind.get_if<map::ElementKind::MapFrame>()) maps.push_back(f->map);
    }
    EXPECT_EQ(maps, (std::vector<std::string>{"World", "wORLD"}));
}

// Without "next_id" the next id has to come from the elements: one more than the greatest, 40 + 1
// = 41. The greatest is put first and 7 last, so counting on from the last element would give 8
// and fail.
TEST(LayoutFilesCommand, WithoutNextIdNewElementsStillGetFreshIds) {
    LfcSession t;
    map::Layout l = lfc_layout("Ids");
    l.elements[0].id = 40;
    l.elements[1].id = 7;
    std::string text = lfc_doc(l);
    const std::size_t at = text.find(",\n  \"next_id\"");
    ASSERT_NE(at, std::string::npos);
    // "next_id" is the last key, so the cut runs from the comma before it up to the line break
    // before the closing brace. Taking the comma too keeps the JSON valid.
    text.erase(at, text.rfind('\n') - at);
    ASSERT_TRUE(layout::import_text(t.s, text).has_value());
    map::Layout& in = t.s.project.layouts.back();
    EXPECT_EQ(in.push_element("New", 0, 0, 5, 5, map::ElementKind::Text{}), 41u);
}

}  // namespace layout_files_cmd_t
}  // namespace orvella::engine

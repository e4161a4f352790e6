// The saved form of notebooks: reading from text and from the notebook
// file's generic value with exact faults, writing, and the generic value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/project/doc_model.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_notebook_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// Goes through a parsed generic value, so the text must be well-formed JSON and the fault returned
// comes from from_value. A read that succeeds gives a fixed sentence, which turns an unexpected
// success into an ordinary string mismatch in EXPECT_EQ instead of a call to error() on a good
// result.
std::string notebook_value_fault(std::string_view json_text) {
    const auto r = from_value<Notebook>(nlohmann::json::parse(json_text));
    return r ? std::string("read without error") : r.error();
}

TEST(DocNotebook, EmptyFormsAndDefaults) {
    // An unknown key is read over together with its nested value, so the last form also equals a
    // default Notebook.
    for (const char* text : {"{}", "[]", " [ ] ", R"({"other":{"deep":[1]}})"}) {
        const auto nb = read_ok<Notebook>(text);
        EXPECT_EQ(nb, Notebook{}) << text;
        EXPECT_EQ(to_text(nb), R"({"name":"","cells":[]})");
    }

    // kind and source are required. An absent output stays nullopt and its key is left out when
    // written, while error is written even when false.
    const auto cell = read_ok<Cell>(R"({"kind":"code","source":"layer.list"})");
    EXPECT_EQ(cell, (Cell{CellKind::Code, "layer.list", std::nullopt, false}));
    EXPECT_EQ(to_text(cell), R"({"kind":"code","source":"layer.list","error":false})");
    // A null output means the same as no output, unlike null for name, cells, source or error,
    // which the Faults test rejects.
    EXPECT_EQ(read_ok<Cell>(R"({"kind":"code","source":"layer.list","output":null})"), cell);
    // The array form is positional: kind, source, output, error. Trailing elements with defaults
    // may be left off, so two elements are enough here.
    EXPECT_EQ(read_ok<Cell>(R"(["code","layer.list"])"), cell);
    // A variant without data may also be an object with the variant as its one key and null as its
    // value.
    EXPECT_EQ(read_ok<Cell>(R"({"kind":{"code":null},"source":"layer.list"})"), cell);
    // An empty output is an output.
    EXPECT_EQ(to_text(read_ok<Cell>(R"(["markdown","# Notes","",true])")),
              R"({"kind":"markdown","source":"# Notes","output":"","error":true})");
}

TEST(DocNotebook, GoldenAndManyCells) {
    // The backslashes sit in raw literals, so they reach the reader as JSON escapes: \n here is
    // two characters of text that become one newline in the source.
    const std::string golden =
        R"({"name":"Survey \"2026\"","cells":[{"kind":"markdown","source":"# Survey\nNotes","error":false},)"
        R"({"kind":"code","source":"layer.list","output":"Roads\tLines","error":false},)"
        R"({"kind":"code","source":"bad.command","output":"unknown command","error":true}]})";
    expect_golden<Notebook>(golden);
    expect_round_trip(read_ok<Notebook>(golden));

    // Reading keeps every cell; the caps are applied after reading.
    std::string many = R"({"name":"n","cells":[)";
    // The comma goes before each cell but the first (i is 0 there), since a trailing comma would
    // not be valid JSON.
    for (int i = 0; i < 1500; ++i) many += std::string(i ? "," : "") + R"(["code","x"])";
    many += "]}";
    EXPECT_EQ(read_ok<Notebook>(many).cells.size(), 1500u);
}

TEST(DocNotebook, Faults) {
    // Columns count from 1 and point at the last character read when the fault is found. In the
    // first row null fills columns 9 to 12, giving 12. A repeated key is reported at its closing
    // quote, column 18, before its value is read, and a missing field at the brace that closes the
    // cell.
    expect_faults<Notebook>({
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"cells":null})", "invalid type: null, expected a sequence at line 1 column 13"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"(["a",[],3])", "trailing characters at line 1 column 9"},
        {R"("nb")", "invalid type: string \"nb\", expected struct Notebook at line 1 column 4"},
        {R"({"cells":[{"kind":"code"}]})", "missing field `source` at line 1 column 25"},
        {R"({"cells":[{"source":"x"}]})", "missing field `kind` at line 1 column 24"},
        {R"({"cells":[{"kind":null,"source":"x"}]})", "expected value at line 1 column 19"},
        {R"({"cells":[{"kind":"code","source":null}]})",
         "invalid type: null, expected a string at line 1 column 38"},
        {R"({"cells":[{"kind":"code","source":"x","error":null}]})",
         "invalid type: null, expected a boolean at line 1 column 50"},
        {R"({"cells":[{"kind":"code","source":"x","error":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 51"},
        {R"({"cells":[{"kind":"Code","source":"x"}]})",
         "unknown variant `Code`, expected `markdown` or `code` at line 1 column 24"},
        {R"({"cells":[{"kind":{"code":1},"source":"x"}]})",
         "invalid type: integer `1`, expected unit at line 1 column 27"},
        {R"({"cells":[{"kind":{"code":null,"markdown":null},"source":"x"}]})",
         "expected value at line 1 column 30"},
        {R"({"cells":[["code"]]})",
         "invalid length 1, expected struct Cell with 4 elements at line 1 column 18"},
        {R"({"cells":[["code","x",null,false,5]]})", "trailing characters at line 1 column 34"},
    });
}

TEST(DocNotebook, GenericValueForm) {
    // One cell without output and one with it, so both the dropped key and the kept key are
    // compared below.
    const Notebook nb{"Field notes",
                      {{CellKind::Markdown, "# Title", std::nullopt, false},
                       {CellKind::Code, "layer.list", "Roads", true}}};
    const auto v = to_value(nb);
    // The value keeps its keys sorted: cells before name, and in each cell
    // error, kind, output, source.
    EXPECT_EQ(
        v.dump(),
        R"({"cells":[{"error":false,"kind":"markdown","source":"# Title"},)"
        R"({"error":true,"kind":"code","output":"Roads","source":"layer.list"}],"name":"Field notes"})");
    // The generic value hands its keys over in sorted order, so this also shows that reading does
    // not depend on the order of the fields.
    const auto back = from_value<Notebook>(v);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, nb);
    // The file is printed indented and read back through a parsed value.
    const auto again = from_value<Notebook>(nlohmann::json::parse(v.dump(2)));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, nb);

    // An empty output keeps its key here too; nullopt is what drops it.
    EXPECT_EQ(to_value(Cell{CellKind::Code, "", "", false}).dump(),
              R"({"error":false,"kind":"code","output":"","source":""})");
}

TEST(DocNotebook, FromValueFaultsHaveNoPosition) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Messages match the text reader's without the position, except for surplus elements: a parsed
    // array knows its full length, so five elements give "invalid length 5" where the text reader
    // stops at the fifth with "trailing characters".
    const Case cases[] = {
        {R"({"cells":[{"kind":"code","source":"x","error":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"cells":[["code"]]})", "invalid length 1, expected struct Cell with 4 elements"},
        {R"({"cells":[["code","x",null,false,5]]})",
         "invalid length 5, expected fewer elements in array"},
        {R"(["n",[],1])", "invalid length 3, expected fewer elements in array"},
        {R"({"cells":[{"kind":"Code","source":"x"}]})",
         "unknown variant `Code`, expected `markdown` or `code`"},
        {R"({"cells":[{"source":"x"}]})", "missing field `kind`"},
        {R"({"name":7})", "invalid type: integer `7`, expected a string"},
        {"12", "invalid type: integer `12`, expected struct Notebook"},
    };
    for (const auto& c : cases) EXPECT_EQ(notebook_value_fault(c.json), c.message) << c.json;

    // Object and array forms may be mixed in one list: the first notebook is all defaults, the
    // second is positional down to its cell.
    const auto list =
        from_value<std::vector<Notebook>>(nlohmann::json::parse(R"([{},["b",[["code","x"]]]])"));
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].cells.size(), 1u);
}

}  // namespace doc_notebook_test
}  // namespace orvella::base::record

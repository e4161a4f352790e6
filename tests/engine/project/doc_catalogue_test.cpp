// The saved forms of imagery workspaces, data stores, shared items, locator
// files and trained pixel classifiers: reading with exact faults, writing,
// round trips and golden texts.
#include "engine/project/doc_catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/project/doc_testing.hpp"

namespace orvella::base::record {
namespace doc_catalogue_test {

using testing::expect_faults;
using testing::expect_golden;
using testing::expect_round_trip;
using testing::read_ok;

// ---- workspaces ----

TEST(DocCatalogueWorkspace, MissingCellSizeAndMethodTakeTheirDefaults) {
    // Only name, kind and images are required. A missing method reads as "first", so after reading
    // it cannot be told from one that was saved as "first".
    const auto obj =
        read_ok<Workspace>(R"({"name":"W","kind":"ortho","images":["a.tif","b.tif"]})");
    EXPECT_EQ(obj.name, "W");
    EXPECT_EQ(obj.kind, "ortho");
    EXPECT_EQ(obj.images, (std::vector<std::string>{"a.tif", "b.tif"}));
    EXPECT_FALSE(obj.cell_size.has_value());
    EXPECT_EQ(obj.method, "first");
    // Writing spells the defaults out: the empty cell size becomes null and the method appears
    // even when the text read had neither key.
    EXPECT_EQ(
        to_text(obj),
        R"({"name":"W","kind":"ortho","images":["a.tif","b.tif"],"cell_size":null,"method":"first"})");
    // The short array form reads the same, and null is no cell size.
    EXPECT_EQ(read_ok<Workspace>(R"(["W","ortho",["a.tif","b.tif"]])"), obj);
    // In the array form a value is known by its place, so the optional ones are left off from the
    // end: three elements omit both, four omit just the method.
    EXPECT_EQ(read_ok<Workspace>(R"(["W","ortho",["a.tif","b.tif"],null])"), obj);

    const auto full = read_ok<Workspace>(R"(["R","reality",[],0.0001,"blend"])");
    EXPECT_TRUE(full.images.empty());
    EXPECT_EQ(full.cell_size, 0.0001);
    EXPECT_EQ(full.method, "blend");
    // A key the record does not know is skipped.
    EXPECT_EQ(read_ok<Workspace>(R"({"extra":{"x":[1]},"name":"R","kind":"reality","images":[],)"
                                 R"("cell_size":0.0001,"method":"blend","extra":2})"),
              full);
}

// A missing key is reported at the closing brace, the first point where its absence is certain:
// column 27 is the last character of the first text. A wrong value is reported at its own last
// character.
TEST(DocCatalogueWorkspace, Faults) {
    // The array without images has length 2, and the message asks for 5, which counts the optional
    // elements, although three are enough to read. An element past the fifth is reported where it
    // starts, and a repeated key at its closing quote, before its value is read. Null is accepted
    // for the cell size but not for the method, whose default applies only when the key is absent.
    expect_faults<Workspace>({
        {R"({"name":"W","kind":"ortho"})", "missing field `images` at line 1 column 27"},
        {R"({"kind":"ortho","images":[]})", "missing field `name` at line 1 column 28"},
        {R"(["W","ortho"])",
         "invalid length 2, expected struct Workspace with 5 elements at line 1 column 13"},
        {R"(["W","ortho",[],1,"first",6])", "trailing characters at line 1 column 27"},
        {R"({"name":"W","name":"V"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"W","kind":"o","images":null})",
         "invalid type: null, expected a sequence at line 1 column 36"},
        {R"({"name":"W","kind":"o","images":["a",null]})",
         "invalid type: null, expected a string at line 1 column 41"},
        {R"({"name":"W","kind":"o","images":[],"method":null})",
         "invalid type: null, expected a string at line 1 column 48"},
        {R"({"name":"W","kind":"o","images":[],"cell_size":"1"})",
         "invalid type: string \"1\", expected f64 at line 1 column 50"},
        {"7", "invalid type: integer `7`, expected struct Workspace at line 1 column 1"},
    });
}

TEST(DocCatalogueWorkspace, NonFiniteCellSizeIsWrittenAsNull) {
    Workspace ws{"W", "ortho", {"x"}, std::numeric_limits<double>::infinity(), "first"};
    EXPECT_EQ(to_text(ws),
              R"({"name":"W","kind":"ortho","images":["x"],"cell_size":null,"method":"first"})");
    // JSON has no way to write infinity, and the null written for it reads back as no cell size,
    // which would not equal the original. A finite size is therefore set before the round trip.
    ws.cell_size = 0.5;
    expect_round_trip(ws);
}

// ---- data stores ----

TEST(DocCatalogueDataStore, ReadsBothFormsAndLeavesTheRunTimeFlagOut) {
    const DataStore want{"Out", "/srv/out", false};
    // The key registered is skipped like an unknown one, so a text that says true still gives a
    // false flag.
    EXPECT_EQ(read_ok<DataStore>(R"({"name":"Out","path":"/srv/out","registered":true})"), want);
    EXPECT_EQ(read_ok<DataStore>(R"(["Out","/srv/out"])"), want);
    EXPECT_EQ(to_text(DataStore{"Out", "/srv/out", true}), R"({"name":"Out","path":"/srv/out"})");
    expect_faults<DataStore>({
        {R"(["Out","/srv/out","x"])", "trailing characters at line 1 column 19"},
        {R"(["Out"])",
         "invalid length 1, expected struct DataStore with 2 elements at line 1 column 7"},
        {R"({"name":"Out"})", "missing field `path` at line 1 column 14"},
        {R"({"name":"Out","path":null})",
         "invalid type: null, expected a string at line 1 column 25"},
    });
}

TEST(DocCatalogueDataStore, ARecordReadIntoAUsedValueStartsFresh) {
    // Reading a list reuses nothing of an earlier value: the flag of a store
    // read is always clear.
    std::vector<DataStore> stores{{"Old", "/old", true}};
    // The codec fills a value that the caller passes in, and here the list arrives holding a store
    // whose flag is set. If that element were reused its flag would survive, because nothing read
    // from the text could clear it.
    auto r = read_text(R"([{"name":"A","path":"/a"}])",
                       [&](In& in) { Codec<std::vector<DataStore>>::read(in, stores); });
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_FALSE(stores[0].registered);
    // The same rule holds for a single record: the array form has no place for the flag, so the
    // codec itself must reset it.
    DataStore reused{"Old", "/old", true};
    r = read_text(R"(["A","/a"])", [&](In& in) { Codec<DataStore>::read(in, reused); });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(reused, (DataStore{"A", "/a", false}));
}

// ---- shared items ----

constexpr std::string_view kSharedGolden =
    R"({"id":4294967295,"kind":"webMap","name":"Harbour","source":"Map 1","path":"/out/harbour.html",)"
    R"("created":1767225600.125,"updated":1767225700.5,"bytes":18446744073709551615})";

TEST(DocCatalogueShared, GoldenAndFaults) {
    // The golden holds the largest 32-bit id and the largest 64-bit byte count. The byte count
    // would be rounded if it passed through a double, which holds every whole number exactly only
    // up to 2^53. The fraction .125 is 1/8, exact in binary, so the times can be compared without
    // a tolerance.
    expect_golden<SharedItem>(kSharedGolden);
    const auto item = read_ok<SharedItem>(kSharedGolden);
    EXPECT_EQ(item.id, 4294967295u);
    EXPECT_EQ(item.created, 1767225600.125);  // the fraction of a second survives
    EXPECT_EQ(item.bytes, 18446744073709551615u);
    EXPECT_FALSE(item.writable);

    const std::string no_bytes =
        R"({"id":1,"kind":"locator","name":"n","source":"s","path":"p","created":1,"updated":2})";
    // Values are checked as they are read, so a bad id is reported although other keys are missing
    // too. 4294967296 is one above the 32-bit range and counts as an invalid value. 1.0 and 1e3
    // count as an invalid type: a number written with a point or an exponent is no integer here,
    // even when it is whole. The message shows 1e3 as the parsed number, 1000.0.
    expect_faults<SharedItem>({
        {no_bytes, "missing field `bytes` at line 1 column 84"},
        {R"({"id":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {R"({"id":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9"},
        {R"({"id":1,"bytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 18"},
        {R"({"id":1,"bytes":1e3})",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 19"},
        {R"([1,"k","n","s","p",1,2])",
         "invalid length 7, expected struct SharedItem with 8 elements at line 1 column 23"},
        {R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
    });
}

TEST(DocCatalogueShared, WritesEveryKeyInOrderWithoutTheFlag) {
    SharedItem s{7,    "locator",    "Streets", "Roads", "/x/streets.ovraloc",
                 10.0, std::nan(""), 321,       true};
    EXPECT_EQ(
        to_text(s),
        R"({"id":7,"kind":"locator","name":"Streets","source":"Roads","path":"/x/streets.ovraloc",)"
        R"("created":10.0,"updated":null,"bytes":321})");
    // A saved item always opens again: the null time reads as NaN.
    const auto back = read_ok<SharedItem>(to_text(s));
    EXPECT_TRUE(std::isnan(back.updated));
    EXPECT_FALSE(back.writable);
    // The two members that do not survive saving are replaced before whole records are compared:
    // NaN never equals itself, and the flag always comes back false because it has no key.
    s.updated = 11.0;
    s.writable = false;
    expect_round_trip(s);
    EXPECT_EQ(
        read_ok<SharedItem>(R"([7,"locator","Streets","Roads","/x/streets.ovraloc",10,11,321])"),
        s);
}

// ---- locators ----

constexpr std::string_view kLocatorGolden =
    R"({"name":"Places","fields":["NAME","ALT_NAME"],"entries":[["Bergen",5.32,60.39],["Ålesund",6.15,62.47]]})";

TEST(DocCatalogueLocator, GoldenAndForms) {
    expect_golden<Locator>(kLocatorGolden);
    const auto loc = read_ok<Locator>(kLocatorGolden);
    ASSERT_EQ(loc.entries.size(), 2u);
    // The numbers of an entry are longitude, then latitude. Swapping them would still read without
    // a fault, since both are plain numbers, so the order has to be kept by whoever writes an
    // entry.
    EXPECT_EQ(loc.entries[1], (LocatorEntry{"Ålesund", 6.15, 62.47}));
    EXPECT_EQ(
        read_ok<Locator>(
            R"(["Places",["NAME","ALT_NAME"],[["Bergen",5.32,60.39],["Ålesund",6.15,62.47]]])"),
        loc);
    EXPECT_EQ(read_ok<Locator>(R"({"extra":1,"name":"Places","fields":["NAME","ALT_NAME"],)"
                               R"("entries":[["Bergen",5.32,60.39],["Ålesund",6.15,62.47]]})"),
              loc);

    // A position that is not finite is written as null and reads back as NaN,
    // so a written locator always reads again.
    const Locator odd{"L", {}, {{"x", std::numeric_limits<double>::infinity(), 1}}};
    EXPECT_EQ(to_text(odd), R"({"name":"L","fields":[],"entries":[["x",null,1.0]]})");
    const auto back = read_ok<Locator>(to_text(odd));
    ASSERT_EQ(back.entries.size(), 1u);
    // The infinity is not restored, because null does not record which non-finite value it
    // replaced. The finite latitude beside it is unaffected.
    EXPECT_TRUE(std::isnan(back.entries[0].lon));
    EXPECT_EQ(back.entries[0].lat, 1.0);
}

TEST(DocCatalogueLocator, Faults) {
    // This shared start is 37 characters long, so whatever is appended begins at column 38. In the
    // first case the entry takes columns 39 to 45, and the fault is placed at its closing bracket,
    // where the third element turns out to be absent.
    const std::string head = R"({"name":"L","fields":["F"],"entries":)";
    // Unlike the locator around it, an entry has no object form, and a map in its place is
    // refused. It needs exactly three elements. Its text may not be null, although a null
    // longitude reads as NaN.
    expect_faults<Locator>({
        {head + R"([["a",1]]})",
         "invalid length 2, expected a tuple of size 3 at line 1 column 45"},
        {head + R"([["a",1,2,3]]})", "trailing characters at line 1 column 48"},
        {head + R"([[1,2,3]]})",
         "invalid type: integer `1`, expected a string at line 1 column 40"},
        {head + R"([["a","1",2]]})",
         "invalid type: string \"1\", expected f64 at line 1 column 46"},
        {head + R"([{"text":"a"}]})",
         "invalid type: map, expected a tuple of size 3 at line 1 column 38"},
        {head + R"([[null,1,2]]})", "invalid type: null, expected a string at line 1 column 43"},
        {head + "null}", "invalid type: null, expected a sequence at line 1 column 41"},
        {R"({"name":"L","fields":[null],"entries":[]})",
         "invalid type: null, expected a string at line 1 column 26"},
        {R"({"name":"L","entries":[]})", "missing field `fields` at line 1 column 25"},
        {R"(["L",["F"]])",
         "invalid length 2, expected struct Locator with 3 elements at line 1 column 11"},
        {R"(["L",[],[],1])", "trailing characters at line 1 column 12"},
        {R"({"name":"L","name":"M"})", "duplicate field `name` at line 1 column 18"},
    });
}

// ---- pixel classifiers ----

// A two-band, two-class network in the project's compact form.
constexpr std::string_view kModelGolden =
    R"({"name":"Land cover","model":{"bands":[0,2],"mean":[0.1,120.5],"std":[1.0,30.25],)"
    R"("layers":[{"inp":2,"out":3,"w":[1.0,2.0,3.0,4.0,5.0,6.0],"b":[0.0,0.0,0.0]},)"
    R"({"inp":3,"out":2,"w":[0.5,-0.5,1.0,1.0,-1.0,0.25],"b":[0.1,-0.1]}],)"
    R"("classes":["water","land"]},"accuracy":0.875})";

// The same model as the package's model.json.
constexpr std::string_view kModelIndented = R"({
  "name": "Land cover",
  "model": {
    "bands": [
      0,
      2
    ],
    "mean": [
      0.1,
      120.5
    ],
    "std": [
      1.0,
      30.25
    ],
    "layers": [
      {
        "inp": 2,
        "out": 3,
        "w": [
          1.0,
          2.0,
          3.0,
          4.0,
          5.0,
          6.0
        ],
        "b": [
          0.0,
          0.0,
          0.0
        ]
      },
      {
        "inp": 3,
        "out": 2,
        "w": [
          0.5,
          -0.5,
          1.0,
          1.0,
          -1.0,
          0.25
        ],
        "b": [
          0.1,
          -0.1
        ]
      }
    ],
    "classes": [
      "water",
      "land"
    ]
  },
  "accuracy": 0.875
})";

TEST(DocDlModel, CompactAndIndentedGoldensAgree) {
    // The sizes in this model fit together: two bands with a mean and a std each, a first layer of
    // 2 inputs and 3 outputs with 2 * 3 = 6 weights and 3 biases, and a second of 3 inputs whose 2
    // outputs match the two classes.
    expect_golden<DlModel>(kModelGolden);
    const auto compact = read_ok<DlModel>(kModelGolden);
    const auto indented = read_ok<DlModel>(kModelIndented);
    EXPECT_EQ(compact, indented);
    EXPECT_EQ((to_text<DlModel>(compact, Style::Indented)), kModelIndented);
    EXPECT_EQ(compact.model.bands, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(compact.model.layers.size(), 2u);
    EXPECT_EQ(compact.accuracy, 0.875);
    EXPECT_EQ(compact.epochs, 0u);

    // Empty arrays stay on one line in the indented form.
    const DlModel empty{"e", {}, 1.0, 60};
    EXPECT_EQ((to_text<DlModel>(empty, Style::Indented)),
              "{\n  \"name\": \"e\",\n  \"model\": {\n    \"bands\": [],\n    \"mean\": [],\n    "
              "\"std\": [],\n"
              "    \"layers\": [],\n    \"classes\": []\n  },\n  \"accuracy\": 1.0\n}");
}

TEST(DocDlModel, DenseArrayFormReadsLikeTheObject) {
    const auto arr = read_ok<Dense>("[2, 3, [1, 2, 3, 4, 5, 6], [0, 0, 0]]");
    const auto obj = read_ok<Dense>(R"({"inp":2,"out":3,"w":[1,2,3,4,5,6],"b":[0,0,0]})");
    EXPECT_EQ(arr, obj);
    EXPECT_EQ(arr.inp, 2u);
    EXPECT_EQ(arr.out, 3u);
    // Output 1 takes input 0 with weight 3 and input 1 with weight 4.
    EXPECT_EQ(arr.w[1 * arr.inp + 0], 3.f);
    // Weights are stored output by output, inp of them in a row, so input i of output o is at o *
    // inp + i. Here that is 1 * 2 + 1 = 3, the fourth weight.
    EXPECT_EQ(arr.w[1 * arr.inp + 1], 4.f);
    EXPECT_EQ(arr.b, (std::vector<float>{0.f, 0.f, 0.f}));
}

TEST(DocDlModel, DefaultsAndUncheckedShapes) {
    const std::string mlp = R"({"bands":[0],"mean":[0],"std":[1],"layers":[],"classes":["a","b"]})";
    // A missing accuracy reads as 0.0, the same as a saved zero. It is the last element of the
    // array form, so that form may stop after the model.
    const auto no_acc = read_ok<DlModel>(R"({"name":"m","model":)" + mlp + "}");
    EXPECT_EQ(no_acc.accuracy, 0.0);
    EXPECT_EQ(read_ok<DlModel>(R"(["m",)" + mlp + "]"), no_acc);
    EXPECT_EQ(read_ok<DlModel>(R"(["m",)" + mlp + ",0.5]").accuracy, 0.5);
    // Reading checks the form only: a weight list of the wrong length reads.
    EXPECT_EQ(read_ok<Dense>(R"({"inp":2,"out":2,"w":[1],"b":[]})").w.size(), 1u);
    // Numbers go to the nearest 32-bit float; beyond its range to infinity.
    const auto d = read_ok<Dense>(R"({"inp":1,"out":1,"w":[0.1],"b":[1e39]})");
    // The comparison is with 0.1f because 0.1 as a double is a different number. 1e39 lies above
    // the largest 32-bit float, about 3.4e38, and gives infinity instead of a fault.
    EXPECT_EQ(d.w[0], 0.1f);
    EXPECT_TRUE(std::isinf(d.b[0]));
    // A weight is written in the shortest text of its 32-bit value.
    EXPECT_EQ(to_text(Dense{1, 1, {0.1f}, {-2.5f}}), R"({"inp":1,"out":1,"w":[0.1],"b":[-2.5]})");
}

TEST(DocDlModel, NullReadsAsNaNSoASavedModelReopens) {
    // A float that is not finite is written as null; reading it back gives
    // NaN, and the model check (not the reader) drops such a model.
    const DlModel m{"m", Mlp{{0}, {std::nanf("")}, {1.f}, {}, {"a", "b"}}, std::nan(""), 0};
    const std::string text = to_text(m);
    EXPECT_EQ(
        text,
        R"({"name":"m","model":{"bands":[0],"mean":[null],"std":[1.0],"layers":[],"classes":["a","b"]},)"
        R"("accuracy":null})");
    const auto back = read_ok<DlModel>(text);
    EXPECT_TRUE(std::isnan(back.accuracy));
    ASSERT_EQ(back.model.mean.size(), 1u);
    EXPECT_TRUE(std::isnan(back.model.mean[0]));
    // Models that hold NaN never compare equal, so the texts are compared instead: null reads as
    // NaN, and NaN is written as null again.
    EXPECT_EQ(to_text(back), text);
}

TEST(DocDlModel, Faults) {
    // This layer is 31 characters long and reads without a fault although its weights are absent,
    // because shapes are not checked. After the 11 characters of the opening, the two copies end
    // at columns 42 and 74, which puts the 7 at column 76.
    const std::string dense = R"({"inp":2,"out":3,"w":[],"b":[]})";
    expect_faults<Mlp>({
        {R"({"bands":[0],"mean":[0],"std":[1],"layers":[]})",
         "missing field `classes` at line 1 column 46"},
        {R"([[0],[0],[1],[]])",
         "invalid length 4, expected struct Mlp with 5 elements at line 1 column 16"},
        {R"([[0],[0],[1],[],[],[]])", "trailing characters at line 1 column 20"},
        {R"({"bands":[1.5]})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 13"},
        {R"({"bands":[-1]})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
        {R"({"mean":["0"]})", "invalid type: string \"0\", expected f32 at line 1 column 12"},
        {R"({"classes":[1]})", "invalid type: integer `1`, expected a string at line 1 column 13"},
        {R"({"layers":[)" + dense + "," + dense + R"(,7]})",
         "invalid type: integer `7`, expected struct Dense at line 1 column 76"},
    });
    expect_faults<Dense>({
        {R"({"inp":2.0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 10"},
        {R"({"inp":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"inp":2,"out":3,"w":[]})", "missing field `b` at line 1 column 24"},
        {"[2,3,[]]", "invalid length 3, expected struct Dense with 4 elements at line 1 column 8"},
        {R"({"inp":2,"inp":2})", "duplicate field `inp` at line 1 column 14"},
    });
    // The array message asks for three elements although two are enough, since the optional
    // accuracy is counted. An accuracy of the wrong type is reported before the missing model,
    // because missing keys are looked for only once the object ends.
    expect_faults<DlModel>({
        {R"({"name":"m"})", "missing field `model` at line 1 column 12"},
        {R"(["m"])",
         "invalid length 1, expected struct DlModel with 3 elements at line 1 column 5"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":"m","accuracy":"high"})",
         "invalid type: string \"high\", expected f64 at line 1 column 29"},
        {"\"m\"", "invalid type: string \"m\", expected struct DlModel at line 1 column 3"},
    });
}

TEST(DocDlModel, TheEpochCountIsNotSaved) {
    DlModel m = read_ok<DlModel>(kModelGolden);
    // A count of 60 leaves the text equal to the golden, so saving and opening a model sets the
    // count back to 0.
    m.epochs = 60;
    EXPECT_EQ(to_text(m), kModelGolden);
    EXPECT_EQ(read_ok<DlModel>(to_text(m)).epochs, 0u);
}

}  // namespace doc_catalogue_test
}  // namespace orvella::base::record

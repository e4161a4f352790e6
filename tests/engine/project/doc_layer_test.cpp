// The saved form of a layer: its required keys and defaults, the values
// repaired while read (line strokes, reference scale), the write rules, the
// features-from-source mark and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/project/doc_map.hpp"
#include "engine/project/doc_testing.hpp"
#include "engine/project/document.hpp"

namespace orvella::base::record {
namespace doc_layer_test {

// The feature list is empty on purpose: a layer built from this text plus a `source` key gets the
// features-from-source mark, which a list with one feature would prevent.
const std::string kDataset = R"({"name":"d","geometry_type":"Point","fields":[],"features":[]})";
const std::string kRenderer =
    R"({"Single":{"fill":[1,2,3,255],"stroke":[0,0,0,255],"stroke_width":1.0,"size":6.0,"marker":"Circle"}})";
const std::string kLabels =
    R"({"enabled":false,"field":"name","size":10.0,"color":[0,0,0,255],"halo":false,"bold":false})";

// The seven required keys, then `extra` before the closing brace.
std::string layer_text(const std::string& extra = "", const std::string& dataset = kDataset) {
    // Everything is joined on one line without spaces, so a column in a fault message equals a
    // byte position in this text. `extra` must bring its own leading comma, as in
    // `,"priority":-4`, because it follows the value of `transparency` directly.
    return R"({"id":1,"name":"L","visible":true,"dataset":)" + dataset + R"(,"renderer":)" +
           kRenderer + R"(,"labels":)" + kLabels + R"(,"transparency":0.0)" + extra + "}";
}

// A failed read is recorded with EXPECT rather than ASSERT, since ASSERT needs a function that
// returns void. The caller then goes on with a default layer, so its later checks may fail as
// well; the first message carries the real fault.
map::Layer read_layer(const std::string& text) {
    auto r = document::read_layer_text(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? std::string() : r.error());
    return r ? std::move(*r) : map::Layer{};
}

// The reverse of read_layer: a text that reads without fault fails the test here and gives an
// empty string, which then also differs from the expected message.
std::string fault(const std::string& text) {
    auto r = document::read_layer_text(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error();
}

// " at line 1 column N" with N the 1-based column of the last byte of the
// first `needle` at or after `from`, counted on the single-line text.
std::string at_end_of(const std::string& text, const std::string& needle, std::size_t from = 0) {
    // `p` counts from 0 and the column from 1, so adding the needle's length lands on its last
    // byte. In `{"id":-1}` the needle `-1` starts at 6 and has 2 bytes, which gives column 8.
    const std::size_t p = text.find(needle, from);
    EXPECT_NE(p, std::string::npos) << needle;
    return " at line 1 column " + std::to_string(p + needle.size());
}

}  // namespace doc_layer_test

using namespace doc_layer_test;

TEST(DocLayer, RequiredKeysAloneGiveEveryDefault) {
    const map::Layer l = read_layer(layer_text());
    EXPECT_EQ(l.id, 1u);
    EXPECT_EQ(l.name, "L");
    EXPECT_TRUE(l.visible);
    EXPECT_EQ(l.dataset.name, "d");
    EXPECT_EQ(l.transparency, 0.0f);
    // One check covers ten members, so a failure does not tell which one was set. Optionals test
    // true by presence, not by value: a `min_scale` holding 0 would fail here too.
    EXPECT_FALSE(l.min_scale || l.max_scale || l.definition_query || l.time || l.mask ||
                 l.aggregation || l.extrusion || l.reference_scale || l.raster || l.source);
    EXPECT_TRUE(l.selection.empty());
    EXPECT_TRUE(l.expanded);
    EXPECT_TRUE(l.selectable);
    EXPECT_FALSE(l.graphics);
    EXPECT_EQ(l.blend, map::BlendMode::Normal);
    EXPECT_TRUE(l.display_filters.empty());
    EXPECT_TRUE(l.line_strokes.empty());
    EXPECT_FALSE(l.stroke_levels);
    EXPECT_EQ(l.priority, 0);
    EXPECT_TRUE(l.design.is_empty());
    EXPECT_EQ(l.geometry_rev, 0u);
    EXPECT_FALSE(l.dataset.features_from_source);

    // The same seven values as an array.
    const std::string array =
        R"([1,"L",true,)" + kDataset + "," + kRenderer + "," + kLabels + ",0.0]";
    // The array form carries no keys, so its values must stand in the order id, name, visible,
    // dataset, renderer, labels, transparency. Comparing the written texts checks the defaults of
    // both layers in one step.
    EXPECT_EQ(document::write_layer_text(read_layer(array)), document::write_layer_text(l));
}

TEST(DocLayer, Faults) {
    // Six values stop just before `transparency`, one short of the required seven. The expected
    // message still speaks of 28 elements because it counts the optional members too.
    const std::string six = R"([1,"L",true,)" + kDataset + "," + kRenderer + "," + kLabels + "]";
    const std::string no_labels = R"({"id":1,"name":"L","visible":true,"dataset":)" + kDataset +
                                  R"(,"renderer":)" + kRenderer + R"(,"transparency":0.0})";
    // This text lacks `transparency` as well as `id`, yet the expected message names `id` alone:
    // the first missing key is reported and the read ends there.
    const std::string no_id = R"({"name":"L","visible":true,"dataset":)" + kDataset +
                              R"(,"renderer":)" + kRenderer + R"(,"labels":)" + kLabels + "}";
    // Keys match by exact case, and unknown keys are passed over. `Visible` and `opacity`
    // therefore cause no fault themselves; what is reported is the absence of `visible`.
    const std::string cased = R"({"id":1,"name":"L","Visible":true,"opacity":1,"dataset":)" +
                              kDataset + R"(,"renderer":)" + kRenderer + R"(,"labels":)" + kLabels +
                              R"(,"transparency":0.0})";
    // For faults found at the last byte of a text. On a single line that column is simply the
    // length.
    const auto end = [](const std::string& t) {
        return " at line 1 column " + std::to_string(t.size());
    };
    // A wrong value is reported at its last byte, a missing key at the closing brace, and a
    // repeated key at the end of the second key, before its value. The search for the repeated
    // `name` starts at `transparency` to get past the earlier ones; that offset holds in the
    // longer text because `extra` comes after it. For trailing characters the column is that of
    // the first surplus byte, so one `{` is added before measuring.
    const std::vector<testing::FaultCase> cases = {
        {"true", "invalid type: boolean `true`, expected struct Layer at line 1 column 4"},
        {six, "invalid length 6, expected struct Layer with 28 elements" + end(six)},
        {no_labels, "missing field `labels`" + end(no_labels)},
        {no_id, "missing field `id`" + end(no_id)},
        {cased, "missing field `visible`" + end(cased)},
        {layer_text(R"(,"reference_scale":"25000")"),
         "invalid type: string \"25000\", expected f64" +
             at_end_of(layer_text(R"(,"reference_scale":"25000")"), R"("25000")")},
        {layer_text(R"(,"selection":null)"),
         "invalid type: null, expected a sequence" +
             at_end_of(layer_text(R"(,"selection":null)"), "null")},
        {layer_text(R"(,"expanded":null)"),
         "invalid type: null, expected a boolean" +
             at_end_of(layer_text(R"(,"expanded":null)"), "null")},
        {layer_text(R"(,"priority":2147483648)"),
         "invalid value: integer `2147483648`, expected i32" +
             at_end_of(layer_text(R"(,"priority":2147483648)"), "2147483648")},
        {layer_text(R"(,"geometry_rev":-1)"),
         "invalid value: integer `-1`, expected u64" +
             at_end_of(layer_text(R"(,"geometry_rev":-1)"), "-1")},
        {layer_text(R"(,"name":"L")"),
         "duplicate field `name`" + at_end_of(layer_text(R"(,"name":"L")"), R"(,"name")",
                                              layer_text().find("transparency"))},
        {layer_text(R"(,"blend":"multiply")"),
         "unknown variant `multiply`, expected one of `Normal`, `Multiply`, `Screen`, `Overlay`, "
         "`Darken`, `Lighten`, "
         "`Difference`" +
             at_end_of(layer_text(R"(,"blend":"multiply")"), R"("multiply")")},
        {layer_text() + "{}", "trailing characters" + end(layer_text() + "{")},
    };
    for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.message) << c.text;

    // 4294967296 is 2^32, one more than a u32 can hold. The other required keys are absent from
    // these texts, but the bad value is reported instead, as it is met before the end of the
    // object.
    for (const char* id : {"4294967296", "-1"}) {
        const std::string t = R"({"id":)" + std::string(id) + "}";
        EXPECT_EQ(fault(t), std::string("invalid value: integer `") + id + "`, expected u32" +
                                at_end_of(t, id));
    }
    // A number written with a decimal point is refused for an integer key even when its value is
    // whole.
    EXPECT_EQ(fault(R"({"id":3.0})"),
              "invalid type: floating point `3.0`, expected u32 at line 1 column 9");
}

TEST(DocLayer, ValuesTakenAsTheyStandOrRepaired) {
    EXPECT_EQ(read_layer(layer_text(R"(,"transparency2":1)")).transparency, 0.0f);
    // Spelled out in full because layer_text already fixes `transparency` at 0.0, and giving the
    // key again through `extra` would be a duplicate field fault.
    const std::string t250 = R"({"id":1,"name":"L","visible":true,"dataset":)" + kDataset +
                             R"(,"renderer":)" + kRenderer + R"(,"labels":)" + kLabels +
                             R"(,"transparency":250})";
    // No bound is applied to this value on reading, unlike the stroke widths and the reference
    // scale below.
    EXPECT_EQ(read_layer(t250).transparency, 250.0f);
    // Null means absent for an optional member, whereas for a plain one such as `expanded` it is a
    // fault.
    EXPECT_FALSE(read_layer(layer_text(R"(,"min_scale":null)")).min_scale.has_value());

    // A reference scale outside 1 to 1e9 is dropped without a fault.
    for (const char* dropped : {"0.5", "2e9", "null", "0", "-1"})
        EXPECT_FALSE(
            read_layer(layer_text(std::string(R"(,"reference_scale":)") + dropped)).reference_scale)
            << dropped;
    // Both ends of the range are kept, and an integer is accepted where a floating value is
    // stored.
    EXPECT_EQ(read_layer(layer_text(R"(,"reference_scale":1)")).reference_scale, 1.0);
    EXPECT_EQ(read_layer(layer_text(R"(,"reference_scale":1000000000)")).reference_scale, 1e9);

    // Twenty strokes keep the first sixteen, each bounded.
    std::string strokes =
        R"(,"line_strokes":[{"width":-3},{"width":80},{"width":1e39},{"offset":150},)"
        R"({"offset":-150},{"offset":1e39},{})";
    // Seven strokes are written out above, at indexes 0 to 6, and the loop adds 13 more to make
    // 20. Each added width equals its index, so finding 15 at index 15 shows that the front of the
    // list was kept in order.
    for (int i = 7; i < 20; ++i) strokes += R"(,{"width":)" + std::to_string(i) + "}";
    strokes += "]";
    const map::Layer l = read_layer(layer_text(strokes));
    ASSERT_EQ(l.line_strokes.size(), 16u);
    // Finite values are moved to the nearest bound: width -3 becomes 0 and 80 becomes 50, while
    // offsets of 150 and -150 become 100 and -100.
    EXPECT_EQ(l.line_strokes[0].width, 0.0f);
    EXPECT_EQ(l.line_strokes[1].width, 50.0f);
    // 1e39 is beyond the largest float, about 3.4e38, and is replaced rather than moved to a
    // bound: a width becomes 1, an offset 0.
    EXPECT_EQ(l.line_strokes[2].width, 1.0f);
    EXPECT_EQ(l.line_strokes[3].offset, 100.0f);
    EXPECT_EQ(l.line_strokes[4].offset, -100.0f);
    EXPECT_EQ(l.line_strokes[5].offset, 0.0f);
    // A stroke without a width stays without one; the 1 used for an unusable width is not filled
    // in here.
    EXPECT_FALSE(l.line_strokes[6].width.has_value());
    EXPECT_EQ(l.line_strokes[15].width, 15.0f);
}

TEST(DocLayer, WriteRulesLeaveOutAbsentOptionsAndEmptyDesign) {
    const map::Layer l = read_layer(layer_text());
    const std::string text = document::write_layer_text(l);
    const std::string after_labels = text.substr(text.find(R"(,"transparency":)"));
    // Absent options fall into two groups. Keys such as `min_scale` and `mask` are written as
    // null, while `time`, `raster`, `source`, `reference_scale`, an empty `line_strokes`, a false
    // `stroke_levels` and an empty `design` are left out altogether.
    EXPECT_EQ(
        after_labels,
        R"(,"transparency":0.0,"min_scale":null,"max_scale":null,"definition_query":null,"selection":[],)"
        R"("expanded":true,"selectable":true,"graphics":false,"blend":"Normal","mask":null,)"
        R"("display_filters":[],"aggregation":null,"extrusion":null,"priority":0,"geometry_rev":0})");

    map::Layer more = l;
    more.stroke_levels = true;
    more.reference_scale = 25000.0;
    more.line_strokes.push_back(map::LineStroke{});
    const std::string more_text = document::write_layer_text(more);
    // The text is searched in two pieces, up to the opening of the stroke list and from its end,
    // so the saved form of the stroke itself is not pinned by this test. Together they fix where
    // the three extra keys stand: between `extrusion` and `priority`.
    EXPECT_NE(more_text.find(R"("extrusion":null,"line_strokes":[)"), std::string::npos)
        << more_text;
    EXPECT_NE(
        more_text.find(
            R"(],"stroke_levels":true,"reference_scale":25000.0,"priority":0,"geometry_rev":0})"),
        std::string::npos)
        << more_text;
    const auto back = document::read_layer_text(more_text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(document::write_layer_text(*back), more_text);
}

// Reading a layer that was saved with a source decides whether its features
// live in that source: only when none were saved with it. Features computed
// into such a layer are saved, and must come back as the layer's own.
TEST(DocLayer, FeaturesFromSourceOnlyWhenTheSavedListIsEmpty) {
    const std::string source = R"(,"source":{"path":"/data/roads.geojson"})";
    EXPECT_TRUE(read_layer(layer_text(source)).dataset.features_from_source);

    const std::string with_features =
        R"({"name":"d","geometry_type":"Point","fields":[],"features":[{"id":1,"geometry":{"Point":{"x":1.0,"y":2.0}},"attrs":[]}]})";
    const map::Layer computed = read_layer(layer_text(source, with_features));
    EXPECT_FALSE(computed.dataset.features_from_source);
    EXPECT_EQ(computed.dataset.feature_count(), 1u);
    // Saved again, the features stay.
    const map::Layer again = read_layer(document::write_layer_text(computed));
    // The mark was false when the layer was written, so the feature went into the text. Had it
    // been left out, this count would be 0.
    EXPECT_EQ(again.dataset.feature_count(), 1u);

    // An empty list is not enough by itself: without a source the mark stays false.
    EXPECT_FALSE(read_layer(layer_text()).dataset.features_from_source);
}

TEST(DocLayer, LayersOfAMapReadInOrder) {
    // Both layers have id 1 and are still read as two, so the reader does not merge or refuse
    // equal ids. The priority of -4 tells the second from the first.
    const std::string map_text = R"({"name":"m","layers":[)" + layer_text() + "," +
                                 layer_text(R"(,"priority":-4)") +
                                 R"(],"basemap":"Paper","camera":{"center":[0.0,0.0],"res":1.0}})";
    const auto m = document::read_map_text(map_text);
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_EQ(m->layers.size(), 2u);
    EXPECT_EQ(m->layers[1].priority, -4);
    const std::string written = document::write_map_text(*m);
    const auto back = document::read_map_text(written);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The written text is compared with its own second writing, not with `map_text`, which lacks
    // the defaults that the writer spells out.
    EXPECT_EQ(document::write_map_text(*back), written);
}

}  // namespace orvella::base::record

// The load repairs, shown on damaged documents: each case writes a damaged
// project as a document, reads it back through the project reader and
// checks what came out.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "engine/project.hpp"

namespace orvella::engine {
namespace sanitize_test_helpers {

// Collects the warnings logged while it lives.
class WarningCapture {
  public:
    // The sink holds a pointer to this object, so the object must stay where it was built and
    // outlive each logged warning. Declare it as a plain local, as the tests below do, and neither
    // copy nor move it.
    WarningCapture() {
        base::log::set_warning_sink([this](std::string_view text) { warnings.emplace_back(text); });
    }
    // Leaves an empty sink behind, not the one that was set before. Keep one capture alive at a
    // time: the end of an inner one would also cut off an outer one.
    ~WarningCapture() { base::log::set_warning_sink({}); }
    std::vector<std::string> warnings;
};

// Builds an in-memory point layer with integer fields f0, f1 and so on, and points at (0,0),
// (1,0), (2,0). The features are pushed with an empty attribute list however many fields there
// are, so a case that cares about attribute values sets them itself.
map::Layer point_layer(std::uint32_t id, std::size_t features, std::size_t fields) {
    std::vector<data::Field> list;
    for (std::size_t i = 0; i < fields; ++i)
        list.push_back(data::Field{"f" + std::to_string(i), data::FieldType::Integer, {}});
    data::Dataset ds("layer" + std::to_string(id), geom::GeometryType::Point, list);
    for (std::size_t i = 0; i < features; ++i) {
        ds.push_feature(geom::Geometry::point(static_cast<double>(i), 0.0), {});
    }
    // The dataset is moved into the layer and must not be used after this. The layer name is then
    // set to "L" plus the id, separate from the dataset name "layer" plus the id.
    map::Layer l = map::Layer::from_dataset(id, std::move(ds));
    l.name = "L" + std::to_string(id);
    return l;
}

map::TileLayer tile(std::string url) {
    map::TileLayer t;
    t.name = "t";
    t.url = std::move(url);
    return t;
}

// A project whose first map holds layers 1 to 4.
Project base_project() {
    // Relies on create() giving the project a first map, since maps[0] is filled without a check.
    // With ids 1 to 4 in use, the layer counter is set to 5, so the project is undamaged until a
    // case changes it.
    Project p = Project::create("p");
    for (std::uint32_t id = 1; id <= 4; ++id) p.maps[0].layers.push_back(point_layer(id, 5, 1));
    p.maps[0].next_layer_id = 5;
    return p;
}

// Uses EXPECT and not ASSERT because ASSERT can only stand in a function that returns void. After
// a failed write the test goes on with whatever text was produced, and the failure is already
// recorded.
std::string document(const Project& p) {
    std::string text;
    auto r = p.serialize(text);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return text;
}

// Reads the text through the same parse that applies the repairs. When parsing fails, the error is
// recorded and a default Project comes back, so a caller that indexes into a list should check its
// size with ASSERT first.
Project load(std::string_view text) {
    auto r = Project::parse_text(text, false);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(*r) : Project{};
}

// Works for lists whose elements have a public name member. Ramps offer name() as a method
// instead, which is why the ramp case below gathers its names in its own loop.
std::vector<std::string> names_of(const auto& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

std::vector<std::uint32_t> group_children(const Project& p, std::size_t g) {
    return p.maps[0].groups[g].children;
}

map::LayerGroup group(std::uint32_t id, std::vector<std::uint32_t> children) {
    map::LayerGroup g;
    g.id = id;
    g.name = "G" + std::to_string(id);
    g.children = std::move(children);
    return g;
}

// Makes a valid two-stop ramp from black to white whose stops carry no input value. Only the name
// differs between the ramps of a case, so a changed result can only come from the naming rules.
map::Ramp ramp(std::string name) {
    auto r = map::Ramp::create(name, map::RampKind::Sequential,
                               {map::InputStop{{}, map::Color{0, 0, 0, 255}},
                                map::InputStop{{}, map::Color{255, 255, 255, 255}}});
    EXPECT_TRUE(r);
    return *r;
}

// One row of the damage table. The damage runs on a fresh base project before it is written out,
// and the check sees only the project that was read back. An ASSERT inside a check leaves that
// lambda alone, so the remaining rows still run.
struct DamageCase {
    std::string what;
    std::function<void(Project&)> damage;
    std::function<void(const Project&)> check;
};

}  // namespace sanitize_test_helpers

namespace {
using namespace sanitize_test_helpers;

TEST(ProjectSanitize, TopLevelDocuments) {
    struct Case {
        std::string text;
        std::size_t maps;
        std::size_t active;
    };
    // Both documents have no maps, and the reader has to supply one default map. Index 0 then
    // becomes valid, while 7 is still beyond a list of one and falls back to 0.
    const std::vector<Case> cases = {
        {R"({"name":"p","maps":[],"active_map":0})", 1, 0},
        {R"({"name":"p","maps":[],"active_map":7})", 1, 0},
    };
    for (const auto& c : cases) {
        const Project p = load(c.text);
        // Has to be an ASSERT: the lines below read maps[0], which would be out of bounds for an
        // empty list.
        ASSERT_EQ(p.maps.size(), c.maps) << c.text;
        EXPECT_EQ(p.active_map, c.active) << c.text;
        EXPECT_EQ(p.maps[0].name, "Map");
        EXPECT_EQ(p.maps[0].camera.center, (std::array<double, 2>{0.0, 2'000'000.0}));
    }
    // An active index equal to the number of maps is out of range.
    Project two = Project::create("p");
    two.maps.push_back(map::Map::create("Second"));
    two.active_map = 2;
    EXPECT_EQ(load(document(two)).active_map, 0u);
    // The last valid index of two maps is 1 and must survive, so the range check may not be
    // stricter than "less than the number of maps".
    two.active_map = 1;
    EXPECT_EQ(load(document(two)).active_map, 1u);
}

TEST(ProjectSanitize, DamagedDocuments) {
    const std::vector<DamageCase> cases = {
        {"table ids 0, 5, 5",
         [](Project& p) {
             // The highest id held is 5, so new ids start at 6 despite the stored counter of 2.
             // The table with id 0 takes 6, the first 5 keeps its id, the second 5 takes 7, and
             // the counter ends at 8. The first holder of a repeated id is the one that keeps it.
             p.tables = {{0, data::Dataset("a", geom::GeometryType::None, {})},
                         {5, data::Dataset("b", geom::GeometryType::None, {})},
                         {5, data::Dataset("c", geom::GeometryType::None, {})}};
             p.next_table_id = 2;
         },
         [](const Project& p) {
             ASSERT_EQ(p.tables.size(), 3u);
             EXPECT_EQ(p.tables[0].id, 6u);
             EXPECT_EQ(p.tables[1].id, 5u);
             EXPECT_EQ(p.tables[2].id, 7u);
             EXPECT_EQ(p.next_table_id, 8u);
         }},
        {"table ids 3, 4 under a higher next id",
         [](Project& p) {
             p.tables = {{3, data::Dataset("a", geom::GeometryType::None, {})},
                         {4, data::Dataset("b", geom::GeometryType::None, {})}};
             // A counter above the highest id is left alone: 10 stays 10 and isn't lowered to 5,
             // so ids that were handed out earlier don't come back.
             p.next_table_id = 10;
         },
         [](const Project& p) {
             EXPECT_EQ(p.tables[0].id, 3u);
             EXPECT_EQ(p.tables[1].id, 4u);
             EXPECT_EQ(p.next_table_id, 10u);
         }},
        {"the largest id wraps to 1",
         [](Project& p) {
             // The id after 4294967295 wraps to 0 in 32 bits, and 0 is skipped, so the table
             // without an id gets 1. The counter is worked out from the highest id again and also
             // ends at 1, although that id is now in use. The counter alone therefore doesn't
             // promise a free id; put_table, tested below, steps over taken ones.
             p.tables = {{4294967295u, data::Dataset("a", geom::GeometryType::None, {})},
                         {0, data::Dataset("b", geom::GeometryType::None, {})}};
             p.next_table_id = 0;
         },
         [](const Project& p) {
             EXPECT_EQ(p.tables[1].id, 1u);
             // Past the largest id is 0 again, and 0 is never an id.
             EXPECT_EQ(p.next_table_id, 1u);
         }},
        {"1500 notebooks, 250 layouts",
         [](Project& p) {
             // The lists are cut at their end: of n0 to n1499 the first 1000 stay, and of l0 to
             // l249 the first 200. The names are all different, so the renaming of duplicates
             // can't disturb the check on the last entry.
             for (int i = 0; i < 1500; ++i)
                 p.notebooks.push_back(Notebook{"n" + std::to_string(i), {}});
             for (int i = 0; i < 250; ++i) {
                 p.layouts.push_back(Layout{});
                 p.layouts.back().name = "l" + std::to_string(i);
             }
         },
         [](const Project& p) {
             ASSERT_EQ(p.notebooks.size(), 1000u);
             EXPECT_EQ(p.notebooks.back().name, "n999");
             ASSERT_EQ(p.layouts.size(), 200u);
             EXPECT_EQ(p.layouts.back().name, "l199");
         }},
        {"notebook sizes clamped",
         [](Project& p) {
             // The cell count, the source and the output are each one over their limit (1001,
             // 200,001 and 20,001), so a limit that is off by one shows up. The name is cut from
             // 250 to 200. All the text is ASCII, so the sizes are the same in bytes and in
             // characters.
             Notebook n{std::string(250, 'x'), {}};
             for (int i = 0; i < 1001; ++i) n.cells.push_back(Cell{});
             n.cells[0].source = std::string(200'001, 's');
             n.cells[0].output = std::string(20'001, 'o');
             p.notebooks.push_back(n);
         },
         [](const Project& p) {
             const Notebook& n = p.notebooks[0];
             EXPECT_EQ(n.name.size(), 200u);
             EXPECT_EQ(n.cells.size(), 1000u);
             EXPECT_EQ(n.cells[0].source.size(), 200'000u);
             EXPECT_EQ(n.cells[0].output->size(), 20'000u);
         }},
        {"presentations Tour, tour, Tour; notebooks Plan x3",
         [](Project& p) {
             // Names are compared without regard to case, but a renamed entry keeps its own
             // spelling. "tour" clashes with "Tour" and becomes "tour 2"; the third, "Tour", can't
             // take "Tour 2" because that equals "tour 2" but for case, so it becomes "Tour 3".
             // Notebooks follow the same rule in a list of their own.
             for (const char* name : {"Tour", "tour", "Tour"}) {
                 p.presentations.push_back(Presentation{});
                 p.presentations.back().name = name;
             }
             for (int i = 0; i < 3; ++i) p.notebooks.push_back(Notebook{"Plan", {}});
         },
         [](const Project& p) {
             EXPECT_EQ(names_of(p.presentations),
                       (std::vector<std::string>{"Tour", "tour 2", "Tour 3"}));
             EXPECT_EQ(names_of(p.notebooks),
                       (std::vector<std::string>{"Plan", "Plan 2", "Plan 3"}));
         }},
        {"a renamed entry skips a name already taken",
         [](Project& p) {
             // The third entry clashes with "A", then "a 2" clashes with the existing "A 2", so
             // the number goes on to 3. The entry that already held the numbered name isn't
             // touched.
             for (const char* name : {"A", "A 2", "a"}) p.notebooks.push_back(Notebook{name, {}});
         },
         [](const Project& p) {
             EXPECT_EQ(names_of(p.notebooks), (std::vector<std::string>{"A", "A 2", "a 3"}));
         }},
        {"custom ramps named like a preset",
         [](Project& p) {
             // A clash with a preset name, in either case, first adds " (custom)". Both results
             // then differ only in case, so the second also gets " 2". "Mine" matches no preset
             // and goes straight to the plain numbering.
             p.ramps = {ramp("Viridis"), ramp("viridis"), ramp("Mine"), ramp("Mine")};
         },
         [](const Project& p) {
             std::vector<std::string> names;
             for (const auto& r : p.ramps) names.push_back(r.name());
             EXPECT_EQ(names, (std::vector<std::string>{"Viridis (custom)", "viridis (custom) 2",
                                                        "Mine", "Mine 2"}));
             // Renaming must not lose the content of the ramp: the second one was renamed twice
             // over and still has its two stops.
             EXPECT_EQ(p.ramps[1].stops().size(), 2u);
         }},
        {"unusable trained models dropped",
         [](Project& p) {
             // The smallest model that is accepted: one band with one mean and one std, a dense
             // layer from 1 to 2 with 1 x 2 = 2 weights, and two class names for the two outputs.
             // Each bad model below is a copy with a single change.
             DlModel good;
             good.name = "good";
             good.model.bands = {0};
             good.model.mean = {0.0f};
             good.model.std = {1.0f};
             good.model.layers = {Dense{1, 2, {1.0f, -1.0f}, {0.0f, 0.0f}}};
             good.model.classes = {"a", "b"};
             DlModel zero_std = good;
             zero_std.name = "zero std";
             zero_std.model.std = {0.0f};
             DlModel misfit = good;
             misfit.name = "misfit";
             // One weight where the 1 by 2 layer needs two. The sizes in the layer and the length
             // of its weight list have to agree for the model to be kept.
             misfit.model.layers[0].w = {1.0f};
             DlModel one_class = good;
             one_class.name = "one class";
             one_class.model.classes = {"a"};
             // The two good models sit between the bad ones, so the check shows that dropping an
             // entry keeps the order of the others. They share a name, and the second becomes
             // "good 2".
             p.dl_models = {zero_std, good, misfit, one_class, good};
         },
         [](const Project& p) {
             EXPECT_EQ(names_of(p.dl_models), (std::vector<std::string>{"good", "good 2"}));
         }},
        {"layer groups",
         [](Project& p) {
             map::LayerGroup clash = group(2, {1});  // shares layer 2's id
             // Layer 9 doesn't exist and is removed from the children, leaving 1 and 2. Layer 1
             // stays here even though the group before also listed it, because that group is
             // dropped and its claim goes with it.
             map::LayerGroup first = group(10, {1, 2, 9});
             first.transparency = 250.0f;
             // A scale limit of 0 is read as no limit, so it becomes an empty optional, while 5000
             // on the other side stays as written.
             first.min_scale = 0.0;
             first.max_scale = 5000.0;
             // Layer 2 already belongs to the group before, so only 3 is left: a layer is in one
             // group at most and the earlier group wins. Transparency is held between 0 and 100,
             // which turns -3 into 0 here and 250 into 100 above.
             map::LayerGroup second = group(11, {2, 3});
             second.transparency = -3.0f;
             // Repeats id 10, so the whole group is dropped and not given a new id, unlike tables.
             // The next one, with id 0, goes the same way.
             map::LayerGroup again = group(10, {4});
             map::LayerGroup zero = group(0, {4});
             p.maps[0].groups = {clash, first, second, again, zero};
         },
         [](const Project& p) {
             const auto& groups = p.maps[0].groups;
             ASSERT_EQ(groups.size(), 2u);
             EXPECT_EQ(groups[0].id, 10u);
             EXPECT_EQ(group_children(p, 0), (std::vector<std::uint32_t>{1, 2}));
             EXPECT_EQ(groups[0].transparency, 100.0f);
             EXPECT_FALSE(groups[0].min_scale.has_value());
             EXPECT_EQ(groups[0].max_scale, 5000.0);
             EXPECT_EQ(group_children(p, 1), (std::vector<std::uint32_t>{3}));
             EXPECT_EQ(groups[1].transparency, 0.0f);
         }},
        {"service groups",
         [](Project& p) {
             map::ServiceGroup long_url{20,       "S",  "https://x/" + std::string(8193 - 10, 'a'),
                                        "ogcapi", true, {{1, "c", "u"}}};
             // Of the children 2, 2 and 77, the repeated 2 and the unknown layer 77 are removed,
             // which leaves one. The name is cut from 300 to 200 characters.
             map::ServiceGroup kept{21,          std::string(300, 'n'),
                                    "https://x", "ogcapi",
                                    true,        {{2, "c", "u"}, {2, "c", "u"}, {77, "c", "u"}}};
             map::ServiceGroup zero{0, "Z", "https://x", "ogcapi", true, {{3, "c", "u"}}};
             p.maps[0].service_groups = {long_url, kept, zero};
             // Layers 1 and 2 are also claimed by service groups. Service groups are settled
             // before plain groups, so this group loses layer 2 to the kept one but holds on to
             // layer 1.
             p.maps[0].groups = {group(30, {1, 2})};
         },
         [](const Project& p) {
             const auto& services = p.maps[0].service_groups;
             ASSERT_EQ(services.size(), 1u);
             EXPECT_EQ(services[0].id, 21u);
             EXPECT_EQ(services[0].name.size(), 200u);
             ASSERT_EQ(services[0].children.size(), 1u);
             EXPECT_EQ(services[0].children[0].layer, 2u);
             // The dropped service group claimed nothing; layer 2 belongs to the kept one.
             EXPECT_EQ(group_children(p, 0), (std::vector<std::uint32_t>{1}));
         }},
        {"a service group url of exactly 8192 bytes stays",
         [](Project& p) {
             // The other side of the limit: 10 + 8182 = 8192 bytes is still accepted. The group
             // has no children either, so an empty list is no reason to drop it.
             p.maps[0].service_groups = {
                 {20, "S", "https://x/" + std::string(8192 - 10, 'a'), "ogcapi", true, {}}};
         },
         [](const Project& p) { EXPECT_EQ(p.maps[0].service_groups.size(), 1u); }},
        {"group members gathered in drawing order",
         [](Project& p) {
             // Layers 1 and 4 start three places apart, with 2 and 3 between them. After loading,
             // the members of a group must be neighbours in the layer list.
             p.maps[0].groups = {group(10, {1, 4})};
         },
         [](const Project& p) {
             const auto& layers = p.maps[0].layers;
             std::size_t a = 0;
             std::size_t b = 0;
             for (std::size_t i = 0; i < layers.size(); ++i) {
                 if (layers[i].id == 1) a = i;
                 if (layers[i].id == 4) b = i;
             }
             // Accepts either order, so the test doesn't fix which member moves. If neither layer
             // were found, both positions would stay 0 and the distance of 0 would fail the check.
             EXPECT_EQ(a > b ? a - b : b - a, 1u);
         }},
        {"33 tile layers",
         [](Project& p) {
             // The limit is 32. The number in each address shows which ones stay: t0 to t31 are
             // kept and t32 is cut.
             for (int i = 0; i < 33; ++i)
                 p.maps[0].tiles.push_back(
                     tile("https://t" + std::to_string(i) + "/{z}/{x}/{y}.png"));
         },
         [](const Project& p) {
             ASSERT_EQ(p.maps[0].tiles.size(), 32u);
             EXPECT_EQ(p.maps[0].tiles.back().url, "https://t31/{z}/{x}/{y}.png");
         }},
        {"selection past the features",
         [](Project& p) {
             // Selection entries are positions in the feature list, and with five features 0 to 4
             // are valid. 10 and 5 are removed, 5 being the first position past the end. The
             // others keep the order in which they were selected.
             p.maps[0].layers[0].selection = {3, 10, 0, 5};
         },
         [](const Project& p) {
             EXPECT_EQ(p.maps[0].layers[0].selection, (std::vector<std::uint64_t>{3, 0}));
         }},
        {"attribute rows fitted to the fields",
         [](Project& p) {
             // The layer is rebuilt with two features and four fields. A row of two values is
             // filled up with nulls to four, and a row of six is cut to four, so each row can be
             // indexed by field position.
             p.maps[0].layers[0] = point_layer(1, 2, 4);
             auto& features = p.maps[0].layers[0].dataset.features_mut();
             features[0].attrs = {data::Value::integer(1), data::Value::integer(2)};
             features[1].attrs.resize(6, data::Value::integer(7));
         },
         [](const Project& p) {
             const auto& features = p.maps[0].layers[0].dataset.features();
             EXPECT_EQ(features[0].attrs,
                       (std::vector<data::Value>{data::Value::integer(1), data::Value::integer(2),
                                                 data::Value::null(), data::Value::null()}));
             EXPECT_EQ(features[1].attrs.size(), 4u);
         }},
        {"every layer counts as changed", [](Project&) {},
         [](const Project& p) {
             // Nothing is damaged here: the revision of 1 is set by loading itself, not by a
             // repair.
             for (const auto& l : p.maps[0].layers) EXPECT_EQ(l.revision, 1u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from its own base project, so damage never carries over to the next one.
        // The trace above puts the case name into failures reported from inside the check lambdas.
        Project p = base_project();
        c.damage(p);
        const Project loaded = load(document(p));
        c.check(loaded);
    }
}

// Camera values go through the document as written, one row each.
TEST(ProjectSanitize, CameraBounds) {
    struct Row {
        const char* camera;
        std::array<double, 2> center;
        double res;
        double bearing;
        double pitch;
    };
    // Bearings are brought into the range above -180 up to and including 180: 540 - 360 = 180,
    // -190 + 360 = 170, and -180 itself becomes 180. Pitch stops at 85, and a tiny 1e-7 becomes 0.
    // The resolution stays within 0.15 to 160,000. The centre's y stops at the Web Mercator
    // half-width of about 20,037,508 metres, and its x at one and a half times that.
    const std::vector<Row> rows = {
        {R"({"center":[1.0,2.0],"res":3.0,"bearing":540.0,"pitch":0.0})",
         {1.0, 2.0},
         3.0,
         180.0,
         0.0},
        {R"({"center":[1.0,2.0],"res":3.0,"bearing":-190.0,"pitch":0.0})",
         {1.0, 2.0},
         3.0,
         170.0,
         0.0},
        {R"({"center":[1.0,2.0],"res":3.0,"bearing":-180.0,"pitch":0.0})",
         {1.0, 2.0},
         3.0,
         180.0,
         0.0},
        {R"({"center":[1.0,2.0],"res":3.0,"bearing":0.0,"pitch":90.0})",
         {1.0, 2.0},
         3.0,
         0.0,
         85.0},
        {R"({"center":[1.0,2.0],"res":3.0,"bearing":0.0,"pitch":1e-7})", {1.0, 2.0}, 3.0, 0.0, 0.0},
        {R"({"center":[1.0,2.0],"res":0.01,"bearing":0.0,"pitch":0.0})",
         {1.0, 2.0},
         0.15,
         0.0,
         0.0},
        {R"({"center":[1.0,2.0],"res":1e9,"bearing":0.0,"pitch":0.0})",
         {1.0, 2.0},
         160'000.0,
         0.0,
         0.0},
        {R"({"center":[4e7,-3e7],"res":3.0,"bearing":0.0,"pitch":0.0})",
         {30'056'262.514183864, -20'037'508.342789244},
         3.0,
         0.0,
         0.0},
    };
    for (const auto& row : rows) {
        // The camera is pasted into the document text, so the reader gets precisely these numbers
        // without passing through serialize().
        const std::string text =
            R"({"name":"p","maps":[{"name":"m","layers":[],"basemap":"Paper","camera":)" +
            std::string(row.camera) + R"(}],"active_map":0})";
        const map::Camera c = load(text).maps.at(0).camera;
        // These are exact comparisons of doubles: values within the limits must come through
        // unrounded, and clamped ones must equal the limit itself.
        EXPECT_EQ(c.center, row.center) << row.camera;
        EXPECT_EQ(c.res, row.res) << row.camera;
        EXPECT_EQ(c.bearing, row.bearing) << row.camera;
        EXPECT_EQ(c.pitch, row.pitch) << row.camera;
    }
}

TEST(ProjectSanitize, UnusableProjectionFallsBackToWebMercatorWithOneWarning) {
    Project p = base_project();
    p.maps[0].name = "World";
    p.maps[0].projection = map::MapProjection::custom("+proj=nonsense_projection");
    // Valid numbers that differ from the defaults, so the check below can tell a reset camera from
    // a kept one. They were coordinates of the projection that is given up, and mean a different
    // place in Web Mercator.
    p.maps[0].camera.center = {5.0, 6.0};
    p.maps[0].camera.res = 12.0;
    const std::string text = document(p);
    // Created after the document is written, so only warnings from loading are counted.
    WarningCapture capture;
    const Project loaded = load(text);
    const map::Map& m = loaded.maps[0];
    EXPECT_TRUE(m.projection.is_web_mercator());
    EXPECT_EQ(m.camera.center, (std::array<double, 2>{0.0, 2'000'000.0}));
    EXPECT_EQ(m.camera.res, 30'000.0);
    // One warning in all for the projection and the camera reset together. The wording between the
    // map name and the fallback isn't checked, so the reason given there can change freely.
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_TRUE(capture.warnings[0].starts_with("World: ")) << capture.warnings[0];
    EXPECT_TRUE(capture.warnings[0].ends_with("; using Web Mercator")) << capture.warnings[0];
}

TEST(ProjectSanitize, UnusableSourcesAndTilesWarnButLoad) {
    Project p = base_project();
    p.maps[0].name = "M";
    map::SourceLayer missing;
    missing.path = "/nonexistent/folder/roads.fgb";
    map::Layer read_in_place = map::Layer::from_source(missing, 9);
    read_in_place.name = "Roads";
    map::SourceLayer on_s3;
    // The scheme is in capitals on purpose: the path must still be recognised as an S3 source, or
    // it would be opened like the missing file above and add a third warning.
    on_s3.path = "S3://bucket/key.fgb";
    map::Layer s3_layer = map::Layer::from_source(on_s3, 10);
    s3_layer.name = "Bucket";
    p.maps[0].layers.push_back(read_in_place);
    p.maps[0].layers.push_back(s3_layer);
    p.maps[0].tiles.push_back(tile("ftp://not-a-tile-address"));
    const std::string text = document(p);
    WarningCapture capture;
    const Project loaded = load(text);
    const map::Map& m = loaded.maps[0];
    EXPECT_TRUE(m.tiles.empty());
    // Four base layers plus the two added here: a source that can't be opened keeps its layer,
    // whereas the unusable tile address is removed from its list.
    ASSERT_EQ(m.layers.size(), 6u);
    // S3 sources wait for the connection matching: no warning for them.
    ASSERT_EQ(capture.warnings.size(), 2u) << testing::PrintToString(capture.warnings);
    // The order matters to this test: the warning about the tile, under the map's name, comes
    // before the one about the source, under the layer's name.
    EXPECT_TRUE(capture.warnings[0].starts_with("M: ")) << capture.warnings[0];
    EXPECT_TRUE(capture.warnings[1].starts_with("Roads: ")) << capture.warnings[1];
    EXPECT_TRUE(m.layers[4].dataset.features_from_source);
    EXPECT_TRUE(m.layers[5].dataset.features_from_source);
    // The source stays attached to the layer but has no open handle yet.
    EXPECT_FALSE(m.layers[5].source->handle);
}

TEST(ProjectTables, PutTableReplacesByExactNameOrTakesAFreshId) {
    Project p = Project::create("p");
    p.tables = {{3, data::Dataset("a", geom::GeometryType::None, {})},
                {7, data::Dataset("b", geom::GeometryType::None, {})},
                {9, data::Dataset("a", geom::GeometryType::None, {})}};
    p.next_table_id = 5;
    // Both tables named "a", ids 3 and 9, give way to the new one, which takes over id 3 from the
    // first and goes to the end of the list. That leaves "b" in front. The id passed in, 0, is not
    // used, and as no new id was needed the counter stays at 5.
    EXPECT_EQ(p.put_table({0, data::Dataset("a", geom::GeometryType::Point, {})}), 3u);
    ASSERT_EQ(p.tables.size(), 2u);
    EXPECT_EQ(p.tables[0].name(), "b");
    EXPECT_EQ(p.tables[1].dataset.geometry_type, geom::GeometryType::Point);
    EXPECT_EQ(p.next_table_id, 5u);
    // "A" differs from "a" by a byte: a new table, past every id held.
    EXPECT_EQ(p.put_table({0, data::Dataset("A", geom::GeometryType::None, {})}), 8u);
    EXPECT_EQ(p.next_table_id, 9u);
    EXPECT_EQ(p.tables.back().id, 8u);
    // Taken ids are skipped when the counter is ahead of them.
    p.tables.push_back({9, data::Dataset("nine", geom::GeometryType::None, {})});
    // The counter stands at 9, which the table just added by hand holds. The search moves on to
    // 10, and the counter ends one past the id given out.
    EXPECT_EQ(p.put_table({0, data::Dataset("B", geom::GeometryType::None, {})}), 10u);
    EXPECT_EQ(p.next_table_id, 11u);
}

TEST(ProjectTables, ActiveMapOrDefault) {
    Project empty;
    empty.maps.clear();
    empty.active_map = 3;
    // The call repairs the project as well as answering: with no maps it adds a default one and
    // sets the active index from 3 to 0.
    EXPECT_EQ(empty.active_map_or_default().name, "Map");
    EXPECT_EQ(empty.maps.size(), 1u);
    EXPECT_EQ(empty.active_map, 0u);
    Project two = Project::create("p");
    two.maps.push_back(map::Map::create("B"));
    two.active_map = 1;
    EXPECT_EQ(two.active_map_or_default().name, "B");
    // Beyond a list that isn't empty, the first map is returned, here the one that create() made,
    // named "Map".
    two.active_map = 2;
    EXPECT_EQ(two.active_map_or_default().name, "Map");
}

}  // namespace
}  // namespace orvella::engine

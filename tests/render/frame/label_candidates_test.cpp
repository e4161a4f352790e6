/*
 * Checks the texts that drawing a vector layer hands to the frame: label candidates with their
 * place, size, halo and rank, and the fixed texts of a graphics layer. A typical test builds a
 * small layer in memory, sets options on it or on the frame's inputs, calls draw() and reads the
 * lists the draw has filled. Options must be set before the draw, since the lists are made during
 * it. In the 200 x 100 frames map point (0, 0) falls on pixel (100, 50), one map unit is one
 * pixel, and y is turned round, so expected places can be worked out by hand.
 */
#include "render/frame/label_candidates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "map/camera.hpp"
#include "map/layer.hpp"
#include "render/frame/vector_test_support.hpp"
#include "render/labels/ordering.hpp"
#include "render/text/measure.hpp"

namespace orvella::render {
namespace label_candidates_test {

namespace vts = vector_test_support;
using map::LabelPlacement;

data::Field text_field(const char* name) {
    return data::Field{name, data::FieldType::Text, std::nullopt};
}

// A point layer with one "name" field, a 10-point marker and labels on.
map::Layer labelled_points(std::vector<vts::FeatureSpec> features) {
    // The layer's id, 7, is the middle number of the payloads expected in the tests below.
    map::Layer layer =
        vts::layer_of(7, geom::GeometryType::Point, {text_field("name")}, std::move(features));
    layer.renderer = map::Renderer(map::Renderer::Single{
        vts::symbol_of(map::Color::rgb(200, 0, 0), map::Color::rgb(0, 0, 0), 1, 10)});
    layer.labels.enabled = true;
    // Starts from a fresh class, so whatever a test does not set has the class's own default.
    layer.labels.default_class = map::LabelClass{};
    layer.labels.default_class.field = "name";
    layer.labels.default_class.size = 12;
    return layer;
}

// A null pointer becomes a null attribute, which is not the same as an empty text: a class that
// reads it gives no label.
vts::FeatureSpec named_point(double x, double y, const char* name) {
    return {geom::Geometry::point(x, y), {name ? data::Value::text(name) : data::Value::null()}};
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper. The
// calling test carries on to its own checks.
void draw(map::Layer& layer, vts::TestFrame& f) {
    f.in.frame = nullptr;  // texts only
    ASSERT_TRUE(draw_vector_layer(layer, f.in).has_value());
}

// The item's x and y are the middle of the text. A side placement moves it by half the text, a gap
// of 2 and half the 10-point marker, so Above is 7.5 + 2 + 5 = 14.5 up, while Auto uses its own
// rule and comes to 14. Center adds neither gap nor marker.
TEST(LabelCandidates, PointAnchorFollowsPlacementAndMarker) {
    const float w = text::max_line_width("Alpha", 12, TextStyle{});
    const struct {
        LabelPlacement placement;
        float dx, dy;
    } cases[] = {
        {LabelPlacement::Auto, 0, -(0.6f * 15 + 5)},  // 14 above the point
        {LabelPlacement::Right, w / 2 + 2 + 5, 0},
        {LabelPlacement::Left, -(w / 2 + 2 + 5), 0},
        {LabelPlacement::Above, 0, -(7.5f + 2 + 5)},
        {LabelPlacement::BelowLeft, -(w / 2 + 2 + 5), 7.5f + 2 + 5},
        {LabelPlacement::Center, 0, 0},
        {LabelPlacement::Curved, 0, -14},  // a point takes the automatic place
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.placement));
        vts::TestFrame f(200, 100);
        map::Layer layer = labelled_points({named_point(0, 0, "Alpha")});
        layer.labels.default_class.placement = c.placement;
        draw(layer, f);
        ASSERT_EQ(f.candidates.size(), 1u);
        const TextItem& item = f.candidates[0].item;
        EXPECT_NEAR(item.x, 100 + c.dx, 1e-3);
        EXPECT_NEAR(item.y, 50 + c.dy, 1e-3);
        EXPECT_EQ(item.text, "Alpha");
        EXPECT_FLOAT_EQ(item.size, 12);
        // A label at a point is one upright text, so it has neither an angle nor separate runs.
        EXPECT_FALSE(item.rotation.has_value());
        EXPECT_TRUE(item.runs.empty());
    }
    // The expected offsets use the free function's width, so it has to agree with the width the
    // item measures for itself.
    EXPECT_NEAR(w, TextItem::max_line_width([] {
                    TextItem t;
                    t.text = "Alpha";
                    t.size = 12;
                    return t;
                }()),
                1e-3);
}

// The payload holds the feature, the layer's id and the class index. Both classes label both
// features, which makes four candidates.
TEST(LabelCandidates, ClassesGivePrioritiesAndPayloads) {
    vts::TestFrame f(200, 100);
    f.in.layer_count = 3;
    f.in.layer_index = 1;
    map::Layer layer = labelled_points({named_point(0, 0, "A"), named_point(20, 0, "B")});
    map::LabelClass second = layer.labels.default_class;
    second.name = "Second";
    // The default class has index 0, so the first entry of classes is index 1 in the payloads.
    layer.labels.classes.push_back(second);
    draw(layer, f);
    ASSERT_EQ(f.candidates.size(), 4u);
    // Feature by feature, class by class.
    const LabelPayload expected[] = {{0, 7, 0}, {0, 7, 1}, {1, 7, 0}, {1, 7, 1}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.candidates[i].payload, expected[i]);
        // The layer's part of the rank is 2e12 here and each class step takes off 1e9. Class 1
        // gets 1.999e12, below class 0 of either feature, so class order counts for more than
        // feature order.
        EXPECT_DOUBLE_EQ(f.candidates[i].priority,
                         2e12 - static_cast<double>(expected[i].class_index) * 1e9);
    }
}

// Size adds a small amount to the layer's rank, 20 for the 40 x 10 box and 4 for the 4 x 4 box.
// That is tiny beside the 1e9 between classes, so here it decides between features of one class.
TEST(LabelCandidates, LargerPolygonsOutrankSmallerOnes) {
    vts::TestFrame f(200, 100);
    map::Layer layer = vts::layer_of(3, geom::GeometryType::Polygon, {text_field("name")},
                                     {{vts::box_of(-20, -5, 20, 5), {data::Value::text("big")}},
                                      {vts::box_of(30, 0, 34, 4), {data::Value::text("small")}}});
    layer.labels.enabled = true;
    layer.labels.default_class.field = "name";
    layer.labels.default_class.placement = LabelPlacement::Above;
    draw(layer, f);
    ASSERT_EQ(f.candidates.size(), 2u);
    // Near 1e12 neighbouring doubles lie about 0.0001 apart, so a tolerance of 1e-3 still has
    // meaning.
    EXPECT_NEAR(f.candidates[0].priority, 1e12 + 20, 1e-3);  // √(40 × 10)
    EXPECT_NEAR(f.candidates[1].priority, 1e12 + 4, 1e-3);
    // Polygons take no marker room: above is H/2 + 2.
    const float h = text::block_height("big", layer.labels.default_class.size);
    const geom::Coord p = *vts::box_of(-20, -5, 20, 5).label_point();
    EXPECT_NEAR(f.candidates[0].item.y, 50 - p.y - (h / 2 + 2), 1e-3);
}

// draw() also asserts that the layer itself succeeds. A missing field or a condition that does not
// parse thus silences the class without failing the layer.
TEST(LabelCandidates, ClassesThatCannotLabelYieldNothing) {
    const struct {
        const char* field;
        std::optional<std::string> where;
        std::size_t count;
    } cases[] = {
        {"name", std::nullopt, 3},
        {"NAME", std::string("  "), 3},  // blank where: everything; field case ignored
        {"missing", std::nullopt, 0},
        {"name", std::string("name = "), 0},  // does not parse
        {"name", std::string("name = 'b'"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        vts::TestFrame f(200, 100);
        map::Layer layer = labelled_points(
            {named_point(0, 0, "a"), named_point(10, 0, "b"), named_point(20, 0, "c")});
        layer.labels.default_class.field = c.field;
        layer.labels.default_class.where = c.where;
        draw(layer, f);
        EXPECT_EQ(f.candidates.size(), c.count);
    }
}

// The classes are judged one by one for the same feature. The null name drops class 0, and the
// second class still labels the feature and keeps its index 1 instead of moving up.
TEST(LabelCandidates, NullValueSkipsOnlyThatClass) {
    vts::TestFrame f(200, 100);
    map::Layer layer = vts::layer_of(
        2, geom::GeometryType::Point, {text_field("name"), text_field("alt")},
        {{geom::Geometry::point(0, 0), {data::Value::null(), data::Value::text("other")}}});
    layer.labels.enabled = true;
    layer.labels.default_class.field = "name";
    map::LabelClass alt = layer.labels.default_class;
    alt.name = "Alt";
    alt.field = "alt";
    layer.labels.classes.push_back(alt);
    draw(layer, f);
    ASSERT_EQ(f.candidates.size(), 1u);
    EXPECT_EQ(f.candidates[0].item.text, "other");
    EXPECT_EQ(f.candidates[0].payload.class_index, 1);
}

TEST(LabelCandidates, ScaleAndDistanceRangesAndSwitches) {
    // Every case gets a new frame and layer, and the change is made just before the draw, so no
    // setting carries over into the next count.
    const auto count = [](auto&& tweak) {
        vts::TestFrame f(200, 100);
        map::Layer layer = labelled_points({named_point(0, 0, "a")});
        tweak(layer, f);
        draw(layer, f);
        return f.candidates.size();
    };
    EXPECT_EQ(count([](map::Layer&, vts::TestFrame&) {}), 1u);
    // min_scale is the largest scale number at which the class still shows, with the limit itself
    // included: 1000 gives a label and 999 does not. max_scale bounds the other side, so 1001
    // hides the label again.
    EXPECT_EQ(count([](map::Layer& l, vts::TestFrame&) { l.labels.default_class.min_scale = 999; }),
              0u);
    EXPECT_EQ(
        count([](map::Layer& l, vts::TestFrame&) { l.labels.default_class.min_scale = 1000; }), 1u);
    EXPECT_EQ(
        count([](map::Layer& l, vts::TestFrame&) { l.labels.default_class.max_scale = 1001; }), 0u);
    // At a viewing distance of 60, a farthest of 50 hides the label, while a closest of 50 lets it
    // through.
    EXPECT_EQ(count([](map::Layer& l, vts::TestFrame& f) {
                  l.labels.default_class.farthest = 50;
                  f.in.viewing_distance = 60;
              }),
              0u);
    EXPECT_EQ(count([](map::Layer& l, vts::TestFrame& f) {
                  l.labels.default_class.closest = 50;
                  f.in.viewing_distance = 60;
              }),
              1u);
    // Three switches, each enough alone: one on the class, one on the layer, and one on the frame
    // that leaves the layer as it is.
    EXPECT_EQ(count([](map::Layer& l, vts::TestFrame&) { l.labels.default_class.visible = false; }),
              0u);
    EXPECT_EQ(count([](map::Layer& l, vts::TestFrame&) { l.labels.enabled = false; }), 0u);
    EXPECT_EQ(count([](map::Layer&, vts::TestFrame& f) { f.in.labels_paused = true; }), 0u);
}

// Two features and two classes could give four candidates. With stored placements present, only a
// payload found in the set is let through, here feature 1 with class 1.
TEST(LabelCandidates, StoredPlacementsKeepOnlyPlacedClasses) {
    vts::TestFrame f(200, 100);
    map::Layer layer = labelled_points({named_point(0, 0, "a"), named_point(10, 0, "b")});
    map::LabelClass second = layer.labels.default_class;
    second.name = "Second";
    layer.labels.classes.push_back(second);
    const std::set<LabelPayload> stored{{1, 7, 1}};
    // The inputs hold a pointer to the set, so it has to outlive the draw.
    f.in.stored_placements = &stored;
    draw(layer, f);
    ASSERT_EQ(f.candidates.size(), 1u);
    EXPECT_EQ(f.candidates[0].payload, (LabelPayload{1, 7, 1}));
}

TEST(LabelCandidates, ReferenceScaleScalesSizeAndOffset) {
    // The factor is the reference scale over the frame's scale, kept between 0.01 and 32. 10000 /
    // 5000 gives 2, while 10000 / 1e7 = 0.001 is raised to 0.01 and 10000 / 1 is cut to 32. The
    // automatic offset of 14 grows with the text, so at factor 2 the label sits 28 above the
    // point.
    const struct {
        double scale;
        double k;
    } cases[] = {{5000, 2}, {10000, 1}, {1e7, 0.01}, {1, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        vts::TestFrame f(200, 100);
        f.in.scale = c.scale;
        map::Layer layer = labelled_points({named_point(0, 0, "a")});
        layer.reference_scale = 10000;
        draw(layer, f);
        ASSERT_EQ(f.candidates.size(), 1u);
        EXPECT_NEAR(f.candidates[0].item.size, 12 * c.k, 1e-4);
        EXPECT_NEAR(f.candidates[0].item.y, 50 - 14 * c.k, 1e-3);
    }
    // Without a reference scale, or with a frame scale of 0 or NaN, the factor is 1, so no
    // division by zero reaches the text size.
    EXPECT_DOUBLE_EQ(reference_scale_factor(std::nullopt, 5000), 1);
    EXPECT_DOUBLE_EQ(reference_scale_factor(10000.0, 0), 1);
    EXPECT_DOUBLE_EQ(reference_scale_factor(10000.0, std::nan("")), 1);
}

TEST(LabelCandidates, HaloColourFollowsTextLuminance) {
    // Dark text gets a light halo and light text a dark one, and the two halos differ in alpha as
    // well, 225 against 210.
    EXPECT_EQ(label_halo_color(map::Color::rgb(0, 0, 0)), map::Color::rgba(255, 255, 255, 225));
    EXPECT_EQ(label_halo_color(map::Color::rgb(255, 255, 255)), map::Color::rgba(20, 22, 26, 210));
    // 0.299 × 200 + 0.587 × 120 + 0.114 × 10 = 131.38: still dark.
    EXPECT_EQ(label_halo_color(map::Color::rgb(200, 120, 10)),
              map::Color::rgba(255, 255, 255, 225));
    // The same rule through a whole draw: the three weights add up to 1, so grey 250 has luminance
    // 250 and gets the dark halo.
    vts::TestFrame f(200, 100);
    map::Layer layer = labelled_points({named_point(0, 0, "a")});
    layer.labels.default_class.color = map::Color::rgb(250, 250, 250);
    layer.labels.default_class.bold = true;
    draw(layer, f);
    ASSERT_EQ(f.candidates.size(), 1u);
    EXPECT_TRUE(f.candidates[0].item.halo);
    EXPECT_TRUE(f.candidates[0].item.bold);
    EXPECT_EQ(f.candidates[0].item.halo_color, map::Color::rgba(20, 22, 26, 210));
    EXPECT_EQ(f.candidates[0].item.icon_kind, TextItem::IconKind::None);
}

// ---- lines ----

map::Layer labelled_lines(std::vector<geom::Geometry> lines, const char* text,
                          LabelPlacement placement) {
    // The lines are taken by value and moved into the features, and every line carries the same
    // text.
    std::vector<vts::FeatureSpec> inputs;
    for (auto& g : lines) inputs.push_back({std::move(g), {data::Value::text(text)}});
    map::Layer layer =
        vts::layer_of(4, geom::GeometryType::Polyline, {text_field("name")}, std::move(inputs));
    layer.labels.enabled = true;
    layer.labels.default_class.field = "name";
    layer.labels.default_class.size = 10;
    layer.labels.default_class.placement = placement;
    return layer;
}

TEST(LabelCandidates, ParallelLabelLiesAlongTheLineAndReads) {
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        vts::TestFrame f(200, 100);
        std::vector<geom::Coord> pts{{-80, -10}, {80, 10}};
        // Drawn from right to left, the line must give the same angle as before, about -0.124
        // radians, and not one turned by half a circle; otherwise the text would stand on its
        // head.
        if (reversed) std::swap(pts[0], pts[1]);
        map::Layer layer = labelled_lines({vts::line_of(pts)}, "Main", LabelPlacement::Parallel);
        draw(layer, f);
        ASSERT_EQ(f.candidates.size(), 1u);
        const TextItem& item = f.candidates[0].item;
        ASSERT_TRUE(item.rotation.has_value());
        // Map y up, screen y down: the line climbs to the right on screen.
        EXPECT_NEAR(*item.rotation, std::atan2(-20.0, 160.0), 1e-3);
        EXPECT_NEAR(item.x, 100, 0.05);
        EXPECT_NEAR(item.y, 50, 0.05);
        EXPECT_TRUE(item.runs.empty());
    }
}

TEST(LabelCandidates, CurvedLabelGetsOneRunPerClusterUpTo200) {
    // A curved label is split into one run per cluster up to 200 of them. With 201 it falls back
    // to a single text turned along the line.
    const struct {
        std::size_t clusters;
        bool curved;
    } cases[] = {{5, true}, {200, true}, {201, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clusters);
        vts::TestFrame f(2000, 100);
        // One ASCII letter is one cluster, so the length of the string is the number of runs. The
        // line is 1,980 pixels long, to give the longest text room.
        const std::string text(c.clusters, 'l');
        map::Layer layer = labelled_lines({vts::line_of({{-990, 0}, {990, 0}})}, text.c_str(),
                                          LabelPlacement::Curved);
        draw(layer, f);
        ASSERT_EQ(f.candidates.size(), 1u);
        const TextItem& item = f.candidates[0].item;
        if (c.curved) {
            ASSERT_EQ(item.runs.size(), c.clusters);
            EXPECT_FALSE(item.rotation.has_value());
            EXPECT_EQ(item.runs.front().text, "l");
            // Run offsets are measured from the label's anchor in the middle of the line, so the
            // first run lies to its left and the last to its right.
            EXPECT_LT(item.runs.front().dx, 0);
            EXPECT_GT(item.runs.back().dx, 0);
        } else {
            EXPECT_TRUE(item.runs.empty());
            ASSERT_TRUE(item.rotation.has_value());
            EXPECT_NEAR(*item.rotation, 0, 1e-4);
        }
        EXPECT_NEAR(item.x, 1000, 0.5);
        EXPECT_NEAR(item.y, 50, 1e-3);
    }
}

TEST(LabelCandidates, LineWithLabelPointOutsideIsLabelledAlongItOnly) {
    for (const LabelPlacement placement : {LabelPlacement::Parallel, LabelPlacement::Auto}) {
        vts::TestFrame f(200, 100);
        // The middle vertex, where the label point falls, lies far right.
        map::Layer layer =
            labelled_lines({vts::line_of({{-90, 0}, {400, 0}, {900, 0}})}, "Main", placement);
        draw(layer, f);
        // The label point at x = 400 falls on pixel 500, outside the 200-pixel frame, so the
        // automatic place gives no candidate. Parallel works from the visible part of the line
        // instead and still finds a place.
        if (placement == LabelPlacement::Auto) {
            EXPECT_TRUE(f.candidates.empty());
            continue;
        }
        ASSERT_EQ(f.candidates.size(), 1u);
        // Set along the piece inside the frame: x from 10 to 200.
        EXPECT_NEAR(f.candidates[0].item.x, 105, 0.05);
        EXPECT_NEAR(f.candidates[0].item.y, 50, 1e-3);
    }
}

TEST(LabelCandidates, ScreenPathKeepsTheLongestPieceInTheFrame) {
    vts::TestFrame f(200, 100);
    const geom::Extent visible = f.in.cull_extent;
    // Leaves the frame at the top and comes back lower for a longer run.
    const std::vector<geom::Line> parts{
        {{-300, 400}, {-300, 500}},  // out of view: passed over
        {{-50, 0}, {-50, 80}, {60, 80}, {60, -20}, {60, -30}, {90, -30}}};
    // On screen the second part rises from (50, 50) and leaves at the top after 50 pixels. It
    // comes back at (160, 0), runs down to (160, 80) and on to (190, 80), which is 110 pixels, so
    // this later piece wins.
    const auto path = line_labels::screen_path(parts, f.painter, visible, 200, 100);
    ASSERT_TRUE(path.has_value());
    ASSERT_GE(path->size(), 2u);
    // The point where the line enters the frame, then the three vertices inside it. The one at
    // (160, 70) lies on a straight stretch and is kept all the same.
    ASSERT_EQ(path->size(), 4u);
    EXPECT_FLOAT_EQ(path->front().x, 160);
    EXPECT_FLOAT_EQ(path->front().y, 0);
    EXPECT_FLOAT_EQ(path->back().x, 190);
    EXPECT_FLOAT_EQ(path->back().y, 80);
    const std::vector<geom::Line> outside{{{-300, 400}, {-200, 400}}};
    EXPECT_FALSE(line_labels::screen_path(outside, f.painter, visible, 200, 100).has_value());
}

TEST(LabelCandidates, GraphemeClustersAndAdvances) {
    // The literal is split after \x81 because a hex escape takes in every hex digit that follows,
    // and the letter a is one. A letter with its combining accent is one cluster, and so is a pair
    // of regional indicators, which together make a flag.
    const auto clusters = text::grapheme_clusters(
        "e\xCC\x81"
        "a\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0], "e\xCC\x81");
    EXPECT_EQ(clusters[2], "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_TRUE(text::grapheme_clusters("").empty());
    const std::vector<std::string> ab{"a", "W"};
    // One advance comes back per cluster, in order, and the first equals the width of that cluster
    // measured alone.
    const auto adv = text::cluster_advances(ab, 20, TextStyle{});
    ASSERT_EQ(adv.size(), 2u);
    EXPECT_FLOAT_EQ(adv[0], text::width("a", 20, TextStyle{}));
    EXPECT_GT(adv[1], adv[0]);
}

TEST(LabelCandidates, GlobeLabelsOnlyTheNearSide) {
    // The inputs are put together by hand because this test needs a painter made for a globe. They
    // point to locals declared before them, which must stay alive through the draw.
    RenderView view;
    view.width = 200;
    view.height = 200;
    map::Camera cam;
    cam.center = {0, 0};
    // The globe's radius is 95 pixels, so the whole disc fits in the 200-pixel picture with 5 to
    // spare on each side.
    cam.res = 6378137.0 / 95;
    const map::GlobeView globe = map::GlobeView::make(cam, 200, 200);
    FeaturePainter painter(view, globe);
    Pixmap pixmap = *Pixmap::create(200, 200);
    std::vector<LabelCandidate> candidates;
    VectorDrawInputs in;
    in.scale = 1000;
    // A real pixmap is given here, and draw() is passed by because it would clear it; the marker's
    // pixels are checked at the end.
    in.frame = &pixmap;
    in.painter = &painter;
    in.view = &view;
    in.candidates = &candidates;
    in.layer_count = 1;

    data::Dataset ds("globe", geom::GeometryType::Point, {text_field("name")});
    ds.push_feature(geom::Geometry::point(0, 0), {data::Value::text("near")});
    // Longitude 180 on the equator is the point exactly opposite the centre of the view, so it
    // lies on the hidden side.
    ds.push_feature(geom::Geometry::point(180, 0), {data::Value::text("far")});
    map::Layer layer = map::Layer::from_dataset(1, std::move(ds));
    layer.renderer = map::Renderer(map::Renderer::Single{
        vts::symbol_of(map::Color::rgb(200, 0, 0), map::Color::rgb(0, 0, 0), 1, 10)});
    layer.labels.enabled = true;
    layer.labels.default_class.field = "name";
    // Centred on its point, the label has no offset, and its place can be compared directly with
    // the globe's own projection.
    layer.labels.default_class.placement = LabelPlacement::Center;
    ASSERT_TRUE(draw_vector_layer(layer, in).has_value());
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].item.text, "near");
    const auto at = globe.project(0, 0);
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(candidates[0].item.x, at->x, 1e-3);
    EXPECT_NEAR(candidates[0].item.y, at->y, 1e-3);
    // The near marker is drawn; the far one is culled.
    EXPECT_GT(pixmap.pixel(static_cast<std::uint32_t>(at->x), static_cast<std::uint32_t>(at->y)).a,
              0);
}

// ---- graphics texts ----

TEST(GraphicsTexts, TextFeaturesBecomeFixedTexts) {
    // These columns drive a graphics layer: the feature whose kind is "text" becomes a text with
    // the content, colour and size of its row. The "marker" row gives none, although its text
    // column is filled.
    const std::vector<data::Field> fields{
        text_field("kind"), text_field("text"), text_field("fill"),
        data::Field{"font_size", data::FieldType::Double, std::nullopt}};
    // The layer's opacity goes into the text's alpha, 255 x 0.5 = 127.5 rounding to 128. At
    // opacity 0 no text is made at all, instead of an invisible one.
    const struct {
        float opacity;
        std::size_t count;
        std::uint8_t alpha;
    } cases[] = {{1, 1, 255}, {0.5f, 1, 128}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        vts::TestFrame f(200, 100);
        f.in.opacity = c.opacity;
        map::Layer layer = vts::layer_of(9, geom::GeometryType::Point, fields,
                                         {{geom::Geometry::point(10, 20),
                                           {data::Value::text("text"), data::Value::text("Hello"),
                                            data::Value::text("#FFFFFF"), data::Value::real(18)}},
                                          {geom::Geometry::point(0, 0),
                                           {data::Value::text("marker"), data::Value::text("no"),
                                            data::Value::null(), data::Value::null()}}});
        layer.graphics = true;
        // Selects the first feature by its number, which is why its text is expected to be
        // highlighted.
        layer.selection = {0};
        draw(layer, f);
        ASSERT_EQ(f.fixed.size(), c.count);
        // Graphics texts go to the fixed list and not among the candidates, so they have no rank
        // and no payload to check.
        EXPECT_TRUE(f.candidates.empty());
        if (c.count == 0) continue;
        const TextItem& item = f.fixed[0];
        EXPECT_EQ(item.text, "Hello");
        EXPECT_NEAR(item.x, 110, 1e-3);
        EXPECT_NEAR(item.y, 30, 1e-3);
        EXPECT_FLOAT_EQ(item.size, 18);
        EXPECT_EQ(item.color, map::Color::rgba(255, 255, 255, c.alpha));
        EXPECT_TRUE(item.halo);
        // White text takes the dark halo. Its alpha stays 210 at half opacity too; the layer's
        // opacity shows in the text colour alone.
        EXPECT_EQ(item.halo_color, map::Color::rgba(20, 22, 26, 210));
        EXPECT_TRUE(item.highlight);
        EXPECT_EQ(item.alignment, LineAlignment::Left);
        EXPECT_FALSE(item.rotation.has_value());
    }
}

// A streamed layer's list is trimmed while it is collected, by the one
// ordering of label candidates: only once it holds 40,001, to the best
// 20,000, a not-a-number rank counting as −∞ (so it keeps its place before
// the −∞ ranks listed after it).
TEST(LabelCandidates, AStreamedLayerTrimsItsListFrom40001ByTheOneOrdering) {
    // What lay in the list before the layer's one candidate: ranks falling
    // from 10^6, a NaN at 19,999th place, then −∞.
    const auto earlier = [](std::size_t count) {
        std::vector<LabelCandidate> list(count);
        for (std::size_t i = 0; i < count; ++i) {
            // Numbers from a million up cannot be confused with feature 0, the one the layer adds.
            list[i].payload.feature = static_cast<std::int64_t>(1'000'000 + i);
            list[i].priority = i < 19998    ? 1e6 - static_cast<double>(i)
                               : i == 19998 ? std::nan("")
                                            : -std::numeric_limits<double>::infinity();
        }
        return list;
    };
    // The lists are compared by feature number, because a NaN rank is not equal even to itself.
    const auto features = [](const std::vector<LabelCandidate>& list) {
        std::vector<std::int64_t> out;
        for (const auto& c : list) out.push_back(c.payload.feature);
        return out;
    };

    // Drawn into an empty list, the layer shows exactly which candidate it adds. That one is then
    // appended to the expected lists below.
    vts::TestFrame lone(200, 100);
    lone.in.streams = true;
    map::Layer layer = labelled_points({named_point(0, 0, "A")});
    draw(layer, lone);
    ASSERT_EQ(lone.candidates.size(), 1u);

    for (const std::size_t before : {std::size_t{39999}, std::size_t{40000}}) {
        SCOPED_TRACE(before);
        vts::TestFrame f(200, 100);
        f.in.streams = true;
        // The list is filled before the draw, so the layer's candidate is added at its end and is
        // the one that can bring the count to 40,001.
        f.candidates = earlier(before);
        draw(layer, f);
        std::vector<LabelCandidate> want = earlier(before);
        want.push_back(lone.candidates[0]);
        if (before + 1 < 40001) {
            EXPECT_EQ(features(f.candidates), features(want));  // untouched
            continue;
        }
        // The expected list goes through the shared trimming function itself, which returns true
        // when it has cut the list. Order is compared as well as content.
        ASSERT_TRUE(trim_label_candidates(want));
        ASSERT_EQ(f.candidates.size(), 20000u);
        EXPECT_EQ(features(f.candidates), features(want));
        // The layer's candidate, ranked around 1e12, moves from last place to first. The 19,998
        // finite ranks follow, and the NaN takes the 20,000th and last place, ahead of the −∞
        // ranks it ties with because it was listed before them.
        EXPECT_EQ(f.candidates.front().payload, lone.candidates[0].payload);  // the best
        EXPECT_EQ(f.candidates.back().payload.feature, 1'000'000 + 19998);    // the NaN
    }
}

}  // namespace label_candidates_test
}  // namespace orvella::render

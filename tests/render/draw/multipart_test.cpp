/*
 * Checks how the drawing of multi-part shapes reuses path storage, and that the reuse leaves the
 * picture unchanged. A PathBuilder takes vectors from a PathBuilderCache, is filled from the parts
 * and gives them back emptied, unless the path was empty or too large to keep. The tests read the
 * cache's held flag, capacities and data pointers after each drawing, and compare pictures byte by
 * byte with a reference that uses a fresh builder. Helpers turn device pixel positions into map
 * points, so that shapes can be given in pixels at different ratios.
 */
#include "render/draw/multipart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orvella::render {
namespace {

using geom::Coord;
using map::Color;

// A flat view whose device pixel (X, Y) shows the map point (X / ratio,
// height - Y / ratio).
RenderView mpt_view(double device_w = 60, double device_h = 60, double ratio = 1) {
    RenderView v;
    v.width = device_w / ratio;
    v.height = device_h / ratio;
    v.pixel_ratio = ratio;
    // With res 1 and the centre at half the size, the view shows the map from 0 to width and 0 to
    // height, with the map origin at the bottom left.
    v.center_x = v.width / 2;
    v.center_y = v.height / 2;
    v.res = 1;
    return v;
}

geom::Line mpt_line(const RenderView& v, std::initializer_list<std::array<double, 2>> pts) {
    // The inverse of the view's mapping. At ratio 2 a 60 px canvas is 30 units high, so device
    // (10, 50) becomes (5, 30 - 25) = (5, 5).
    geom::Line out;
    for (const auto& p : pts)
        out.push_back({p[0] / v.pixel_ratio, v.height - p[1] / v.pixel_ratio});
    return out;
}

geom::Ring mpt_rect(const RenderView& v, double x0, double y0, double x1, double y1) {
    return mpt_line(v, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
}

// A line of `n` points zigzagging across the view (no point thinned away).
geom::Line mpt_zigzag(const RenderView& v, std::size_t n) {
    geom::Line out;
    out.reserve(n);
    // Neighbouring points jump between device rows 55 and 5. For 16384 points the step in x is
    // just 0.003 px, so it is the 50 px jump that keeps them from being thinned and makes the
    // path's point count equal n.
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 5 + 50.0 * static_cast<double>(i) / static_cast<double>(n);
        out.push_back({x / v.pixel_ratio, v.height - (i % 2 ? 5.0 : 55.0) / v.pixel_ratio});
    }
    return out;
}

bool mpt_same(const Pixmap& a, const Pixmap& b) {
    // The sizes are compared first so that memcmp can't read past the smaller picture. A pixel is
    // one 4-byte word.
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.words(), b.words(), std::size_t{a.width()} * a.height() * 4) == 0;
}

bool mpt_blank(const Pixmap& p) {
    for (std::uint32_t i = 0; i < p.width() * p.height(); ++i)
        if (p.words()[i] != 0) return false;
    return true;
}

// Sets the fill alone; tests that want a line add the paint and pen themselves.
ShapeStyle mpt_fill_style(Color c) {
    ShapeStyle s;
    s.fill = Paint{c, true};
    return s;
}

TEST(LayoutPathBuilderBuffers, GivenAwayAndTakenBackWithTheirCapacity) {
    PathBuilder p;
    p.move_to(1, 2);
    p.line_to(3, 4);
    p.close();
    std::vector<PathBuilder::Verb> verbs;
    std::vector<PathPoint> points;
    p.give_buffers(verbs, points);
    EXPECT_TRUE(p.empty());
    EXPECT_TRUE(p.points().empty());
    using V = PathBuilder::Verb;
    EXPECT_EQ(verbs, (std::vector<V>{V::Move, V::Line, V::Close}));
    EXPECT_EQ(points, (std::vector<PathPoint>{{1, 2}, {3, 4}}));

    points.reserve(100);
    // The pointer is read after reserve, which may move the storage. The room for 100 points then
    // means line_to has no need to reallocate, so the same address at the end proves that the
    // vector was moved in and not copied.
    const PathPoint* storage = points.data();
    PathBuilder q;
    // Gives q a path of its own, to show that taking buffers drops it.
    q.move_to(9, 9);
    q.take_buffers(std::move(verbs), std::move(points));
    EXPECT_TRUE(q.empty());
    // A line right after taking starts a figure of its own: nothing of the
    // old path or of the dropped buffers is left.
    q.line_to(5, 6);
    EXPECT_EQ(q.verbs().size(), 1u);
    EXPECT_EQ(q.points()[0], (PathPoint{5, 6}));
    EXPECT_EQ(q.points().data(), storage);
}

TEST(LayoutMultipartPath, AllEmptyPartsDrawNothingAndLeaveTheCacheEmpty) {
    const RenderView v = mpt_view();
    const FeaturePainter painter(v, std::nullopt);
    PathBuilderCache cache;
    Pixmap target = *Pixmap::create(60, 60);
    const std::vector<geom::Polygon> square{{mpt_rect(v, 10, 10, 50, 50)}};
    draw_multipart_path(cache, painter, target, std::span<const geom::Polygon>(square),
                        mpt_fill_style(Color::rgba(255, 0, 0, 255)), FillRule::EvenOdd);
    // Shows that this shape does paint and does leave its buffers. Without that, a blank picture
    // and an empty cache in the cases below would prove nothing.
    ASSERT_TRUE(cache.held);
    ASSERT_FALSE(mpt_blank(target));

    struct Case {
        const char* name;
        std::vector<geom::Line> lines;
    };
    const Case cases[] = {
        {"no parts", {}},
        {"empty parts", {{}, {}, {}}},
        {"only points that are not finite",
         {{Coord{std::nan(""), 1}, Coord{2, std::numeric_limits<double>::infinity()}}}},
        {"one point: a lone move", {mpt_line(v, {{20, 20}})}},
    };
    for (const Case& c : cases) {
        Pixmap fresh = *Pixmap::create(60, 60);
        // Held buffers from a drawn shape before each case.
        draw_multipart_path(cache, painter, fresh, std::span<const geom::Polygon>(square),
                            ShapeStyle{}, FillRule::EvenOdd);
        ASSERT_TRUE(cache.held) << c.name;
        // Fill, wide line and round caps are all on, so a lone move that reached the stroker could
        // show up as a dot.
        ShapeStyle style = mpt_fill_style(Color::rgba(0, 0, 255, 255));
        style.line = Paint{Color::rgba(0, 0, 0, 255), true};
        style.pen.width = 3;
        style.pen.cap = LineCap::Round;
        draw_multipart_path(cache, painter, fresh, std::span<const geom::Line>(c.lines), style,
                            FillRule::NonZero);
        EXPECT_TRUE(mpt_blank(fresh)) << c.name;
        EXPECT_FALSE(cache.held) << c.name;
        // A capacity of 0 means that the cache owns no storage, which is more than holding cleared
        // vectors.
        EXPECT_EQ(cache.verbs.capacity(), 0u) << c.name;
        EXPECT_EQ(cache.points.capacity(), 0u) << c.name;
    }
}

TEST(LayoutMultipartPath, BuffersOfUpTo16384PointsAreKeptAndReused) {
    const RenderView v = mpt_view();
    const FeaturePainter painter(v, std::nullopt);
    Pixmap target = *Pixmap::create(60, 60);
    struct Case {
        std::vector<std::size_t> part_points;
        bool kept;
    };
    // The limit counts the points of all parts together: 8192 + 8192 = 16384 is kept, while 16000
    // + 385 = 16385 is one too many although neither part is large.
    const Case cases[] = {
        {{16'384}, true}, {{8'192, 8'192}, true}, {{16'385}, false}, {{16'000, 385}, false},
        {{2}, true},
    };
    for (const Case& c : cases) {
        std::vector<geom::Line> parts;
        std::size_t total = 0;
        for (const std::size_t n : c.part_points) {
            parts.push_back(mpt_zigzag(v, n));
            total += n;
        }
        // A new cache for each case, so that room left by a larger path can't satisfy the capacity
        // checks.
        PathBuilderCache cache;
        draw_multipart_path(cache, painter, target, std::span<const geom::Line>(parts),
                            ShapeStyle{}, FillRule::NonZero);
        EXPECT_EQ(cache.held, c.kept) << total;
        if (!c.kept) {
            EXPECT_EQ(cache.points.capacity(), 0u) << total;
            continue;
        }
        // Kept emptied, with the room of the whole path.
        EXPECT_TRUE(cache.points.empty());
        EXPECT_TRUE(cache.verbs.empty());
        EXPECT_GE(cache.points.capacity(), total);
        EXPECT_GE(cache.verbs.capacity(), total);
        // Moving a vector hands over its storage, so these addresses stay good for comparison. The
        // next path has two points and fits in the room already there.
        const PathPoint* points = cache.points.data();
        const PathBuilder::Verb* verbs = cache.verbs.data();
        // The next shape is built in the same storage.
        const std::vector<geom::Line> next{mpt_line(v, {{1, 1}, {30, 30}})};
        draw_multipart_path(cache, painter, target, std::span<const geom::Line>(next), ShapeStyle{},
                            FillRule::NonZero);
        ASSERT_TRUE(cache.held);
        EXPECT_EQ(cache.points.data(), points);
        EXPECT_EQ(cache.verbs.data(), verbs);
    }
}

// The path as the painter used to build and draw it, one fresh builder a
// shape: the kept buffers must not change a pixel.
struct MptReference {
    // Held by reference, so the painter must outlive this object. It supplies the projection and
    // the ratio; the drawing itself is done here.
    const FeaturePainter& painter;

    Pixmap lines(std::span<const geom::Line> parts, const Paint& paint, float width) const {
        Pixmap out = *Pixmap::create(60, 60);
        PathBuilder path;
        for (const geom::Line& part : parts) painter.push_path(path, part, false);
        Stroke s;
        const float w = width * painter.pixel_ratio();
        // The ratio is applied before the lower limit: 0.2 at ratio 2 is 0.4 and becomes 0.5. NaN
        // > 0.5 is false, so a NaN width also ends up at 0.5. Swapping the operands of the
        // comparison would let NaN through.
        s.width = w > 0.5f ? w : 0.5f;
        s.cap = LineCap::Round;
        s.join = LineJoin::Round;
        if (!path.empty()) stroke_path(out, path, paint, s);
        return out;
    }

    Pixmap polygons(std::span<const geom::Polygon> polygons, std::optional<Paint> fill,
                    std::optional<std::pair<Paint, float>> outline) const {
        Pixmap out = *Pixmap::create(60, 60);
        PathBuilder path;
        for (const geom::Polygon& polygon : polygons)
            for (const geom::Ring& ring : polygon) painter.push_path(path, ring, true);
        if (path.empty()) return out;
        if (fill) fill_path(out, path, *fill, FillRule::EvenOdd);
        // The test is false for zero, negative and NaN widths alike. Unlike lines, outlines have
        // no lower limit.
        if (outline && outline->second > 0) {
            Stroke s;
            s.width = outline->second * painter.pixel_ratio();
            s.cap = LineCap::Butt;
            s.join = LineJoin::Round;
            stroke_path(out, path, outline->first, s);
        }
        return out;
    }
};

TEST(LayoutMultipartPath, ThePaintersLinesAndPolygonsDrawAsBefore) {
    for (const double ratio : {1.0, 2.0}) {
        const RenderView v = mpt_view(60, 60, ratio);
        // One painter serves all the sets of this ratio, so paths of quite different lengths
        // follow one another through the same buffers, and a leftover point from a longer one
        // would show.
        FeaturePainter painter(v, std::nullopt);
        const MptReference ref{painter};
        const Paint red{Color::rgba(220, 20, 20, 255), true};
        const Paint blue{Color::rgba(20, 20, 220, 180), true};

        const std::vector<std::vector<geom::Line>> line_sets = {
            {mpt_line(v, {{5, 5}, {55, 40}})},
            {mpt_line(v, {{5, 50}, {30, 10}, {55, 50}}), mpt_line(v, {{5, 30}, {55, 30}}), {}},
            {mpt_zigzag(v, 300)},
            // Running far outside the frame: clipped to the guard.
            {mpt_line(v, {{-1e7, 30}, {1e7, 31}})},
        };
        for (const float width : {0.0f, 0.2f, 1.5f, 6.0f, std::nanf("")}) {
            // Twice each: the second time from the buffers the first left.
            for (int round = 0; round < 2; ++round) {
                for (const auto& parts : line_sets) {
                    Pixmap got = *Pixmap::create(60, 60);
                    painter.stroke_lines(got, parts, red, width);
                    EXPECT_TRUE(mpt_same(got, ref.lines(parts, red, width)))
                        << "ratio " << ratio << " width " << width << " parts " << parts.size();
                }
            }
        }

        const std::vector<std::vector<geom::Polygon>> polygon_sets = {
            {{mpt_rect(v, 5, 5, 55, 55), mpt_rect(v, 20, 20, 40, 40)}},  // with a hole
            {{mpt_rect(v, 2, 2, 20, 20)}, {mpt_rect(v, 30, 30, 58, 50)}},
            {{mpt_rect(v, 10, 10, 30, 30), mpt_rect(v, 20, 20, 40, 40)}},  // overlapping rings
            {{{}}, {mpt_rect(v, 15, 5, 45, 25)}},
        };
        using Outline = std::optional<std::pair<Paint, float>>;
        // The last three outlines must leave the same picture as no outline. The blue is
        // translucent, so the order of fill and outline shows in the pixels they share.
        const Outline outlines[] = {std::nullopt, Outline{{blue, 2.0f}}, Outline{{blue, 0.0f}},
                                    Outline{{blue, -1.0f}}, Outline{{blue, std::nanf("")}}};
        for (int round = 0; round < 2; ++round) {
            for (const auto& polygons : polygon_sets) {
                for (const std::optional<Paint> fill :
                     {std::optional<Paint>(red), std::optional<Paint>()}) {
                    for (const Outline& outline : outlines) {
                        Pixmap got = *Pixmap::create(60, 60);
                        painter.fill_polygons(got, polygons, fill, outline);
                        EXPECT_TRUE(mpt_same(got, ref.polygons(polygons, fill, outline)))
                            << "ratio " << ratio << " polygons " << polygons.size();
                    }
                }
            }
        }
        // Shapes drawn above left their buffers with the painter.
        EXPECT_TRUE(painter.path_cache().held);
    }
}

TEST(LayoutMultipartPath, FillThenLineWithinTheClip) {
    const RenderView v = mpt_view(60, 60, 2);
    const FeaturePainter painter(v, std::nullopt);
    PathBuilderCache cache;
    const std::vector<geom::Polygon> square{{mpt_rect(v, 10, 10, 50, 50)}};
    ShapeStyle style = mpt_fill_style(Color::rgba(255, 0, 0, 255));
    style.line = Paint{Color::rgba(0, 0, 255, 255), false};
    style.pen.width = 2;  // view pixels: 4 device pixels at ratio 2
    ClipRegion clip;
    // The clip is in device pixels, unlike the pen width. Read as view pixels, 30 would reach
    // device column 60 and column 40 below would be painted.
    clip.rect = std::array<double, 4>{0, 0, 30, 60};
    Pixmap target = *Pixmap::create(60, 60);
    draw_multipart_path(cache, painter, target, std::span<const geom::Polygon>(square), style,
                        FillRule::EvenOdd, &clip);
    EXPECT_EQ(target.pixel(20, 30), (PremulPixel{255, 0, 0, 255}));  // fill
    // The 4 px line is centred on the square's edge at x = 10 and covers 8 to 12, so columns 8 and
    // 11 are both line, though 11 lies in the fill as well.
    EXPECT_EQ(target.pixel(11, 30), (PremulPixel{0, 0, 255, 255}));  // line over the fill
    EXPECT_EQ(target.pixel(8, 30), (PremulPixel{0, 0, 255, 255}));   // 2 device px outside
    EXPECT_EQ(target.pixel(7, 30).a, 0);                             // the pen ends here
    EXPECT_EQ(target.pixel(40, 30).a, 0);                            // beyond the clip
}

}  // namespace
}  // namespace orvella::render

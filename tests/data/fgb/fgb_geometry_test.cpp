// A FlatGeobuf geometry built straight from its arrays against the same
// geometry written as well-known binary and read back, over a table of
// hand-built geometries: every type, Z and M, empty and unusable parts,
// multi-part shapes, collections nested to the binary reader's limit, curves
// and tables shared between many entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "data/fgb/reader_internal.hpp"
#include "fgb/feature_generated.h"

namespace fgb_geometry_test {

namespace fgb = orvella::data::fgb;
namespace geom = orvella::geom;
namespace fbs = ::FlatGeobuf;

using Bytes = std::vector<std::uint8_t>;

// A geometry as plain data, mirroring the FlatGeobuf table that `build` writes from it. `xy` is
// flat, two numbers to a position. `ends` counts positions, not numbers, and is cumulative: {5, 9}
// makes positions 0 to 4 the first ring and 5 to 8 the second.
struct Shape {
    std::uint8_t type = 0;  // the geometry's own type (0: the header's)
    std::vector<double> xy;
    std::vector<std::uint32_t> ends;
    std::vector<Shape> parts;
    // Where given, these hold one number per position.
    std::vector<double> z, m;
    // The parts vector names its first part this many times (0: each part once).
    std::size_t shared = 0;
};

// Z, M and `shared` keep their defaults; a case that needs them sets them on the result.
Shape shape(std::uint8_t type, std::vector<double> xy, std::vector<std::uint32_t> ends = {},
            std::vector<Shape> parts = {}) {
    Shape s;
    s.type = type;
    s.xy = std::move(xy);
    s.ends = std::move(ends);
    s.parts = std::move(parts);
    return s;
}

template <class T>
const std::vector<T>* or_null(const std::vector<T>& v) {
    // A null pointer leaves the field out of the table, so an empty vector is tested as an absent
    // array. The pointer refers to the caller's vector, which has to live until the table is
    // written.
    return v.empty() ? nullptr : &v;
}

flatbuffers::Offset<fbs::Geometry> build(flatbuffers::FlatBufferBuilder& b, const Shape& s) {
    std::vector<flatbuffers::Offset<fbs::Geometry>> parts;
    // The parts are finished before their parent is started, because a FlatBuffers builder can't
    // begin one table inside another.
    for (const Shape& p : s.parts) parts.push_back(build(b, p));
    // The offset is repeated, not the table. Each extra entry costs a few bytes in the buffer, yet
    // a reader that expands the parts meets the full ring every time.
    if (s.shared > 0 && !parts.empty()) parts.assign(s.shared, parts.front());
    return fbs::CreateGeometryDirect(b, or_null(s.ends), or_null(s.xy), or_null(s.z), or_null(s.m),
                                     nullptr, nullptr, static_cast<fbs::GeometryType>(s.type),
                                     or_null(parts));
}

Bytes feature_of(const Shape& s) {
    flatbuffers::FlatBufferBuilder b;
    b.FinishSizePrefixed(fbs::CreateFeatureDirect(b, build(b, s)));
    // The bytes are copied out because the builder frees its buffer when it goes out of scope.
    // They include the length prefix.
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// A collection holding `inner` nested `levels` deep.
Shape nested(int levels, Shape inner) {
    // Each pass wraps one more collection (type 7) around the last result; zero levels return
    // `inner` unchanged.
    for (int i = 0; i < levels; ++i) inner = shape(7, {}, {}, {std::move(inner)});
    return inner;
}

// A multipolygon (6) or collection (7) naming one ring of `points` positions
// `entries` times.
Shape shared_ring(std::uint8_t type, std::size_t points, std::size_t entries) {
    std::vector<double> xy;
    for (std::size_t i = 0; i < points; ++i) {
        xy.push_back(double(i % 7));
        xy.push_back(double(i % 5));
    }
    // Position 0 is (0, 0), so adding it again closes the ring, which then holds `points` + 1
    // positions.
    xy.insert(xy.end(), {0, 0});
    Shape s = shape(type, {}, {}, {shape(3, std::move(xy))});
    // The shape itself holds a single part; `build` turns it into `entries` references to one
    // table.
    s.shared = entries;
    return s;
}

const std::vector<double> kSquare = {0, 0, 4, 0, 4, 4, 0, 4, 0, 0};
// The outline is the same five positions as `kSquare`, then a triangular hole of four, hence the
// ends {5, 9} used with it.
const std::vector<double> kHoled = {0, 0, 4, 0, 4, 4, 0, 4, 0, 0, 1, 1, 2, 1, 2, 2, 1, 1};

struct GeometryCase {
    const char* what;
    Shape shape;
    // This is the kind that results, not the FlatGeobuf type: the table shows 0 for a point, 1 for
    // several points, 2 for lines and 3 for polygons.
    int tag;  // the geometry's tag, -1 for none
    std::uint8_t header_type = 0;
};

std::vector<GeometryCase> geometry_cases() {
    const double nan = std::nan("");
    Shape zm_point = shape(1, {1, 2});
    zm_point.z = {3};
    zm_point.m = {4};
    Shape zm_line = shape(2, {0, 0, 1, 1, 2, 0});
    zm_line.z = {1, 2, 3};
    zm_line.m = {7, 8, 9};
    Shape z_poly = shape(3, kHoled, {5, 9});
    z_poly.z = std::vector<double>(9, 5.0);
    // Members of different kinds come out as one kind, here polygons.
    const Shape mixed = shape(7, {}, {},
                              {shape(1, {9, 9}), shape(2, {0, 0, 1, 1}), shape(3, kSquare),
                               shape(6, {}, {}, {shape(3, kSquare), shape(3, kHoled, {5, 9})})});
    // Damage is judged by where it lies. A hole that is too short or has a NaN still leaves a
    // polygon, but an empty outline, or ends that run backwards or past the positions, leave none.
    // An empty part of a multipolygon is tolerated, while a part with bad ends spoils the whole. A
    // multipoint with one position becomes a plain point. One point and one line in a collection
    // give lines. Seven collections around a shape are read and eight are not. The two rows past
    // the budget name a ring of 20,001 positions 60,000 times, about 1.2 billion positions from a
    // small buffer.
    return {
        {"point", shape(1, {1, 2}), 0},
        {"point_zm", zm_point, 0},
        {"point_of_many", shape(1, {1, 2, 3, 4}), 0},
        {"point_empty", shape(1, {}), -1},
        {"point_nan", shape(1, {nan, 2}), -1},
        {"point_odd", shape(1, {1, 2, 3}), -1},
        {"line", shape(2, {0, 0, 1, 1, 2, 0}), 2},
        {"line_zm", zm_line, 2},
        {"line_ends_ignored", shape(2, {0, 0, 1, 1, 2, 0}, {1, 3}), 2},
        {"line_one_position", shape(2, {0, 0}), -1},
        {"line_infinite", shape(2, {0, 0, 1, INFINITY}), -1},
        {"polygon", shape(3, kSquare), 3},
        {"polygon_hole_z", z_poly, 3},
        {"polygon_empty_outline", shape(3, kHoled, {0, 9}), -1},
        {"polygon_short_hole", shape(3, kHoled, {5, 7}), 3},
        {"polygon_nan_hole", shape(3, {0, 0, 4, 0, 4, 4, 0, 0, nan, 1, 2, 1, 2, 2}, {4, 7}), 3},
        {"polygon_ends_backwards", shape(3, kHoled, {5, 3}), -1},
        {"polygon_ends_past", shape(3, kSquare, {5, 6}), -1},
        {"polygon_no_positions", shape(3, {}), -1},
        {"multipoint", shape(4, {0, 0, 1, 1, 2, 2}), 1},
        {"multipoint_one_nan", shape(4, {0, 0, nan, nan, 2, 2}), 1},
        {"multipoint_single", shape(4, {5, 5}), 0},
        {"multipoint_empty", shape(4, {}), -1},
        {"multiline", shape(5, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, {2, 3, 6}), 2},
        {"multiline_no_ends", shape(5, {0, 0, 1, 1}), 2},
        {"multiline_ends_backwards", shape(5, {0, 0, 1, 1, 2, 2}, {2, 1}), -1},
        {"multipolygon", shape(6, {}, {}, {shape(3, kSquare), shape(3, kHoled, {5, 9})}), 3},
        {"multipolygon_without_parts", shape(6, kHoled, {5, 9}), 3},
        {"multipolygon_empty_part", shape(6, {}, {}, {shape(3, {}), shape(3, kSquare)}), 3},
        {"multipolygon_bad_part", shape(6, {}, {}, {shape(3, kSquare), shape(3, kSquare, {9})}),
         -1},
        {"collection_mixed", mixed, 3},
        {"collection_tie_to_lines", shape(7, {}, {}, {shape(1, {0, 0}), shape(2, {0, 0, 1, 1})}),
         2},
        {"collection_of_points", shape(7, {}, {}, {shape(1, {0, 0}), shape(4, {1, 1, 2, 2})}), 1},
        {"collection_empty", shape(7, {}), -1},
        {"collection_unknown_member", shape(7, {}, {}, {shape(1, {0, 0}), shape(0, {1, 1})}), -1},
        {"collection_curve_member", shape(7, {}, {}, {shape(8, {0, 0, 1, 1, 2, 0})}), -1},
        {"collection_deepest", nested(7, shape(6, {}, {}, {shape(3, kSquare)})), 3},
        {"collection_too_deep", nested(8, shape(6, {}, {}, {shape(3, kSquare)})), -1},
        {"collection_deepest_multipoint", nested(7, shape(4, {0, 0, 1, 1})), 1},
        {"collection_too_deep_multipoint", nested(8, shape(4, {0, 0, 1, 1})), -1},
        {"collection_deep_empty_multipoint", nested(8, shape(4, {})), -1},
        {"circularstring", shape(8, {0, 0, 1, 1, 2, 0}), -1},
        {"curvepolygon", shape(10, {}, {}, {shape(8, {0, 0, 1, 1, 2, 0, 1, -1, 0, 0})}), -1},
        {"triangle", shape(15, {0, 0, 1, 0, 0, 1, 0, 0}), -1},
        {"unknown_code", shape(99, {0, 0}), -1},
        {"header_type_applies", shape(0, kSquare), 3, 3},
        {"header_multipoint_applies", shape(0, {0, 0, 1, 1}), 1, 4},
        {"no_type_anywhere", shape(0, {0, 0}), -1, 0},
        {"shared_parts_past_the_budget", shared_ring(6, 20000, 60000), -1},
        {"shared_collection_past_the_budget", shared_ring(7, 20000, 60000), -1},
        {"shared_parts_within_the_budget", shared_ring(6, 3, 3), 3},
        {"shared_collection_within_the_budget", shared_ring(7, 3, 3), 3},
    };
}

// The geometry of one built feature, from where it lies.
std::optional<geom::Geometry> via(std::span<const std::uint8_t> feature,
                                  const fgb::detail::Header& header, bool wkb) {
    fgb::detail::FeatureCursor cursor;
    // `adopt` gives back an error, so an engaged value means failure.
    const auto e = cursor.adopt(feature);
    EXPECT_FALSE(e.has_value()) << e->to_text();
    // EXPECT lets the function run on, and ASSERT can't be used where a value is returned, so the
    // early exit is written out.
    if (e) return std::nullopt;
    return wkb ? cursor.geometry_by_wkb(header) : cursor.geometry(header);
}

TEST(FlatGeobufGeometry, ArraysBuildWhatTheWellKnownBinaryReads) {
    for (const GeometryCase& c : geometry_cases()) {
        SCOPED_TRACE(c.what);
        fgb::detail::Header header;
        header.geometry_type = c.header_type;
        const Bytes feature = feature_of(c.shape);
        const auto wkb = via(feature, header, true);
        const auto direct = via(feature, header, false);
        // Comparing the optionals also covers refusal: both ways must decline the same shapes.
        EXPECT_EQ(direct, wkb);
        // Agreement alone would pass if both ways were wrong together, so the kind is checked
        // against the table too.
        EXPECT_EQ(direct ? static_cast<int>(direct->tag()) : -1, c.tag);
        // Lying unaligned, the feature is copied first: the same answer.
        Bytes shifted(feature.size() + 1);
        // Starting at index 1 puts the feature one byte off the start of the allocation, where its
        // doubles can't be aligned.
        std::copy(feature.begin(), feature.end(), shifted.begin() + 1);
        EXPECT_EQ(via(std::span(shifted).subspan(1), header, false), wkb);
    }
}

// The limit isn't spelled out as a number. For each count from 1 to 12 the two ways must agree,
// and so they must stop at the same count.
TEST(FlatGeobufGeometry, TheBudgetEndsWhereTheWellKnownBinaryEndsIt) {
    // Repeats of a 40-position ring: the first few fit the budget, then no more.
    const fgb::detail::Header header;
    for (std::uint8_t type : {std::uint8_t{6}, std::uint8_t{7}}) {
        int read = 0;
        for (std::size_t entries = 1; entries <= 12; ++entries) {
            const Bytes feature = feature_of(shared_ring(type, 40, entries));
            const auto direct = via(feature, header, false);
            EXPECT_EQ(direct, via(feature, header, true)) << int(type) << " " << entries;
            // Adds 1 for each count that could be read.
            read += direct.has_value();
        }
        // At least one count must fit and at least one must not; otherwise the limit would lie
        // outside 1 to 12 and the comparisons would say nothing about it.
        EXPECT_GT(read, 0) << int(type);
        EXPECT_LT(read, 12) << int(type);
    }
}

}  // namespace fgb_geometry_test

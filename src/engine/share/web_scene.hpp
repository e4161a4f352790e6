#pragma once
// A map as one self-contained glTF 2.0 scene: every visible vector layer a
// mesh (polygons extruded by the layer's extrusion, lines at their height,
// points as pins), features merged by fill colour, the binary data embedded
// as a base64 data URI, and a perspective camera that reproduces the view.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "map/style/color.hpp"

namespace orvella::map {
struct Map;
}

namespace orvella::engine::web_scene {

// Features converted per scene, over all layers.
inline constexpr std::size_t kMaxSceneFeatures = 200'000;
// Bytes of binary data a scene may hold (128 MiB).
inline constexpr std::size_t kMaxSceneBytes = 134'217'728;

// Little-endian binary data held in pieces of at most kPiece bytes: growing
// never copies what is already held, pieces move from a bucket into the
// scene's buffer without a copy, and the encoder releases each piece once it
// is written, so the data and its text are never both whole in memory.
class Bytes {
  public:
    static constexpr std::size_t kPiece = std::size_t{1} << 22;

    void u32(std::uint32_t v) {
        if (pieces_.empty() || pieces_.back().size == pieces_.back().capacity) grow();
        Piece& last = pieces_.back();
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(last.data.get() + last.size, &v, 4);
        } else {
            for (int k = 0; k < 4; ++k)
                last.data[last.size + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
        last.size += 4;
        size_ += 4;
    }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void f32x3(float x, float y, float z) {
        f32(x);
        f32(y);
        f32(z);
    }
    std::size_t size() const { return size_; }
    // Takes every piece of `other`, which is left empty.
    void append(Bytes&& other);
    // The 32-bit words in order (the size is a multiple of 4).
    template <class F>
    void for_each_u32(F&& f) const;
    // The standard base64 text of all the bytes onto the end of `out`; the
    // bytes are released piece by piece as they are written.
    void drain_base64(std::string& out);
    // A copy in one block (for tests).
    std::vector<std::uint8_t> flat() const;

  private:
    struct Piece {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size = 0;
        std::size_t capacity = 0;
    };
    // Room for at least one more word at the end.
    void grow();

    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
};

// The triangles of one colour of a layer: positions (x, y, z as 32-bit
// floats) and indices counted from the bucket's first position.
struct TriangleBucket {
    Bytes positions;
    Bytes indices;
    std::uint32_t position_count = 0;
    std::size_t index_count = 0;
    std::size_t bytes() const { return positions.size() + indices.size(); }
};
// The segments of one colour of a layer: every two positions one segment.
struct LineBucket {
    Bytes positions;
    std::uint32_t position_count = 0;
    std::size_t bytes() const { return positions.size(); }
};

struct BufferView {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint32_t target = 0;
};
struct Accessor {
    std::size_t view = 0;
    std::uint32_t component_type = 0;
    std::size_t count = 0;
    // VEC3 with extremes for positions, SCALAR without for indices.
    bool vec3 = false;
    std::array<float, 3> min{};
    std::array<float, 3> max{};
};
// The document's material list: the colour of each.
using Materials = std::vector<map::Color>;

// Appends `count` positions (non-empty) at the buffer's end, with one buffer
// view and one accessor (the smallest and largest of each component, NaN
// skipped); returns the accessor's index.
std::size_t push_positions(Bytes&& positions, std::size_t count, Bytes& buffer,
                           std::vector<BufferView>& views, std::vector<Accessor>& accessors);
// Appends one material of that colour; returns its index.
std::size_t push_material(map::Color color, Materials& materials);

// What a scene leaves out: features past the feature budget and polygons
// that cannot be meshed (too many vertices, or a shape the triangulation
// gives up on).
struct LeftOut {
    std::size_t features = 0;
    std::size_t polygons = 0;
};

// The glTF text of `map` seen through a viewport of width x height pixels;
// "the map has no features to put in a scene" or "the scene would be too
// large; share fewer features" otherwise. Reads the map only; what it left
// out goes to `left_out` when given, for the caller to tell.
base::Result<std::string> build_gltf(const map::Map& map, double width, double height,
                                     LeftOut* left_out = nullptr);

template <class F>
void Bytes::for_each_u32(F&& f) const {
    for (const auto& piece : pieces_) {
        const std::uint8_t* p = piece.data.get();
        for (std::size_t i = 0; i + 4 <= piece.size; i += 4) {
            f(std::uint32_t{p[i]} | (std::uint32_t{p[i + 1]} << 8) |
              (std::uint32_t{p[i + 2]} << 16) | (std::uint32_t{p[i + 3]} << 24));
        }
    }
}

}  // namespace orvella::engine::web_scene

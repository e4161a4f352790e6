// Vector tile decoding from hand-built protobuf bytes: the framing errors, the
// caps, geometry commands, values and properties, and the compressed forms.
#include "tiles/vector/vector_tile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/source/tile_source.hpp"
#include "tiles/vector/mvt_writer.hpp"

// The work a decode may do is bounded by counting what it allocates: while a
// cap is armed on a thread, an allocation past it fails (std::bad_alloc).
// The global operator new is replaced, so it sees every allocation of the
// program; it only counts on a thread whose cap is armed.
namespace vector_tile_alloc_cap {
// Signed so that -1 can mean unarmed, and thread_local so that arming one thread leaves
// allocations on the others uncounted. The constant initializer matters: operator new may run
// before main, when this must already read -1.
thread_local std::int64_t left = -1;  // bytes this thread may still take; -1: not counted

// Charges n bytes against the armed cap and allocates them, or returns null when the cap or malloc
// refuses. Nothing is given back on delete, so the cap bounds the total ever requested, not the
// peak: with 100 armed, 60 and then 40 leave 0, and a further 1 is refused even after both are
// freed.
void* take(std::size_t n) {
    if (left >= 0) {
        // left is not negative here, so the cast is exact, and comparing unsigned keeps a huge n
        // from turning negative. A refusal leaves the count as it was, so a smaller request may
        // still succeed afterwards.
        if (n > static_cast<std::uint64_t>(left)) return nullptr;
        left -= static_cast<std::int64_t>(n);
    }
    // malloc(0) may return null, which the callers would take for a failed allocation; operator
    // new must return a non-null pointer even for size 0.
    return std::malloc(n == 0 ? 1 : n);
}
}  // namespace vector_tile_alloc_cap

// Every unaligned form is replaced, so that what one form allocates any
// other may free (the aligned forms stay the library's, in pairs).
void* operator new(std::size_t n) {
    if (void* p = vector_tile_alloc_cap::take(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = vector_tile_alloc_cap::take(n)) return p;
    throw std::bad_alloc();
}
// The nothrow forms report a spent cap as null instead of throwing, so code that asks this way
// sees an ordinary failed allocation.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return vector_tile_alloc_cap::take(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return vector_tile_alloc_cap::take(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size: free does not need it, and the cap is not credited.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// The language calls this form when a constructor throws after a nothrow new, so it must match the
// malloc in take like the others.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace orvella::tiles {
namespace vector_tile_test_h1 {

// Decodes `in` while allocating at most `cap` bytes in all; nothing when the
// decode asks for more.
std::optional<base::Result<VectorTile>> decode_within(const std::vector<std::uint8_t>& in,
                                                      std::int64_t cap) {
    // Disarms on every way out, including the unwinding of std::bad_alloc. Left armed, the thread
    // would go on charging the test's own allocations to the cap.
    struct Arm {
        explicit Arm(std::int64_t bytes) { vector_tile_alloc_cap::left = bytes; }
        ~Arm() { vector_tile_alloc_cap::left = -1; }
    };
    try {
        const Arm arm(cap);
        // The returned value is built before the guard is destroyed, so the whole decode is
        // counted, while whatever the caller does with the result is not.
        return unpack_vector_tile(in);
    } catch (const std::bad_alloc&) {
        // An empty optional means only that an allocation failed; a decode error comes back as a
        // Result inside a filled optional. Callers therefore check two levels.
        return std::nullopt;
    }
}

using Bytes = std::vector<std::uint8_t>;

using Pb = ::orvella::tests::mvt::WireOut;

// Zigzag folds signed values into unsigned ones so that small magnitudes stay small: 0, -1, 1, -3
// become 0, 1, 2, 5. Some cases below write the folded number directly, where a bare 2 means +1.
std::uint32_t zz(std::int32_t v) {
    return ::orvella::tests::mvt::zigzag(v);
}
// Packs a geometry command with the id in the low three bits and the repeat count above them:
// cmd(1, 1) is 9, cmd(2, 2) is 18 and cmd(7, 1) is 15. The id must stay below 8 or it would run
// into the count.
std::uint32_t cmd(std::uint32_t id, std::uint32_t count) {
    return id | count << 3;
}

// Builds the body of one feature, without the outer key and length that layer adds. Tags are pairs
// of a key index and a value index into the lists of the same layer. The type is passed on
// unchecked, so unusable types such as 0 and 4 can be encoded; a feature with no type field has to
// be written by hand.
Bytes feature(std::uint32_t type, const std::vector<std::uint32_t>& geometry,
              const std::vector<std::uint32_t>& tags = {}, std::optional<std::uint64_t> id = {}) {
    Pb f;
    if (id) f.number(1, *id);
    // No tags means no field at all, rather than a packed field of length 0.
    if (!tags.empty()) f.packed(2, tags);
    f.number(3, type);
    f.packed(4, geometry);
    return f.bytes;
}
// MoveTo once by (+1, +2) from the origin, which decodes to the single point (1,2).
const std::vector<std::uint32_t> kOnePoint = {cmd(1, 1), zz(1), zz(2)};

Bytes text_value(std::string_view s) {
    return Pb().text(1, s).bytes;
}
// The cast keeps the two's complement bits, so a negative number travels as a large unsigned
// varint and must be read back as int64.
Bytes number_value(std::int64_t v) {
    return Pb().number(4, static_cast<std::uint64_t>(v)).bytes;
}

// Builds the body of one layer. Keys and values are written in the order given, and that position
// is the index the tags use. The extent is not written, so layers made here decode with 4096;
// cases about the extent build their own bytes.
Bytes layer(std::string_view name, const std::vector<Bytes>& features,
            const std::vector<std::string>& keys = {}, const std::vector<Bytes>& values = {}) {
    Pb l;
    l.number(15, 2).text(1, name);
    for (const auto& f : features) l.block(2, f);
    for (const auto& k : keys) l.text(3, k);
    for (const auto& v : values) l.block(4, v);
    return l.bytes;
}
// Wraps each layer as field 3 with a length, whose key byte is 3 << 3 | 2 = 0x1A. Because the
// bodies are raw bytes, malformed layers can be framed correctly.
Bytes tile(const std::vector<Bytes>& layers) {
    Pb t;
    for (const auto& l : layers) t.block(3, l);
    return t.bytes;
}

// A compact text of a decoded tile: layers by "|", then name, extent and each
// feature as {id type parts properties}.
std::string describe(const base::Result<VectorTile>& got) {
    // Errors take the same text form as results, so one table can hold expectations of both kinds.
    if (!got) return "error: " + got.error();
    std::string out;
    for (const auto& l : *got) {
        // Testing out for emptiness is enough to find the first layer, since even a nameless one
        // has already written its "@" and extent.
        if (!out.empty()) out += " | ";
        out += l.name + "@" + std::to_string(l.extent);
        for (const auto& f : l.features) {
            out += " {";
            if (f.id) out += "#" + std::to_string(*f.id) + " ";
            out += std::to_string(static_cast<int>(f.geometry_type));
            for (std::size_t p = 0; p < f.part_count(); ++p) {
                // A space introduces the first part and a semicolon each later one, so three
                // separate points read (1,1);(2,1);(-1,0) while a line of two reads (2,2)(3,2).
                out += p == 0 ? " " : ";";
                for (const auto& pt : f.part(p)) {
                    // Coordinates are floats and print with the digits a float needs: 2147483647
                    // is held as 2147483648 and shows as 2147483600.
                    out += "(" + base::plain_number_f32(pt.x) + "," + base::plain_number_f32(pt.y) +
                           ")";
                }
            }
            for (const auto& prop : f.properties) {
                out += " " + prop.key + "=";
                // get_if gives null for a kind the variant does not hold, so at most one of these
                // three lines writes the value. Texts are quoted, which keeps the text '7' apart
                // from the number 7.
                if (const auto* s = std::get_if<std::string>(&prop.value)) out += "'" + *s + "'";
                if (const auto* d = std::get_if<double>(&prop.value)) out += base::plain_number(*d);
                if (const auto* b = std::get_if<bool>(&prop.value)) out += *b ? "true" : "false";
            }
            out += "}";
        }
    }
    return out;
}

// The window bits choose the wrapper by zlib's convention: 15 gives a zlib stream, 31 (15 + 16) a
// gzip one.
Bytes deflated(const Bytes& in, int window_bits) {
    return ::orvella::tests::mvt::deflate_bytes(in, window_bits);
}

TEST(VectorTileDecode, Cases) {
    // MoveTo (0,0), LineTo (10,0) and (10,10), then ClosePath, which takes no parameters. The
    // decoded ring has four points because closing repeats the first.
    const std::vector<std::uint32_t> square_ring = {cmd(1, 1), zz(0), zz(0),  cmd(2, 2), zz(10),
                                                    zz(0),     zz(0), zz(10), cmd(7, 1)};
    Bytes many_layers;
    {
        // One layer more than the decoder keeps, with a different name on the last, so the checks
        // at the end can tell which one was left out.
        std::vector<Bytes> layers(4097, layer("x", {}));
        layers.back() = layer("last", {});
        many_layers = tile(layers);
    }
    // A complete ten-byte gzip header whose flag byte 0x08 announces a file name; the name then
    // runs to the end of the input without its terminating zero.
    Bytes gz_name = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b'};
    // The same bits read as uint64 and as int64.
    const Bytes all_ones_u = Pb().number(5, ~0ull).bytes;
    // Read as int64 this is -1; the unsigned twin becomes the double nearest to 2^64 - 1 and
    // prints as 18446744073709552000.
    const Bytes all_ones_i = Pb().number(4, ~0ull).bytes;
    // Two kinds in one value message: the later field replaces the earlier, so the property is
    // expected to be 7 and not 'x'.
    const Bytes text_then_int = Pb().text(1, "x").number(4, 7).bytes;
    // A group start after a valid text spoils the whole value, so key g is expected to be absent
    // rather than 'x'.
    const Bytes group_value = Pb().text(1, "x").tag(9, 3).bytes;
    const Bytes mixed_values = Pb().fixed32(2, 0x3FC00000u).bytes;            // 1.5f
    const Bytes double_value = Pb().fixed64(3, 0x4002000000000000ull).bytes;  // 2.25
    const Bytes sint_value = Pb().number(6, 5).bytes;                         // zigzag 5 is -3
    // A varint of 2 must read as true, not only a varint of 1.
    const Bytes bool_value = Pb().number(7, 2).bytes;
    struct Case {
        const char* name;
        Bytes in;
        std::string want;
    };
    // Hand-written bytes start with a key of field << 3 | wire type: 0x0A is field 1 with a
    // length, 0x28 field 5 as a varint, 0x0F field 1 with the nonexistent wire type 7. So {0x1A,
    // 0x05, 0x0A} announces a five-byte layer and holds one byte. Broken framing fails the tile,
    // while a bad feature is dropped alone. The cursor moves even through a dropped ring: after a
    // short ring ending at (4,0), the next one starts there.
    const std::vector<Case> cases = {
        {"empty input", {}, ""},
        {"only other tile fields", Pb().number(1, 5).text(2, "skip").fixed32(7, 1).bytes, ""},
        {"field number 0", {0x00}, "error: malformed field key"},
        {"varint field without its value", {0x08}, "error: malformed tile field"},
        {"group wire type at tile level", {0x0B}, "error: malformed tile field"},
        {"key of 2^35", Pb().varint(1ull << 35).bytes, "error: malformed field key"},
        {"key varint of 11 bytes",
         Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         "error: malformed field key"},
        {"gzip magic alone", {0x1F, 0x8B}, "error: unsupported gzip compression method"},
        {"gzip magic and method", {0x1F, 0x8B, 0x08}, "error: truncated gzip header"},
        {"gzip name without its zero", gz_name, "error: truncated gzip header"},
        {"layer longer than the tile", Bytes{0x1A, 0x05, 0x0A}, "error: truncated layer"},
        {"layer key malformed", tile({Bytes{0x00}}), "error: malformed layer field key"},
        {"layer name cut", tile({Bytes{0x0A, 0x05, 'a'}}), "error: truncated layer name"},
        {"feature cut", tile({Bytes{0x12, 0x05, 'a'}}), "error: truncated feature"},
        {"key cut", tile({Bytes{0x1A, 0x05, 'a'}}), "error: truncated key"},
        {"value cut", tile({Bytes{0x22, 0x05, 'a'}}), "error: truncated value"},
        {"extent varint cut", tile({Bytes{0x28, 0x80}}), "error: truncated extent"},
        {"unskippable layer field", tile({Bytes{0x0F}}), "error: malformed layer field"},
        {"layer without a name", tile({Pb().number(5, 512).bytes}), "@512"},
        {"extent 0", tile({Pb().text(1, "a").number(5, 0).bytes}), "a@4096"},
        {"extent past 32 bits", tile({Pb().text(1, "a").number(5, 1ull << 32).bytes}), "a@4096"},
        {"later name wins, invalid UTF-8 replaced",
         tile({Pb().text(1, "a").text(1, "b\xFFz").bytes}), "b\xEF\xBF\xBDz@4096"},
        {"the 4097th layer is passed over", many_layers, ""},  // checked apart below
        {"polygon ring", tile({layer("p", {feature(3, square_ring)})}),
         "p@4096 {3 (0,0)(10,0)(10,10)(0,0)}"},
        {"short ring dropped with its feature",
         tile({layer("p", {feature(3, {cmd(1, 1), 0, 0, cmd(2, 1), zz(4), 0, cmd(7, 1)})})}),
         "p@4096"},
        {"short ring dropped, the other kept",
         tile(
             {layer("p", {feature(3, {cmd(1, 1), 0, 0, cmd(2, 1), zz(4), 0, cmd(7, 1), cmd(1, 1), 0,
                                      0, cmd(2, 2), zz(10), zz(0), zz(0), zz(10), cmd(7, 1)})})}),
         "p@4096 {3 (4,0)(14,0)(14,10)(4,0)}"},
        {"unclosed ring discarded",
         tile({layer("p", {feature(3, {cmd(1, 1), 0, 0, cmd(2, 2), zz(5), 0, 0, zz(5)})})}),
         "p@4096"},
        {"line: lone first point let go",
         tile({layer("l", {feature(2, {cmd(1, 1), zz(5), zz(5), cmd(1, 1), zz(1), zz(1), cmd(2, 1),
                                       zz(1), zz(1)})})}),
         "l@4096 {2 (6,6)(7,7)}"},
        {"line: cursor carries across parts",
         tile({layer("l", {feature(2, {cmd(1, 1), zz(2), zz(2), cmd(2, 1), zz(1), zz(0), cmd(1, 1),
                                       zz(1), zz(1), cmd(2, 1), zz(0), zz(1)})})}),
         "l@4096 {2 (2,2)(3,2);(4,3)(4,4)}"},
        {"line MoveTo count 2 drops",
         tile({layer("l", {feature(2, {cmd(1, 2), 0, 0, 2, 2, cmd(2, 1), 2, 2})})}), "l@4096"},
        {"LineTo before MoveTo drops", tile({layer("l", {feature(2, {cmd(2, 1), 2, 2})})}),
         "l@4096"},
        {"ClosePath on a line drops",
         tile({layer("l", {feature(2, {cmd(1, 1), 0, 0, cmd(2, 1), 2, 2, cmd(7, 1)})})}), "l@4096"},
        {"ClosePath count 2 drops",
         tile({layer("p", {feature(3, {cmd(1, 1), 0, 0, cmd(2, 2), 2, 0, 0, 2, cmd(7, 2)})})}),
         "p@4096"},
        {"missing parameter drops",
         tile({layer("l", {feature(2, {cmd(1, 1), 0, 0, cmd(2, 1), 2})})}), "l@4096"},
        {"three points of one MoveTo",
         tile({layer("pt", {feature(1, {cmd(1, 3), zz(1), zz(1), zz(1), 0, zz(-3), zz(-1)})})}),
         "pt@4096 {1 (1,1);(2,1);(-1,0)}"},
        {"point with LineTo drops",
         tile({layer("pt", {feature(1, {cmd(1, 1), 0, 0, cmd(2, 1), 2, 2})})}), "pt@4096"},
        {"type 0 drops", tile({layer("pt", {feature(0, kOnePoint)})}), "pt@4096"},
        {"type 4 drops", tile({layer("pt", {feature(4, kOnePoint)})}), "pt@4096"},
        {"no type field drops", tile({layer("pt", {Pb().packed(4, kOnePoint).bytes})}), "pt@4096"},
        {"command id 3 drops", tile({layer("pt", {feature(1, {cmd(3, 1), 0, 0})})}), "pt@4096"},
        {"feature key malformed drops", tile({layer("pt", {Bytes{0x00}, feature(1, kOnePoint)})}),
         "pt@4096 {1 (1,2)}"},
        {"geometry of wire type 5 drops",
         tile({layer("pt", {Pb().number(3, 1).fixed32(4, 9).bytes})}), "pt@4096"},
        {"unpacked geometry values append",
         tile({layer(
             "pt",
             {Pb().number(3, 1).number(4, cmd(1, 1)).number(4, zz(3)).number(4, zz(4)).bytes})}),
         "pt@4096 {1 (3,4)}"},
        {"ids: last wins, 64 bits",
         tile({layer(
             "pt", {Pb().number(1, 4).number(1, ~0ull).number(3, 1).packed(4, kOnePoint).bytes})}),
         "pt@4096 {#18446744073709551615 1 (1,2)}"},
        {"cursor past 32 bits, points are 32-bit floats",
         tile({layer("l", {feature(2, {cmd(1, 1), zz(2147483647), zz(-2147483647 - 1), cmd(2, 1),
                                       zz(3), zz(-5)})})}),
         "l@4096 {2 (2147483600,-2147483600)(2147483600,-2147483600)}"},
        {"tags: bad value index and odd tag",
         tile({layer("pt", {feature(1, kOnePoint, {0, 0, 1, 7, 1, 1, 0})}, {"a", "b"},
                     {text_value("x"), number_value(-3)})}),
         "pt@4096 {1 (1,2) a='x' b=-3}"},
        {"tags: bad key index",
         tile({layer("pt", {feature(1, kOnePoint, {5, 0, 0, 0})}, {"a"}, {text_value("x")})}),
         "pt@4096 {1 (1,2) a='x'}"},
        {"repeated keys kept in tag order",
         tile({layer("pt", {feature(1, kOnePoint, {0, 1, 0, 0})}, {"k"},
                     {text_value("x"), number_value(2)})}),
         "pt@4096 {1 (1,2) k=2 k='x'}"},
        {"keys and values after the features",
         tile({Pb().text(1, "late")
                   .block(2, feature(1, kOnePoint, {0, 0}))
                   .text(3, "k")
                   .block(4, text_value("v"))
                   .bytes}),
         "late@4096 {1 (1,2) k='v'}"},
        {"value kinds",
         tile({layer("v", {feature(1, kOnePoint, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6})},
                     {"u", "i", "s", "g", "f", "d", "b"},
                     {all_ones_u, all_ones_i, text_then_int, group_value, mixed_values,
                      double_value, sint_value})}),
         "v@4096 {1 (1,2) u=18446744073709552000 i=-1 s=7 f=1.5 d=2.25 b=-3}"},
        {"bool value", tile({layer("v", {feature(1, kOnePoint, {0, 0})}, {"b"}, {bool_value})}),
         "v@4096 {1 (1,2) b=true}"},
        {"empty value message gives none",
         tile({layer("v", {feature(1, kOnePoint, {0, 0, 1, 1})}, {"a", "b"},
                     {Bytes{}, number_value(1)})}),
         "v@4096 {1 (1,2) b=1}"},
        {"invalid UTF-8 in keys and texts",
         tile({layer("v", {feature(1, kOnePoint, {0, 0})}, {"k\xC3"}, {text_value("\xE2\x82")})}),
         "v@4096 {1 (1,2) k\xEF\xBF\xBD='\xEF\xBF\xBD'}"},
    };
    for (const auto& c : cases) {
        // Its description would run to 4096 layers, so it is left to the checks after the loop.
        // The comparison goes by text, so renaming the case means changing this line too.
        if (std::string_view(c.name) == "the 4097th layer is passed over") continue;
        EXPECT_EQ(describe(unpack_vector_tile(c.in)), c.want) << c.name;
    }
    auto got = unpack_vector_tile(many_layers);
    ASSERT_TRUE(got) << got.error();
    // The surplus layer does not fail the decode, and the first 4096 are the ones kept: the back
    // is "x", not "last".
    ASSERT_EQ(got->size(), 4096u);
    EXPECT_EQ(got->back().name, "x");
}

TEST(VectorTileDecode, CompressedFormsDecodeAlike) {
    // The same tile goes in plain, as gzip and as zlib; the decoder gets no hint and must tell the
    // forms apart from the bytes.
    const Bytes plain = tile({layer(
        "roads", {feature(2, {cmd(1, 1), zz(1), zz(1), cmd(2, 1), zz(9), zz(0)}, {0, 0}, 77)},
        {"name"}, {text_value("High Street")})});
    const std::string want = "roads@4096 {#77 2 (1,1)(10,1) name='High Street'}";
    EXPECT_EQ(describe(unpack_vector_tile(plain)), want);
    EXPECT_EQ(describe(unpack_vector_tile(deflated(plain, 31))), want);
    EXPECT_EQ(describe(unpack_vector_tile(deflated(plain, 15))), want);
    // Damage inside the compressed data is the inflater's message.
    Bytes z = deflated(plain, 15);
    // A zlib stream ends with its Adler-32 checksum, so flipping a bit of the last byte leaves the
    // data inflatable and only the checksum wrong.
    z.back() ^= 0x01;
    EXPECT_EQ(describe(unpack_vector_tile(z)), "error: zlib: Adler32Mismatch");
    Bytes gz = deflated(plain, 31);
    // The gzip trailer is 8 bytes, so cutting 12 also removes the last 4 bytes of compressed data
    // and the inflater runs out of input.
    gz.resize(gz.size() - 12);
    EXPECT_EQ(describe(unpack_vector_tile(gz)), "error: gzip: NeedsMoreInput");
}

TEST(VectorTileDecode, ZlibPastTheCapFails) {
    // Zeros compress to a small fraction of their size, so it is the inflated size, one byte over
    // the cap, that is put to the test.
    const Bytes zeros(data::kMaxInflated + 1, 0);
    EXPECT_EQ(describe(unpack_vector_tile(deflated(zeros, 15))), "error: zlib: HasMoreOutput");
    const Bytes at_cap(data::kMaxInflated, 0);
    // Exactly the cap inflates; the zeros then read as a field key of number 0.
    EXPECT_EQ(describe(unpack_vector_tile(deflated(at_cap, 15))), "error: malformed field key");
}

TEST(VectorTileDecode, PropertyBudgetIsSharedByTheTile) {
    // Each pair costs 1 (key) + 1,000,000 (text) + 16; the budget takes 67.
    const std::string big(1000000, 'x');
    std::vector<Bytes> features;
    // Two pairs per feature give 80 pairs in each layer, so the budget of 67 already runs out
    // inside the first layer.
    for (int i = 0; i < 40; ++i) features.push_back(feature(1, kOnePoint, {0, 0, 0, 0}));
    const Bytes in = tile({layer("a", features, {"k"}, {text_value(big)}),
                           layer("b", features, {"k"}, {text_value(big)})});
    auto got = unpack_vector_tile(in);
    ASSERT_TRUE(got) << got.error();
    // Repeats the charge the decoder makes for a pair: key bytes, text bytes and 16. It has to
    // follow any change of that charge.
    const std::uint64_t cost = 1 + big.size() + 16;
    const std::size_t fit = kTilePropertyBudget / cost;
    std::size_t seen = 0;
    std::vector<std::size_t> counts;
    for (const auto& l : *got) {
        ASSERT_EQ(l.features.size(), 40u);  // geometry is kept when properties no longer fit
        for (const auto& f : l.features) {
            counts.push_back(f.properties.size());
            seen += f.properties.size();
        }
    }
    // This is the check that the budget is shared: counted afresh for each layer, it would let
    // through twice as many pairs, since either layer alone offers more than fit.
    EXPECT_EQ(seen, fit);
    // Spent in feature order: whole features first, one that fits a single pair, then none.
    EXPECT_EQ(counts[fit / 2], fit % 2);
    EXPECT_EQ(counts.back(), 0u);
}

TEST(VectorTileDecode, LayerItemCaps) {
    // 1,048,577 features, keys or values: the last one is not held, the one
    // before it is. Empty bodies keep the tile small: an empty feature is
    // dropped on decode, an empty value holds none.
    constexpr std::uint32_t kCap = 1048576;
    struct Case {
        const char* name;
        Bytes in;
        std::string want;
        std::int64_t cap = -1;  // bytes the decode may allocate in all; -1: not counted
    };
    std::vector<Case> cases;
    {
        Pb l;
        l.text(1, "features");
        for (std::uint32_t i = 0; i <= kCap; ++i) {
            // Only the last two items are real features, told apart by id: #1 sits at the last
            // index that is held and #2 just past it, so the result must show #1 alone.
            l.block(2, i == kCap - 1 ? feature(1, kOnePoint, {}, 1)
                       : i == kCap   ? feature(1, kOnePoint, {}, 2)
                                     : Bytes{});
        }
        // Dropped features take no room: the list of feature bodies grows to
        // some 64 MiB in all, and room for every feature would add 96 MiB.
        cases.push_back(
            {"features", tile({l.bytes}), "features@4096 {#1 1 (1,2)}", std::int64_t{100} << 20});
    }
    {
        Pb l;
        l.text(1, "keys");
        // The pair with the key past the cap comes first, so the test also shows that skipping it
        // does not stop the pair after it. The feature precedes the keys, so its tags can only be
        // resolved once the layer has been read.
        l.block(2, feature(1, kOnePoint, {kCap, 0, kCap - 1, 0}));
        for (std::uint32_t i = 0; i <= kCap; ++i)
            l.text(3, i == kCap - 1 ? "kept" : i == kCap ? "over" : "");
        l.block(4, text_value("v"));
        cases.push_back({"keys", tile({l.bytes}), "keys@4096 {1 (1,2) kept='v'}"});
    }
    {
        Pb l;
        l.text(1, "values");
        l.block(2, feature(1, kOnePoint, {0, kCap, 0, kCap - 1}));
        l.text(3, "k");
        // An empty value gives no property but still takes up an index; otherwise "kept" would not
        // be found at kCap - 1.
        for (std::uint32_t i = 0; i <= kCap; ++i) {
            l.block(4, i == kCap - 1 ? text_value("kept")
                       : i == kCap   ? text_value("over")
                                     : Bytes{});
        }
        cases.push_back({"values", tile({l.bytes}), "values@4096 {1 (1,2) k='kept'}"});
    }
    for (const auto& c : cases) {
        // Both branches must have the same type, so the uncounted decode is wrapped in an optional
        // too; that one is always filled.
        auto got = c.cap < 0 ? std::optional(unpack_vector_tile(c.in)) : decode_within(c.in, c.cap);
        ASSERT_TRUE(got) << c.name << ": the decode allocated too much";
        EXPECT_EQ(describe(*got), c.want) << c.name;
    }
}

TEST(VectorTileDecode, ManyShortPackedRunsCostLinearWork) {
    // One point feature whose tags come as 200,000 packed runs of one value
    // each: the tag list must grow by doubling, not by one run at a time
    // (which would copy it 200,000 times, some 80 GB in all).
    constexpr int kRuns = 200000;
    Pb f;
    f.number(3, 1).packed(4, kOnePoint);
    // Each run holds a single 0, so a key index and its value index arrive in different runs and
    // pair up only if the runs are joined into one list.
    for (int i = 0; i < kRuns; ++i) f.packed(2, {0});
    const Bytes in = tile({layer("runs", {f.bytes}, {"k"}, {text_value("v")})});
    auto got = decode_within(in, std::int64_t{64} << 20);
    ASSERT_TRUE(got) << "the decode allocated too much";
    ASSERT_TRUE(*got) << (*got).error();
    ASSERT_EQ((**got).at(0).features.size(), 1u);
    const auto& props = (**got)[0].features[0].properties;
    // 200,000 tags make 100,000 pairs, all naming key 0 and value 0; repeated keys are not merged.
    ASSERT_EQ(props.size(), static_cast<std::size_t>(kRuns / 2));
    // Equal capacity means the room was sized to the pairs that resolve, without the slack that
    // growing by doubling would leave.
    EXPECT_EQ(props.capacity(), props.size());
    // ASSERT stops at the first mismatch instead of reporting up to 100,000 of them.
    for (const auto& p : props) ASSERT_TRUE(p.key == "k" && p.value == TileValue(std::string("v")));
}

TEST(VectorTileDecode, RoomIsProportionalToWhatIsKept) {
    // A million tags that name nothing (the layer has no keys or values)
    // reserve no properties; a polygon of many discarded rings keeps no
    // room for their points.
    std::vector<std::uint32_t> rings;
    // Each ring has only two points before its ClosePath and is discarded, yet it moves the cursor
    // by (2,1). The valid ring added after the loop therefore starts at (200000,100000) and is the
    // only one kept.
    for (int i = 0; i < 100000; ++i)
        rings.insert(rings.end(), {cmd(1, 1), zz(1), zz(1), cmd(2, 1), zz(1), 0, cmd(7, 1)});
    rings.insert(rings.end(), {cmd(1, 1), 0, 0, cmd(2, 2), zz(10), 0, 0, zz(10), cmd(7, 1)});
    const Bytes in =
        tile({layer("hostile", {feature(1, kOnePoint, std::vector<std::uint32_t>(1000000, 0)),
                                feature(3, rings)})});
    auto got = unpack_vector_tile(in);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->at(0).features.size(), 2u);
    const auto& tagged = (*got)[0].features[0];
    EXPECT_TRUE(tagged.properties.empty());
    EXPECT_EQ(tagged.properties.capacity(), 0u);
    const auto& polygon = (*got)[0].features[1];
    ASSERT_EQ(polygon.points.size(), 4u);
    // The bound allows some slack from growth over the four points, but not room for the 200,000
    // points of the discarded rings.
    EXPECT_LE(polygon.points.capacity(), 8u);
    EXPECT_LT(vector_tile::memory_size(*got), 4096u);
}

TEST(VectorTileDecode, MemorySizeCountsHeldBytes) {
    const std::string long_text(1000, 'y');
    const Bytes in =
        tile({layer("m", {feature(1, kOnePoint, {0, 0}), feature(1, kOnePoint, {0, 0})},
                    {"a-key-longer-than-short-text"}, {text_value(long_text)})});
    auto got = unpack_vector_tile(in);
    ASSERT_TRUE(got) << got.error();
    // Each feature owns its copy of the property text, so the text shared in the encoded layer
    // counts twice here. The upper bound leaves 4096 bytes for structs, keys and points, which a
    // third copy of the text need not exceed.
    const std::uint64_t size = vector_tile::memory_size(*got);
    // Two copies of the long text at least, plus the structs.
    EXPECT_GE(size, 2 * long_text.size() + 2 * sizeof(VectorTileFeature) + sizeof(VectorTileLayer));
    EXPECT_LT(size, 2 * long_text.size() + 4096);
    EXPECT_GT(size, vector_tile::memory_size(VectorTile{}));
}

TEST(VectorTileDecode, InstalledDecoderFillsCachedAnswers) {
    // The decoder is installed for the whole cache, not for this test alone; the checks at the end
    // clear it and leave it installed again through install_sources.
    vector_tile::install_decoder();
    const Bytes plain = tile({layer("water", {feature(1, kOnePoint)})});
    auto answer = cache::decode_answer(deflated(plain, 31), AnswerKind::VectorTile);
    ASSERT_TRUE(answer) << answer.error();
    auto layers = vector_tile::layers_of(*answer);
    ASSERT_TRUE(layers);
    EXPECT_EQ(describe(*layers), "water@4096 {1 (1,2)}");
    // The layers alone are kept and accounted, not the bytes they came from.
    EXPECT_EQ(cache::answer_size(**answer), vector_tile::memory_size(*layers));
    // A layer of nine bytes is announced and none follow. The error arrives as the decoder worded
    // it, without the prefix that describe adds.
    auto bad = cache::decode_answer(Bytes{0x1A, 0x09}, AnswerKind::VectorTile);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "truncated layer");
    auto picture = cache::decode_answer(Bytes{}, AnswerKind::Picture);
    ASSERT_TRUE(picture);
    // An answer of another kind, like a null one, gives null layers, so callers can ask without
    // checking the kind first.
    EXPECT_EQ(vector_tile::layers_of(*picture), nullptr);
    EXPECT_EQ(vector_tile::layers_of(nullptr), nullptr);
    // Installing the tile sources installs the decoder too.
    cache::set_vector_decoder(nullptr);
    // With no decoder set, decoding a vector tile answer is still expected to succeed, as the
    // dereference requires, but the answer carries no layers.
    EXPECT_EQ(vector_tile::layers_of(*cache::decode_answer(plain, AnswerKind::VectorTile)),
              nullptr);
    install_sources();
    EXPECT_NE(vector_tile::layers_of(*cache::decode_answer(plain, AnswerKind::VectorTile)),
              nullptr);
}

}  // namespace vector_tile_test_h1
}  // namespace orvella::tiles

/*
 * Decodes one LZW-compressed strip or tile into typed samples. LzwChunkTags::of gathers the tags
 * and location of a chunk, and lzw_decode_chunk checks them, works out the chunk's shape and place
 * in the image, and reads the packed bytes. lzw_expand turns these into stored rows, and
 * unpack_row undoes the predictor and byte order of each row, dropping what lies beyond the
 * image's right edge. A damaged stream makes lzw_expand stop early without an error, so its caller
 * has to judge by the number of bytes returned.
 */
#include "data/raster/lzw.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace orvella::data::lzw {

namespace {

// Codes 0 to 255 stand for single bytes and these two are control codes, so new strings start at
// 258. The table ends at 4,096, the reach of the widest code, 12 bits.
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kTableSize = 4096;

// The string table: each entry is a prefix entry plus one byte.
struct Table {
    // Following prefix from an entry yields its bytes from last to first. length tells where the
    // walk ends, and first gives the opening byte without walking.
    std::array<std::uint16_t, kTableSize> prefix{};
    std::array<std::uint16_t, kTableSize> length{};
    std::array<std::uint8_t, kTableSize> last{};
    std::array<std::uint8_t, kTableSize> first{};
    Table() {
        for (unsigned i = 0; i < 256; ++i) {
            length[i] = 1;
            last[i] = static_cast<std::uint8_t>(i);
            first[i] = static_cast<std::uint8_t>(i);
        }
    }
};

}  // namespace

std::vector<std::uint8_t> lzw_expand(std::span<const std::uint8_t> compressed,
                                     std::uint64_t expected) {
    std::vector<std::uint8_t> out;
    if (expected == 0) return out;
    // The cap keeps a large expected size from claiming memory before the stream has delivered
    // anything.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 65536)));
    auto table = std::make_unique<Table>();
    unsigned next = kFirstFree, width = 9;
    int old = -1;
    const std::uint64_t total_bits = static_cast<std::uint64_t>(compressed.size()) * 8;
    std::uint64_t bit = 0;
    std::array<std::uint8_t, kTableSize> scratch{};

    // Codes are packed from the highest bit of each byte down. The main loop makes sure that
    // `width` bits remain before each call.
    const auto read_code = [&]() -> unsigned {
        unsigned code = 0;
        for (unsigned k = 0; k < width; ++k, ++bit)
            code = (code << 1) |
                   ((compressed[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
        return code;
    };
    // Appends entry `code`, stopping at the expected size.
    const auto emit = [&](unsigned code) {
        const unsigned len = table->length[code];
        unsigned c = code;
        // The chain runs backwards, so scratch is filled from its end. The longest possible
        // string, in entry 4,095, has 3,839 bytes and fits.
        for (unsigned k = len; k-- > 0;) {
            scratch[k] = table->last[c];
            c = table->prefix[c];
        }
        // The main loop runs only while out is shorter than expected, so this can't wrap; the last
        // string is cut to the room left.
        const std::uint64_t room = expected - out.size();
        out.insert(
            out.end(), scratch.begin(),
            scratch.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(len, room)));
    };
    const auto add = [&](unsigned prefix, std::uint8_t byte) {
        // A full table stays as it is, and codes go on being looked up in it until a clear code.
        if (next >= kTableSize) return;
        table->prefix[next] = static_cast<std::uint16_t>(prefix);
        table->length[next] = static_cast<std::uint16_t>(table->length[prefix] + 1);
        table->last[next] = byte;
        table->first[next] = table->first[prefix];
        // Once entry 510 is written, next is 511, so the following code is read with 10 bits.
        ++next;
        // TIFF widens the codes one entry early.
        if (next >= (1u << width) - 1 && width < 12) ++width;
    };

    // Trailing bits too few for a whole code are ignored.
    while (out.size() < expected && bit + width <= total_bits) {
        const unsigned code = read_code();
        if (code == kEnd) break;
        if (code == kClear) {
            // Old entries can stay in place: a code from `next` upwards isn't looked up until its
            // entry has been written again.
            next = kFirstFree;
            width = 9;
            old = -1;
            continue;
        }
        if (old < 0) {
            // The first code after a start or clear has no string before it to extend, so it must
            // be a plain byte and adds no entry.
            if (code > 255) break;
            emit(code);
        } else if (code < next) {
            // The new entry is the previous string plus the first byte of the current one.
            add(static_cast<unsigned>(old), table->first[code]);
            emit(code);
        } else if (code == next && next < kTableSize) {
            // The code names the entry about to be made, which can only be the previous string
            // plus its own first byte. It must be added before it is emitted: codes 65, 258 give
            // "A" and then "AA".
            add(static_cast<unsigned>(old), table->first[static_cast<unsigned>(old)]);
            emit(code);
        } else {
            break;  // a code not yet in the table: the stream is damaged
        }
        old = static_cast<int>(code);
    }
    return out;
}

namespace {

using geotiff::uint_at;

constexpr bool kHostLittle = std::endian::native == std::endian::little;

}  // namespace

// Writes at most `keep` samples of t bytes to `out` in the machine's byte order, so that the
// caller can use them as typed values. s is the distance in samples the predictor looks back,
// which pairs each band with itself.
void unpack_row(std::span<const std::uint8_t> row, std::size_t t, std::size_t s, unsigned predictor,
                bool little_endian, std::size_t keep, std::uint8_t* out,
                std::vector<std::uint8_t>& scratch) {
    if (t == 0 || t > 8) return;
    // Predictor sums wrap at the sample's own width: with t = 2, 65,530 + 10 gives 4. Shifting by
    // 64 bits is undefined, hence the separate case for t = 8.
    const std::uint64_t mask = t >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * t)) - 1;
    const auto store = [&](std::size_t i, std::uint64_t v) {
        for (std::size_t k = 0; k < t; ++k) {
            const std::size_t at = kHostLittle ? k : t - 1 - k;
            out[i * t + at] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    };
    if (predictor == 3) {
        if (row.size() < t) return;
        scratch.assign(row.begin(), row.end());
        // The differences run over bytes across the whole row, so all of it is summed, left to
        // right, even when only some samples are kept.
        for (std::size_t j = s; j < scratch.size(); ++j)
            scratch[j] = static_cast<std::uint8_t>(scratch[j] + scratch[j - s]);
        const std::size_t m = scratch.size() / t;
        for (std::size_t i = 0; i < std::min(keep, m); ++i) {
            std::uint64_t v = 0;
            // The row holds the highest bytes of all samples first, then the next ones. With two
            // 4-byte samples, sample 0 is made of bytes 0, 2, 4 and 6. The file's byte order plays
            // no part here.
            for (std::size_t p = 0; p < t; ++p) v = (v << 8) | scratch[p * m + i];
            store(i, v);
        }
        return;
    }
    // Rounding up lets a row that ends inside a sample still give that sample from the bytes
    // present.
    const std::size_t count = std::min(keep, (row.size() + t - 1) / t);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * t;
        std::uint64_t v = uint_at(row.data() + at, std::min(t, row.size() - at), little_endian);
        // The sample s before is already written in the machine's order.
        if (predictor == 2 && s > 0 && i >= s)
            v = (v + uint_at(out + (i - s) * t, t, kHostLittle)) & mask;
        store(i, v);
    }
}

}  // namespace orvella::data::lzw

namespace orvella::data::geotiff {

namespace {

// Bounds both the packed and the expanded size of a chunk, even where the tags carry looser
// limits.
constexpr std::uint64_t kMaxChunkBytes = 268'435'456;

base::Result<ChunkSamples> lzw_fail(std::string text) {
    return base::fail("GeoTIFF: " + std::move(text));
}

}  // namespace

LzwChunkTags LzwChunkTags::of(const Decoder& d, std::uint64_t n) {
    const auto short_value = [&](std::uint16_t tag) -> std::optional<std::uint16_t> {
        const auto v = first_tag_value(d, tag);
        // A value too large for 16 bits counts as absent; cutting it down would make 65,538 look
        // like 2.
        if (!v || *v > 0xFFFF) return std::nullopt;
        return static_cast<std::uint16_t>(*v);
    };
    LzwChunkTags t;
    t.width = d.width();
    t.height = d.height();
    t.little_endian = d.little_endian();
    t.tile_width = first_tag_value(d, tag::kTileWidth);
    t.tile_length = first_tag_value(d, tag::kTileLength);
    t.rows_per_strip = first_tag_value(d, tag::kRowsPerStrip);
    t.bits = d.tag_u16s(tag::kBitsPerSample);
    t.sample_format = d.tag_u16s(tag::kSampleFormat);
    t.samples_per_pixel = first_tag_value(d, tag::kSamplesPerPixel);
    t.planar = short_value(tag::kPlanarConfiguration);
    t.predictor = short_value(tag::kPredictor);
    t.photometric = short_value(tag::kPhotometric);
    // Without a location both fields stay unset, and decoding fails with "no such chunk".
    if (const auto at = d.chunk_location(n)) {
        t.offset = at->first;
        t.byte_count = at->second;
    }
    t.max_expanded = std::min(t.max_expanded, d.limits().max_decoded);
    t.max_packed = std::min(t.max_packed, d.limits().max_intermediate);
    return t;
}

// Needs only the tags and a byte source, not a Decoder, and moves the position of `input`.
base::Result<ChunkSamples> lzw_decode_chunk(const LzwChunkTags& tags, ByteSource& input,
                                            std::uint64_t n) {
    const std::uint64_t W = tags.width, H = tags.height;
    // 1. Chunk shape.
    const bool tiled = tags.tile_width.has_value();
    std::uint64_t cw = 0, ch = 0;
    if (tiled) {
        if (!tags.tile_length) return lzw_fail("a chunk has no size");
        cw = *tags.tile_width;
        ch = *tags.tile_length;
    } else {
        cw = W;
        // Without the tag the whole image is one strip, and a larger value is cut to the image's
        // height.
        ch = tags.rows_per_strip ? std::min(H, *tags.rows_per_strip) : H;
    }
    if (cw == 0 || ch == 0) return lzw_fail("a chunk has no size");
    // 2. Bits.
    std::uint16_t bits = 1;
    if (tags.bits && !tags.bits->empty()) {
        bits = tags.bits->front();
        if (!std::all_of(tags.bits->begin(), tags.bits->end(),
                         [&](std::uint16_t b) { return b == bits; }))
            bits = 0;
    }
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
        return lzw_fail(std::to_string(bits) + "-bit LZW samples aren't supported");
    const std::uint64_t t = bits / 8;
    // 3. Sample layout and predictor.
    const std::uint16_t format =
        tags.sample_format && !tags.sample_format->empty() ? tags.sample_format->front() : 1;
    const std::uint64_t spp = std::min<std::uint64_t>(tags.samples_per_pixel.value_or(1), 65535);
    // When bands are stored apart a chunk holds one band, so the predictor looks back a single
    // sample.
    const std::uint64_t s = tags.planar.value_or(1) == 2 ? 1 : (spp == 0 ? 1 : spp);
    const std::uint16_t predictor = tags.predictor.value_or(1);
    // 4.
    if (tags.photometric == std::uint16_t{0})
        return lzw_fail("WhiteIsZero LZW images aren't supported");
    // 5. Place the chunk. An image without pixels has no chunks to place.
    const std::uint64_t across = (W + cw - 1) / cw;
    const std::uint64_t down = (H + ch - 1) / ch;
    std::uint64_t per_plane = across * down;
    if (per_plane > std::numeric_limits<std::uint32_t>::max())
        per_plane = std::numeric_limits<std::uint32_t>::max();
    if (per_plane == 0) return lzw_fail("a chunk has no size");
    // Bands stored apart repeat the same grid of chunks, so the remainder gives the place. For a
    // 1,000 x 600 image in 256 x 256 tiles there are 4 across and 3 down; chunk 19 is place 7,
    // with its top at 256, its left edge at 768 and v = 232.
    const std::uint64_t i = n % per_plane;
    const std::uint64_t top = (i / across) * ch;
    const std::uint64_t r = top >= H ? 0 : std::min(H - top, ch);
    std::uint64_t v = W;
    if (tiled) {
        const std::uint64_t left = (i % across) * cw;
        v = left >= W ? 0 : std::min(W - left, cw);
    }
    // 6. Sizes.
    const std::uint64_t max_expanded = std::min(tags.max_expanded, kMaxChunkBytes);
    // Dividing the limit avoids a product that could overflow, and makes the multiplication on the
    // next line fit.
    if (cw > max_expanded / (s * t)) return lzw_fail("a chunk is too large");
    const std::uint64_t K = s * t * cw;
    // Tiles are stored at full height, padding included, while the last strip holds only the rows
    // left. With three 8-bit bands the tile above has K = 768 and E = 196,608.
    const std::uint64_t rows_stored = tiled ? ch : r;
    if (rows_stored != 0 && K > max_expanded / rows_stored) return lzw_fail("a chunk is too large");
    const std::uint64_t E = K * rows_stored;
    // 7. Where the chunk lies.
    if (!tags.offset || !tags.byte_count) return lzw_fail("no such chunk");
    const std::uint64_t count = *tags.byte_count;
    if (count > std::min(tags.max_packed, kMaxChunkBytes)) return lzw_fail("a chunk is too large");
    // 8. Read the compressed bytes, after checking the input holds them.
    if (*tags.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return lzw_fail("an LZW chunk is cut short");
    // The offset is compared first, so the subtraction can't wrap. If the seek itself fails, the
    // read below decides.
    if (auto end = input.seek(SeekFrom::End, 0);
        end && (*end < *tags.offset || *end - *tags.offset < count))
        return lzw_fail("an LZW chunk is cut short");
    if (auto at = input.seek(SeekFrom::Start, static_cast<std::int64_t>(*tags.offset)); !at)
        return lzw_fail(at.error());
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(count));
    auto whole = read_exact(input, packed);
    if (!whole) return lzw_fail(whole.error());
    if (!*whole) return lzw_fail("an LZW chunk is cut short");
    // 9. Expand.
    const std::vector<std::uint8_t> bytes = lzw::lzw_expand(packed, E);
    packed = {};
    // Only rows inside the image are required, so a bottom tile may lack its padding rows.
    if (bytes.size() < K * r) return lzw_fail("an LZW chunk is shorter than its strip or tile");
    // 10.
    auto kind = sample_kind_for(format, bits);
    if (!kind) return lzw_fail(kind.error());
    // Predictor 3 rearranges the bytes of floating-point values, so it is taken only with sample
    // format 3.
    if (predictor != 1 && predictor != 2 && !(predictor == 3 && format == 3))
        return lzw_fail("predictor " + std::to_string(predictor) +
                        " isn't supported for these samples");
    // 11. Rows, unpacked straight into the list.
    const std::uint64_t keep = v * s;
    ChunkSamples list = ChunkSamples::make(*kind, static_cast<std::size_t>(keep * r));
    std::uint8_t* out = nullptr;
    // The list's vector type depends on the kind, but unpack_row writes raw bytes, so only the
    // start address is taken.
    std::visit([&](auto& values) { out = reinterpret_cast<std::uint8_t*>(values.data()); }, list.v);
    // Kept outside the loop so that its memory is reused from row to row.
    std::vector<std::uint8_t> scratch;
    for (std::uint64_t row = 0; row < r; ++row) {
        const std::span<const std::uint8_t> bytes_of_row(bytes.data() + row * K,
                                                         static_cast<std::size_t>(K));
        lzw::unpack_row(bytes_of_row, static_cast<std::size_t>(t), static_cast<std::size_t>(s),
                        predictor, tags.little_endian, static_cast<std::size_t>(keep),
                        out + row * keep * t, scratch);
    }
    return list;
}

// Reads through the decoder's own input, so that input's position changes.
base::Result<ChunkSamples> lzw_decode_chunk(Decoder& decoder, std::uint64_t n) {
    return lzw_decode_chunk(LzwChunkTags::of(decoder, n), decoder.input(), n);
}

}  // namespace orvella::data::geotiff

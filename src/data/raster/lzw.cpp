#include "data/raster/lzw.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace orvella::data::lzw {

namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kTableSize = 4096;

// The string table: each entry is a prefix entry plus one byte.
struct Table {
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

std::vector<std::uint8_t> lzw_expand(std::span<const std::uint8_t> compressed, std::uint64_t expected) {
    std::vector<std::uint8_t> out;
    if (expected == 0) return out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 65536)));
    auto table = std::make_unique<Table>();
    unsigned next = kFirstFree, width = 9;
    int old = -1;
    const std::uint64_t total_bits = static_cast<std::uint64_t>(compressed.size()) * 8;
    std::uint64_t bit = 0;
    std::array<std::uint8_t, kTableSize> scratch{};

    const auto read_code = [&]() -> unsigned {
        unsigned code = 0;
        for (unsigned k = 0; k < width; ++k, ++bit)
            code = (code << 1) | ((compressed[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
        return code;
    };
    // Appends entry `code`, stopping at the expected size.
    const auto emit = [&](unsigned code) {
        const unsigned len = table->length[code];
        unsigned c = code;
        for (unsigned k = len; k-- > 0;) {
            scratch[k] = table->last[c];
            c = table->prefix[c];
        }
        const std::uint64_t room = expected - out.size();
        out.insert(out.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(len, room)));
    };
    const auto add = [&](unsigned prefix, std::uint8_t byte) {
        if (next >= kTableSize) return;
        table->prefix[next] = static_cast<std::uint16_t>(prefix);
        table->length[next] = static_cast<std::uint16_t>(table->length[prefix] + 1);
        table->last[next] = byte;
        table->first[next] = table->first[prefix];
        ++next;
        // TIFF widens the codes one entry early.
        if (next >= (1u << width) - 1 && width < 12) ++width;
    };

    while (out.size() < expected && bit + width <= total_bits) {
        const unsigned code = read_code();
        if (code == kEnd) break;
        if (code == kClear) {
            next = kFirstFree;
            width = 9;
            old = -1;
            continue;
        }
        if (old < 0) {
            if (code > 255) break;
            emit(code);
        } else if (code < next) {
            add(static_cast<unsigned>(old), table->first[code]);
            emit(code);
        } else if (code == next && next < kTableSize) {
            add(static_cast<unsigned>(old), table->first[static_cast<unsigned>(old)]);
            emit(code);
        } else {
            break;  // a code not yet in the table: the stream is damaged
        }
        old = static_cast<int>(code);
    }
    return out;
}

std::vector<std::uint64_t> row_samples(std::span<const std::uint8_t> row, std::size_t width, bool little_endian) {
    std::vector<std::uint64_t> out;
    if (width == 0) return out;
    out.reserve((row.size() + width - 1) / width);
    for (std::size_t at = 0; at < row.size(); at += width) {
        const std::size_t n = std::min(width, row.size() - at);
        std::uint64_t v = 0;
        if (little_endian) {
            for (std::size_t k = n; k-- > 0;) v = (v << 8) | row[at + k];
        } else {
            for (std::size_t k = 0; k < n; ++k) v = (v << 8) | row[at + k];
        }
        out.push_back(v);
    }
    return out;
}

void undo_horizontal_differencing(std::vector<std::uint64_t>& values, std::size_t stride, unsigned bytes) {
    if (stride == 0) return;
    const std::uint64_t mask = bytes >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
    for (std::size_t j = 0; j + stride < values.size(); ++j) values[j + stride] = (values[j] + values[j + stride]) & mask;
}

std::vector<std::uint64_t> undo_float_predictor(std::span<const std::uint8_t> row, std::size_t s, std::size_t t) {
    std::vector<std::uint64_t> out;
    if (t == 0 || row.size() < t) return out;
    std::vector<std::uint8_t> b(row.begin(), row.end());
    for (std::size_t j = s; j < b.size(); ++j) b[j] = static_cast<std::uint8_t>(b[j] + b[j - s]);
    const std::size_t m = b.size() / t;
    out.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
        std::uint64_t v = 0;
        for (std::size_t p = 0; p < t; ++p) v = (v << 8) | b[p * m + i];
        out[i] = v;
    }
    return out;
}

}  // namespace orvella::data::lzw

namespace orvella::data::geotiff {

namespace {

constexpr std::uint64_t kMaxChunkBytes = 268'435'456;

base::Result<ChunkSamples> lzw_fail(std::string text) { return base::fail("GeoTIFF: " + std::move(text)); }

template <class T>
void narrow_into(std::vector<T>& v, std::span<const std::uint64_t> raw) {
    v.reserve(v.size() + raw.size());
    for (std::uint64_t x : raw) {
        if constexpr (std::is_same_v<T, float>) v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(x)));
        else if constexpr (std::is_same_v<T, double>) v.push_back(std::bit_cast<double>(x));
        else v.push_back(static_cast<T>(x));
    }
}

std::optional<std::uint64_t> first_u64(const std::optional<std::vector<std::uint64_t>>& v) {
    if (!v || v->empty()) return std::nullopt;
    return v->front();
}

std::optional<std::uint16_t> first_u16(const std::optional<std::vector<std::uint16_t>>& v) {
    if (!v || v->empty()) return std::nullopt;
    return v->front();
}

}  // namespace

base::Result<ChunkSamples> sample_buffer_for(std::uint16_t format, std::uint16_t bits, std::size_t capacity) {
    ChunkSamples::Kind kind;
    if ((format == 1 || format == 4) && bits == 8) kind = ChunkSamples::U8;
    else if ((format == 1 || format == 4) && bits == 16) kind = ChunkSamples::U16;
    else if ((format == 1 || format == 4) && bits == 32) kind = ChunkSamples::U32;
    else if ((format == 1 || format == 4) && bits == 64) kind = ChunkSamples::U64;
    else if (format == 2 && bits == 8) kind = ChunkSamples::I8;
    else if (format == 2 && bits == 16) kind = ChunkSamples::I16;
    else if (format == 2 && bits == 32) kind = ChunkSamples::I32;
    else if (format == 2 && bits == 64) kind = ChunkSamples::I64;
    else if (format == 3 && bits == 32) kind = ChunkSamples::F32;
    else if (format == 3 && bits == 64) kind = ChunkSamples::F64;
    else
        return base::fail(std::to_string(bits) + "-bit samples of format " + std::to_string(format) +
                          " aren't supported");
    ChunkSamples s = ChunkSamples::make(kind, 0);
    std::visit([&](auto& v) { v.reserve(capacity); }, s.v);
    return s;
}

void append_samples(ChunkSamples& list, std::span<const std::uint64_t> raw) {
    switch (list.kind()) {
        case ChunkSamples::U8: narrow_into(std::get<ChunkSamples::U8>(list.v), raw); break;
        case ChunkSamples::U16: narrow_into(std::get<ChunkSamples::U16>(list.v), raw); break;
        case ChunkSamples::U32: narrow_into(std::get<ChunkSamples::U32>(list.v), raw); break;
        case ChunkSamples::U64: narrow_into(std::get<ChunkSamples::U64>(list.v), raw); break;
        case ChunkSamples::F16: break;
        case ChunkSamples::F32: narrow_into(std::get<ChunkSamples::F32>(list.v), raw); break;
        case ChunkSamples::F64: narrow_into(std::get<ChunkSamples::F64>(list.v), raw); break;
        case ChunkSamples::I8: narrow_into(std::get<ChunkSamples::I8>(list.v), raw); break;
        case ChunkSamples::I16: narrow_into(std::get<ChunkSamples::I16>(list.v), raw); break;
        case ChunkSamples::I32: narrow_into(std::get<ChunkSamples::I32>(list.v), raw); break;
        case ChunkSamples::I64: narrow_into(std::get<ChunkSamples::I64>(list.v), raw); break;
    }
}

LzwChunkTags LzwChunkTags::of(const Decoder& d, std::uint64_t n) {
    LzwChunkTags t;
    t.width = d.width();
    t.height = d.height();
    t.little_endian = d.little_endian();
    t.tile_width = first_u64(d.tag_u64s(tag::kTileWidth));
    t.tile_length = first_u64(d.tag_u64s(tag::kTileLength));
    t.rows_per_strip = first_u64(d.tag_u64s(tag::kRowsPerStrip));
    t.bits = d.tag_u16s(tag::kBitsPerSample);
    t.sample_format = d.tag_u16s(tag::kSampleFormat);
    t.samples_per_pixel = first_u64(d.tag_u64s(tag::kSamplesPerPixel));
    t.planar = first_u16(d.tag_u16s(tag::kPlanarConfiguration));
    t.predictor = first_u16(d.tag_u16s(tag::kPredictor));
    t.photometric = first_u16(d.tag_u16s(tag::kPhotometric));
    auto offsets = d.tag_u64s(tag::kTileOffsets);
    if (!offsets) offsets = d.tag_u64s(tag::kStripOffsets);
    auto counts = d.tag_u64s(tag::kTileByteCounts);
    if (!counts) counts = d.tag_u64s(tag::kStripByteCounts);
    if (offsets && n < offsets->size()) t.offset = (*offsets)[n];
    if (counts && n < counts->size()) t.byte_count = (*counts)[n];
    return t;
}

base::Result<ChunkSamples> lzw_decode_chunk(const LzwChunkTags& tags, ByteSource& input, std::uint64_t n) {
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
        ch = tags.rows_per_strip ? std::min(H, *tags.rows_per_strip) : H;
    }
    if (cw == 0 || ch == 0) return lzw_fail("a chunk has no size");
    // 2. Bits.
    std::uint16_t bits = 1;
    if (tags.bits && !tags.bits->empty()) {
        bits = tags.bits->front();
        if (!std::all_of(tags.bits->begin(), tags.bits->end(), [&](std::uint16_t b) { return b == bits; })) bits = 0;
    }
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64)
        return lzw_fail(std::to_string(bits) + "-bit LZW samples aren't supported");
    const std::uint64_t t = bits / 8;
    // 3. Sample layout and predictor.
    const std::uint16_t format = tags.sample_format && !tags.sample_format->empty() ? tags.sample_format->front() : 1;
    const std::uint64_t spp = std::min<std::uint64_t>(tags.samples_per_pixel.value_or(1), 65535);
    const std::uint64_t s = tags.planar.value_or(1) == 2 ? 1 : (spp == 0 ? 1 : spp);
    const std::uint16_t predictor = tags.predictor.value_or(1);
    // 4.
    if (tags.photometric == std::uint16_t{0}) return lzw_fail("WhiteIsZero LZW images aren't supported");
    // 5. Place the chunk. An image without pixels has no chunks to place.
    const std::uint64_t across = (W + cw - 1) / cw;
    const std::uint64_t down = (H + ch - 1) / ch;
    std::uint64_t per_plane = across * down;
    if (per_plane > std::numeric_limits<std::uint32_t>::max()) per_plane = std::numeric_limits<std::uint32_t>::max();
    if (per_plane == 0) return lzw_fail("a chunk has no size");
    const std::uint64_t i = n % per_plane;
    const std::uint64_t top = (i / across) * ch;
    const std::uint64_t r = top >= H ? 0 : std::min(H - top, ch);
    std::uint64_t v = W;
    if (tiled) {
        const std::uint64_t left = (i % across) * cw;
        v = left >= W ? 0 : std::min(W - left, cw);
    }
    // 6. Sizes.
    if (cw > kMaxChunkBytes / (s * t)) return lzw_fail("a chunk is too large");
    const std::uint64_t K = s * t * cw;
    const std::uint64_t rows_stored = tiled ? ch : r;
    if (rows_stored != 0 && K > kMaxChunkBytes / rows_stored) return lzw_fail("a chunk is too large");
    const std::uint64_t E = K * rows_stored;
    // 7. Where the chunk lies.
    if (!tags.offset || !tags.byte_count) return lzw_fail("no such chunk");
    const std::uint64_t count = *tags.byte_count;
    if (count > kMaxChunkBytes) return lzw_fail("a chunk is too large");
    // 8. Read the compressed bytes, after checking the input holds them.
    if (*tags.offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return lzw_fail("an LZW chunk is cut short");
    if (auto end = input.seek(SeekFrom::End, 0); end && (*end < *tags.offset || *end - *tags.offset < count))
        return lzw_fail("an LZW chunk is cut short");
    if (auto at = input.seek(SeekFrom::Start, static_cast<std::int64_t>(*tags.offset)); !at)
        return lzw_fail(at.error());
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < packed.size()) {
        auto k = input.read(std::span<std::uint8_t>(packed.data() + got, packed.size() - got));
        if (!k) return lzw_fail(k.error());
        if (*k == 0) break;
        got += *k;
    }
    if (got < packed.size()) return lzw_fail("an LZW chunk is cut short");
    // 9. Expand.
    const std::vector<std::uint8_t> bytes = lzw::lzw_expand(packed, E);
    packed = {};
    if (bytes.size() < K * r) return lzw_fail("an LZW chunk is shorter than its strip or tile");
    // 10.
    auto list = sample_buffer_for(format, bits, static_cast<std::size_t>(v * s * r));
    if (!list) return lzw_fail(list.error());
    // 11. Rows.
    std::size_t at = 0;
    for (std::uint64_t row = 0; row < r && at < bytes.size(); ++row) {
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(K, bytes.size() - at));
        const std::span<const std::uint8_t> bytes_of_row(bytes.data() + at, len);
        at += len;
        std::vector<std::uint64_t> values;
        if (predictor == 1 || predictor == 2) {
            values = lzw::row_samples(bytes_of_row, static_cast<std::size_t>(t), tags.little_endian);
            if (predictor == 2) lzw::undo_horizontal_differencing(values, static_cast<std::size_t>(s), static_cast<unsigned>(t));
        } else if (predictor == 3 && format == 3) {
            values = lzw::undo_float_predictor(bytes_of_row, static_cast<std::size_t>(s), static_cast<std::size_t>(t));
        } else {
            return lzw_fail("predictor " + std::to_string(predictor) + " isn't supported for these samples");
        }
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(v * s, values.size()));
        append_samples(*list, std::span<const std::uint64_t>(values.data(), keep));
    }
    return std::move(*list);
}

base::Result<ChunkSamples> lzw_decode_chunk(Decoder& decoder, std::uint64_t n) {
    return lzw_decode_chunk(LzwChunkTags::of(decoder, n), decoder.input(), n);
}

}  // namespace orvella::data::geotiff

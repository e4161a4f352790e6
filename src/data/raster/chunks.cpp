/*
 * Reads TIFF image data as float bands, one chunk at a time. A wrapper around the byte source
 * rewrites palette markers as the bytes pass through, so a decoder opened on it takes palette
 * images for grey ones. The band read then builds a chunk grid from the tags, fills the output
 * with NaN, and skips chunks that no sampled pixel falls in. The rest are decoded and copied into
 * their cells, either on the caller's decoder or by workers that each open their own and draw
 * chunk numbers from a shared counter. Workers write to the bands without a lock, which relies on
 * two chunk numbers never mapping to the same cell.
 */
#include "data/raster/chunks.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include "base/cores.hpp"
#include "base/numparse.hpp"
#include "base/saturate.hpp"
#include "data/raster/lzw.hpp"

namespace orvella::data::geotiff {

namespace {

// Also what ends the scan when a chain of directories loops back on itself.
constexpr std::size_t kMaxPaletteDirectories = 64;
// Checked before the entry buffer is sized, so a directory takes at most 4096 * 20 = 81,920 bytes.
constexpr std::uint64_t kMaxPaletteEntries = 4096;
constexpr unsigned kMaxWorkers = 16;
constexpr std::uint64_t kParallelMinChunks = 16;
// Bytes of decoded chunks the workers of one read may hold at once.
constexpr std::uint64_t kInFlightBytes = 480'000'000;

// Whether `out` was filled: a short read and an I/O error alike end the scan.
bool filled(ByteSource& src, std::span<std::uint8_t> out) {
    return read_exact(src, out).value_or(false);
}

// Half-precision bits widened exactly to a float.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1Fu;
    std::uint32_t mant = h & 0x3FFu;
    std::uint32_t bits;
    if (exp == 0x1F) {
        // Infinity and NaN: the exponent becomes all ones in the wider format too, and the
        // mantissa keeps its bits, so a NaN stays a NaN.
        bits = sign | 0x7F800000u | (mant << 13);
    } else if (exp != 0) {
        // The exponent bias goes from 15 to 127, hence + 112: 0x3C00 has exponent 15, which
        // becomes 127, giving 1.0.
        bits = sign | ((exp + 112) << 23) | (mant << 13);
    } else if (mant == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the mantissa.
        std::uint32_t e = 113;
        // Ends because the mantissa isn't zero here. For 0x0001 it shifts ten times, e falls from
        // 113 to 103, and the result is 2^(103 - 127) = 2^-24, the smallest half. The leading bit
        // is then masked off, as a normal float implies it.
        while ((mant & 0x400u) == 0) {
            mant <<= 1;
            --e;
        }
        bits = sign | (e << 23) | ((mant & 0x3FFu) << 13);
    }
    return std::bit_cast<float>(bits);
}

// Calls f(vector, to_float) with the typed samples and the conversion of one
// of them to the nearest float (half-precision bits widened exactly).
template <class F>
void with_samples(const ChunkSamples& samples, F&& f) {
    // Half floats and 16-bit integers are both held as uint16_t vectors, so the element type alone
    // can't tell them apart; the kind has to be asked before the visit.
    const bool half = samples.kind() == ChunkSamples::F16;
    std::visit(
        [&](const auto& v) {
            using T = typename std::decay_t<decltype(v)>::value_type;
            if constexpr (std::is_same_v<T, std::uint16_t>) {
                if (half) {
                    f(v, [](std::uint16_t x) { return half_to_float(x); });
                    return;
                }
            }
            f(v, [](T x) { return static_cast<float>(x); });
        },
        samples.v);
}

ChunkLayout make_layout(const Decoder& decoder, std::uint32_t width, std::uint32_t height,
                        std::size_t bands, bool apart) {
    ChunkLayout l;
    l.width = width;
    l.height = height;
    l.bands_apart = apart;
    std::uint64_t cw, ch;
    // The presence of TileWidth alone decides between tiles and strips. A strip is treated as a
    // chunk as wide as the image, so the code after this needs no second case.
    if (const auto tile_width = first_tag_value(decoder, tag::kTileWidth)) {
        cw = *tile_width;
        ch = first_tag_value(decoder, tag::kTileLength).value_or(256);
        if (cw == 0) cw = 1;
        if (ch == 0) ch = 1;
    } else {
        cw = width;
        const auto rps = first_tag_value(decoder, tag::kRowsPerStrip);
        if (!rps)
            ch = height;
        else if (*rps == 0)
            ch = 1;
        else
            ch = std::min<std::uint64_t>(*rps, std::max<std::uint32_t>(height, 1));
    }
    constexpr std::uint64_t u32max = std::numeric_limits<std::uint32_t>::max();
    l.chunk_width = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(cw, 1, u32max));
    l.chunk_height = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(ch, 1, u32max));
    // Rounded up so a partly filled last column counts: 1000 pixels in tiles of 256 make 4 across.
    l.chunks_across = static_cast<std::uint32_t>(ceil_div(width, l.chunk_width));
    const std::uint64_t per_plane =
        static_cast<std::uint64_t>(l.chunks_across) * ceil_div(height, l.chunk_height);
    // Both factors fit 32 bits, so the 64-bit product can't wrap; it is capped rather than cut to
    // its low bits.
    l.chunks_per_plane = static_cast<std::uint32_t>(std::min(per_plane, u32max));
    const std::uint64_t b = std::max<std::size_t>(bands, 1);
    l.planes = apart ? b : 1;
    // Chunky pixels hold every sample of the image, which may be more than
    // the bands kept (an extra sample after them).
    const std::uint64_t spp = first_tag_value(decoder, tag::kSamplesPerPixel).value_or(1);
    // This is the stride from one pixel to the next in the decoded samples. With 3 bands kept and
    // 4 samples a pixel it must be 4, or each pixel after the first would be read from the wrong
    // place.
    l.samples_per_chunk_pixel = apart ? 1 : std::max<std::uint64_t>(b, spp);
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------
// Palette images presented as grey ones.

base::Result<std::unique_ptr<PaletteAsGrayReader>> PaletteAsGrayReader::make(
    std::unique_ptr<ByteSource> inner) {
    if (auto at = inner->seek(SeekFrom::Start, 0); !at) return base::fail(at.error());
    std::vector<Patch> patches;
    // A lambda so that a bad header or directory can leave the scan early and still reach the
    // rewind below. Patches found before that point are kept.
    [&] {
        std::uint8_t head[16];
        if (!filled(*inner, std::span(head, 8))) return;
        bool le;
        if (head[0] == 'I' && head[1] == 'I')
            le = true;
        else if (head[0] == 'M' && head[1] == 'M')
            le = false;
        else
            return;
        // 42 marks a classic TIFF and 43 a BigTIFF, whose first directory offset is 8 bytes long
        // and sits in the second half of a 16-byte header.
        const std::uint64_t magic = uint_at(head + 2, 2, le);
        if (magic != 42 && magic != 43) return;
        const bool big = magic == 43;
        std::uint64_t dir;
        if (big) {
            if (!filled(*inner, std::span(head + 8, 8))) return;
            dir = uint_at(head + 8, 8, le);
        } else {
            dir = uint_at(head + 4, 4, le);
        }
        // A classic directory has a 2-byte count, 12-byte entries with the value at byte 8, and a
        // 4-byte link to the next; BigTIFF has 8, 20, 12 and 8.
        const std::size_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12,
                          value_at = big ? 12 : 8, next_size = big ? 8 : 4;
        // The two bytes of the 16-bit value 1 in the file's own byte order: 1, 0 for little-endian
        // and 0, 1 for big-endian.
        const std::uint8_t first = le ? 1 : 0, second = le ? 0 : 1;
        std::vector<std::uint8_t> entries;
        for (std::size_t d = 0; d < kMaxPaletteDirectories && dir != 0; ++d) {
            // The source seeks by a signed offset, so a larger value would turn negative in the
            // cast.
            if (dir > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return;
            if (!inner->seek(SeekFrom::Start, static_cast<std::int64_t>(dir))) return;
            std::uint8_t buf[8];
            if (!filled(*inner, std::span(buf, count_size))) return;
            const std::uint64_t count = uint_at(buf, count_size, le);
            if (count > kMaxPaletteEntries) return;
            entries.resize(static_cast<std::size_t>(count) * entry_size);
            if (!filled(*inner, entries)) return;
            // The decoder takes the first PhotometricInterpretation entry of
            // a directory; so does the patch (at most one a directory).
            for (std::uint64_t e = 0; e < count; ++e) {
                const std::uint8_t* p = entries.data() + e * entry_size;
                if (uint_at(p, 2, le) != tag::kPhotometric) continue;
                // The patch keeps the absolute file position of the value. In a classic file with
                // a directory at 8, the third entry (e = 2) gives 8 + 2 + 24 + 8 = 42.
                if (uint_at(p + 2, 2, le) == 3 && uint_at(p + value_at, 2, le) == 3)
                    patches.push_back(
                        {dir + count_size + e * entry_size + value_at, first, second});
                break;
            }
            // The count and entries have been read in full, so the source now stands right at the
            // link to the next directory.
            if (!filled(*inner, std::span(buf, next_size))) return;
            dir = uint_at(buf, next_size, le);
        }
    }();
    // The new reader counts its position from 0, so the wrapped source must stand there as well;
    // otherwise the patches would land on the wrong bytes.
    if (auto at = inner->seek(SeekFrom::Start, 0); !at) return base::fail(at.error());
    return std::unique_ptr<PaletteAsGrayReader>(
        new PaletteAsGrayReader(std::move(inner), std::move(patches)));
}

base::Result<std::size_t> PaletteAsGrayReader::read(std::span<std::uint8_t> out) {
    // Only the *n bytes really read are patched and counted, and a failed read leaves the position
    // as it was.
    auto n = inner_->read(out);
    if (!n) return n;
    const std::uint64_t start = pos_, end = pos_ + *n;
    // Each of the two patched bytes is replaced wherever it falls, so a read
    // that starts or ends between them still sees the grey value.
    for (const Patch& p : patches_) {
        // With a patch at 42, a read covering bytes 43 to 50 skips this line and gets only the
        // second byte, at out[0].
        if (p.pos >= start && p.pos < end) out[static_cast<std::size_t>(p.pos - start)] = p.first;
        if (p.pos + 1 >= start && p.pos + 1 < end)
            out[static_cast<std::size_t>(p.pos + 1 - start)] = p.second;
    }
    pos_ = end;
    return n;
}

base::Result<std::uint64_t> PaletteAsGrayReader::seek(SeekFrom from, std::int64_t offset) {
    auto at = inner_->seek(from, offset);
    // Follows the position the source reports, not the requested offset, so seeks from any origin
    // keep the patches aligned. A failed seek leaves it unchanged.
    if (at) pos_ = *at;
    return at;
}

// ---------------------------------------------------------------------------
// Samples to floats, palettes.

std::string lead(std::string_view text) {
    return "GeoTIFF: " + std::string(text);
}

std::string sample_type_name(ChunkSamples::Kind kind) {
    // Indexed by the kind's number, so the order here must match the enumerators of
    // ChunkSamples::Kind.
    static constexpr const char* names[] = {"UInt8",   "UInt16",  "UInt32",  "UInt64",
                                            "Float16", "Float32", "Float64", "Int8",
                                            "Int16",   "Int32",   "Int64"};
    return kind < std::size(names) ? names[kind] : "Float32";
}

std::pair<std::vector<float>, std::string> samples_to_f32(ChunkSamples samples) {
    std::string name = sample_type_name(samples.kind());
    // Samples that are floats already are moved out without a copy; the other types go through a
    // converted vector.
    if (auto* floats = std::get_if<ChunkSamples::F32>(&samples.v))
        return {std::move(*floats), std::move(name)};
    std::vector<float> out;
    with_samples(samples, [&](const auto& v, auto to_float) {
        out.resize(v.size());
        std::transform(v.begin(), v.end(), out.begin(), to_float);
    });
    return {std::move(out), std::move(name)};
}

std::vector<Rgba8> palette_from_color_map(std::span<const std::uint16_t> map, std::size_t n) {
    std::vector<Rgba8> out;
    // Dividing the map's size avoids 3 * n, which could overflow for a huge n. A map that is too
    // short gives an empty palette.
    if (map.size() / 3 < n) return out;  // callers check; never read past the map
    out.reserve(n);
    // The map holds n reds, then n greens, then n blues. Dividing by 257 takes 16 bits to 8 with
    // both ends exact: 65535 / 257 = 255.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(Rgba8{static_cast<std::uint8_t>(map[i] / 257),
                            static_cast<std::uint8_t>(map[n + i] / 257),
                            static_cast<std::uint8_t>(map[2 * n + i] / 257), 255});
    return out;
}

base::Result<std::unique_ptr<ByteSource>> open_file_decoder(const std::string& path) {
    auto file = open_file_source(path, 8192);
    if (!file) return base::fail(file.error());
    auto reader = PaletteAsGrayReader::make(std::move(*file));
    if (!reader) return base::fail(reader.error());
    return std::unique_ptr<ByteSource>(std::move(*reader));
}

// ---------------------------------------------------------------------------
// Chunks.

base::Result<ChunkSamples> read_chunk(Decoder& decoder, std::uint64_t n) {
    auto own = decoder.read_chunk(n);
    if (own) return own;
    // The lead is added only here, since the decoder's own message lacks it. For an LZW image that
    // message is dropped and the result of the second attempt is returned as it is.
    if (!is_lzw_compressed(decoder)) return base::fail(lead(own.error()));
    return lzw_decode_chunk(decoder, n);
}

ChunkLayout::Place ChunkLayout::place(std::uint64_t k) const {
    const std::uint64_t per = std::max<std::uint32_t>(chunks_per_plane, 1);
    const std::uint64_t across = std::max<std::uint32_t>(chunks_across, 1);
    // The plane is dropped first, as planes share one grid. For a 1000 x 600 image in 256-pixel
    // tiles (4 across, 12 a plane), chunk 19 gives i = 7, so y0 = 256, x0 = 768, 256 rows and 232
    // columns.
    const std::uint64_t i = k % per;
    Place p;
    p.y0 = (i / across) * chunk_height;
    p.x0 = (i % across) * chunk_width;
    // A chunk that starts beyond the image gets no rows; without the test the unsigned subtraction
    // would wrap to a huge count.
    p.rows = p.y0 >= height ? 0 : std::min<std::uint64_t>(height - p.y0, chunk_height);
    p.columns = p.x0 >= width ? 0 : std::min<std::uint64_t>(width - p.x0, chunk_width);
    return p;
}

bool ChunkLayout::wanted(std::uint64_t k, std::uint32_t step) const {
    const Place p = place(k);
    const std::uint64_t s = std::max<std::uint32_t>(step, 1);
    // Finds the first multiple of the step at or after the chunk's start and asks whether it lies
    // before its end, in both directions. Rows 256 to 511 hold row 300 at step 100 but none at
    // step 1000, where the next is 1000. An empty place is never wanted.
    return s * ceil_div(p.y0, s) < p.y0 + p.rows && s * ceil_div(p.x0, s) < p.x0 + p.columns;
}

namespace {

template <class T, class ToFloat>
void place_typed(const ChunkLayout& layout, std::vector<std::vector<float>>& bands,
                 std::span<const T> samples, ToFloat to_float, std::uint64_t plane, std::uint64_t k,
                 std::uint32_t step, std::uint64_t out_width) {
    if (bands.empty()) return;
    const ChunkLayout::Place p = layout.place(k);
    const std::uint64_t r = p.rows, c = p.columns;
    const std::uint64_t u = std::max<std::uint64_t>(layout.samples_per_chunk_pixel, 1);
    const std::uint64_t cw = layout.chunk_width, ch = layout.chunk_height;
    const std::uint64_t count = samples.size();
    // w is the row length, in pixels, that the samples were stored with. Edge chunks may come cut
    // to the image or padded to full size, and only the sample count tells which: for 256 visible
    // rows and 232 of 256 columns, 59,392 samples mean w = 232 and 65,536 mean w = 256.
    std::uint64_t w;
    if (count == r * c * u || count == ch * c * u)
        w = c;
    else if (count == r * cw * u || count == ch * cw * u)
        w = cw;
    // A short chunk of whole rows (fewer rows than the chunk has): its rows
    // keep their width; dividing by the chunk's rows would shear them.
    else if (count < r * cw * u && count % (cw * u) == 0)
        w = cw;
    else if (count < r * c * u && c > 0 && count % (c * u) == 0)
        w = c;
    else
        w = count / std::max<std::uint64_t>(r, 1) / u;
    w = std::max<std::uint64_t>(w, 1);
    const std::uint64_t s = std::max<std::uint32_t>(step, 1);
    const std::uint64_t x_end = std::min<std::uint64_t>(layout.width, p.x0 + cw);
    // Sampling is aligned to the image, not to the chunk: at step 3 a chunk starting at row 256
    // begins with row 258. Neighbouring chunks therefore continue one regular grid.
    const std::uint64_t y_first = s * ceil_div(p.y0, s), x_first = s * ceil_div(p.x0, s);
    for (std::uint64_t y = y_first; y < p.y0 + r; y += s) {
        std::uint64_t x = x_first;
        if (s == 1 && x < x_end) {
            // Every column: the row's cells that lie wholly within the samples
            // and the bands are copied in one sweep; only a cut-short tail
            // goes through the checks below.
            const std::uint64_t row_src = u * w * (y - p.y0);
            const std::uint64_t cell0 = out_width * y + x;
            // The length of one band bounds the sweep for all of them, so the bands passed in must
            // be equally long. The min only keeps this look-up in range; a plane without a band is
            // still not written.
            const std::uint64_t size =
                bands[layout.bands_apart ? std::min<std::uint64_t>(plane, bands.size() - 1) : 0]
                    .size();
            std::uint64_t n = x_end - x;
            // Counts whole pixels only, so a pixel cut off partway is left to the loop below,
            // which tests each sample by itself.
            n = std::min(n, row_src < count ? (count - row_src) / u : 0);
            n = std::min(n, cell0 < size ? size - cell0 : 0);
            const T* from = samples.data() + row_src;
            if (layout.bands_apart) {
                if (plane < bands.size())
                    std::transform(from, from + n, bands[plane].data() + cell0, to_float);
            } else if (u == 1) {
                std::transform(from, from + n, bands[0].data() + cell0, to_float);
            } else {
                const std::uint64_t nb = std::min<std::uint64_t>(u, bands.size());
                // One band at a time, reading every u-th sample. Samples beyond the last band are
                // passed over.
                for (std::uint64_t b = 0; b < nb; ++b) {
                    float* to = bands[b].data() + cell0;
                    for (std::uint64_t i = 0; i < n; ++i) to[i] = to_float(from[i * u + b]);
                }
            }
            x += n;
        }
        // At step 1 this handles only what the sweep left; at larger steps it does the whole row.
        for (; x < x_end; x += s) {
            // x and y are multiples of the step, so the divisions are exact: at step 4, column 260
            // goes to output column 65.
            const std::uint64_t cell = out_width * (y / s) + x / s;
            const std::uint64_t src = u * (w * (y - p.y0) + (x - p.x0));
            if (layout.bands_apart) {
                if (plane >= bands.size() || cell >= bands[plane].size() || src >= count) continue;
                bands[plane][cell] = to_float(samples[src]);
            } else {
                for (std::uint64_t b = 0; b < u && b < bands.size(); ++b) {
                    // Tested for each sample, so a pixel cut short still fills its first bands
                    // while the others keep their value.
                    if (cell >= bands[b].size() || src + b >= count) continue;
                    bands[b][cell] = to_float(samples[src + b]);
                }
            }
        }
    }
}

}  // namespace

void place_chunk(const ChunkLayout& layout, std::vector<std::vector<float>>& bands,
                 std::span<const float> samples, std::uint64_t plane, std::uint64_t k,
                 std::uint32_t step, std::uint64_t out_width) {
    place_typed(
        layout, bands, samples, [](float x) { return x; }, plane, k, step, out_width);
}

void place_chunk(const ChunkLayout& layout, std::vector<std::vector<float>>& bands,
                 const ChunkSamples& samples, std::uint64_t plane, std::uint64_t k,
                 std::uint32_t step, std::uint64_t out_width) {
    with_samples(samples, [&](const auto& v, auto to_float) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        place_typed(layout, bands, std::span<const T>(v), to_float, plane, k, step, out_width);
    });
}

namespace {

// What the workers of one parallel read share.
struct Shared {
    // The references point into the caller's frame, so the threads must be joined before the read
    // returns.
    const ChunkLayout& layout;
    std::uint64_t total;
    std::uint32_t step;
    std::uint64_t out_width;
    const ReopenFactory& factory;
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> stop{false};
    std::mutex error_lock;
    std::optional<std::string> error;
    // Guards type_name only; the bands are written without it.
    std::mutex output_lock;
    std::vector<std::vector<float>>& bands;
    std::string& type_name;
    // Set by a worker that ended by an exception: no text is made there (the
    // failure may be running out of memory); the joining thread words it.
    std::atomic<bool> broke{false};

    void record_first_error(std::string e) {
        // Stops the others before waiting for the lock. The message kept is that of whichever
        // worker gets here first, not of the lowest chunk number.
        stop.store(true);
        std::lock_guard<std::mutex> g(error_lock);
        if (!error) error = std::move(e);
    }
};

void decimated_read_worker(Shared& sh) {
    auto input = sh.factory.open();
    if (!input) {
        sh.record_first_error(lead(input.error()));
        return;
    }
    // Each worker has its own source and decoder because both carry a current position, which
    // threads can't share.
    auto decoder = Decoder::open(std::move(*input), sh.factory.limits);
    if (!decoder) {
        sh.record_first_error(lead(decoder.error()));
        return;
    }
    if (decoder->image_index() != sh.factory.image_index) {
        if (auto moved = decoder->seek_image(sh.factory.image_index); !moved) {
            sh.record_first_error(lead(moved.error()));
            return;
        }
    }
    // Looked at between chunks only, so a worker finishes the chunk in hand before it stops.
    while (!sh.stop.load()) {
        // The atomic step gives each number to one worker. The counter runs past the total, by at
        // most one for each worker that ends that way.
        const std::uint64_t k = sh.counter.fetch_add(1);
        if (k >= sh.total) break;
        if (!sh.layout.wanted(k, sh.step)) continue;
        auto chunk = read_chunk(*decoder, k);
        if (!chunk) {
            sh.record_first_error(chunk.error());
            return;
        }
        {
            // Several workers assign this string, so it needs the lock; the block ends before the
            // placing so that the slow part runs in parallel.
            std::lock_guard<std::mutex> g(sh.output_lock);
            sh.type_name = sample_type_name(chunk->kind());
        }
        // Chunks cover disjoint cells (a chunk number names one place of one
        // plane), so workers place their samples side by side without a lock.
        place_chunk(sh.layout, sh.bands, *chunk,
                    k / std::max<std::uint32_t>(sh.layout.chunks_per_plane, 1), k, sh.step,
                    sh.out_width);
    }
}

}  // namespace

namespace {

// Sizes a band and marks every cell missing (NaN), large bands on several
// threads: the first touch of a large band's pages dominates a whole read
// when one thread makes it.
void fill_missing(std::vector<float>& band, std::size_t cells) {
    constexpr std::size_t kSlice = std::size_t{1} << 22;
    const float missing = std::bit_cast<float>(0x7FC00000u);
    band.resize(cells);
    // Rounded up: 10,000,000 cells make 3 slices of up to 4,194,304. No cells make no slices, and
    // the call below returns at once.
    const std::size_t slices = (cells + kSlice - 1) / kSlice;
    std::atomic<std::size_t> next{0};
    auto run = [&]() noexcept {
        for (std::size_t i = next.fetch_add(1); i < slices; i = next.fetch_add(1)) {
            const std::size_t from = i * kSlice;
            std::fill(band.begin() + static_cast<std::ptrdiff_t>(from),
                      band.begin() + static_cast<std::ptrdiff_t>(std::min(cells, from + kSlice)),
                      missing);
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(
        {slices, std::size_t{base::usable_cores()}, std::size_t{kMaxWorkers}}));
    // Starts at 1 because the calling thread is one of the n. It takes slices too, so the band
    // gets filled even if no thread could be started.
    for (unsigned t = 1; t < n; ++t) {
        try {
            threads.emplace_back(run);
        } catch (...) {
            break;  // the threads started and this one share the slices
        }
    }
    run();
    for (std::thread& th : threads) th.join();
}

}  // namespace

base::Result<DecimatedBands> read_bands_decimated(Decoder& decoder, std::uint32_t width,
                                                  std::uint32_t height, std::size_t bands,
                                                  bool apart, std::uint32_t step,
                                                  const std::optional<ReopenFactory>& factory) {
    if (step == 0) step = 1;
    const std::uint64_t ow = ceil_div(width, step), oh = ceil_div(height, step);
    DecimatedBands out;
    // Stays as the answer when no chunk is read; otherwise a decoded chunk's type replaces it.
    out.sample_type = "Float32";
    out.bands.resize(bands);
    for (auto& band : out.bands) fill_missing(band, static_cast<std::size_t>(ow * oh));
    const ChunkLayout layout = make_layout(decoder, width, height, bands, apart);
    const std::uint64_t per_plane = std::max<std::uint32_t>(layout.chunks_per_plane, 1);
    // Uses the unclamped count, so an image without pixels has a total of 0 and reads nothing.
    // per_plane is raised to 1 only to be a valid divisor.
    const std::uint64_t total = layout.planes * layout.chunks_per_plane;

    const unsigned processors =
        factory && factory->workers != 0 ? factory->workers : base::usable_cores();
    if (factory && total >= kParallelMinChunks && processors > 1) {
        // The values follow the member order of Shared, so a member added or moved there must be
        // matched here. The workers fill out.bands and out.sample_type directly.
        Shared sh{layout, total, step, ow, *factory,  {},
                  {},     {},    {},   {}, out.bands, out.sample_type};
        // Each worker holds one decoded chunk at a time: no more workers than
        // the in-flight allowance has room for.
        const std::uint64_t chunk_bytes = base::sat_mul_u64(
            base::sat_mul_u64(std::uint64_t{layout.chunk_width} * layout.chunk_height,
                              layout.samples_per_chunk_pixel),
            bytes_per_sample(decoder));
        const std::uint64_t room =
            std::max<std::uint64_t>(1, kInFlightBytes / std::max<std::uint64_t>(chunk_bytes, 1));
        const unsigned n =
            static_cast<unsigned>(std::min<std::uint64_t>({processors, kMaxWorkers, room}));
        std::vector<std::thread> threads;
        threads.reserve(n);
        for (unsigned t = 0; t < n; ++t) {
            try {
                threads.emplace_back([&sh] {
                    // An exception that left a thread's function would end the whole process, so
                    // it is turned into flags here.
                    try {
                        decimated_read_worker(sh);
                    } catch (...) {
                        sh.broke.store(true);
                        sh.stop.store(true);
                    }
                });
            } catch (...) {
                break;  // no more threads: those started share the chunks
            }
        }
        // If not even one thread started, control falls through to the loop below, which reads
        // everything with the caller's decoder.
        if (!threads.empty()) {
            for (std::thread& th : threads) th.join();
            // After the joins no thread writes the error any more, so it is read without its lock.
            // A recorded message is preferred to the general one.
            if (sh.error) return base::fail(*sh.error);
            if (sh.broke.load()) return base::fail(lead("a chunk couldn't be decoded"));
            return out;
        }
    }

    for (std::uint64_t k = 0; k < total; ++k) {
        if (!layout.wanted(k, step)) continue;
        auto chunk = read_chunk(decoder, k);
        if (!chunk) return base::fail(chunk.error());
        out.sample_type = sample_type_name(chunk->kind());
        place_chunk(layout, out.bands, *chunk, k / per_plane, k, step, ow);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Tag helpers.

std::uint16_t max_bits_per_sample(const Decoder& decoder) {
    auto bits = decoder.tag_u16s(tag::kBitsPerSample);
    // A missing, unreadable or empty tag counts as 8 bits.
    if (!bits || bits->empty()) return 8;
    return *std::max_element(bits->begin(), bits->end());
}

std::uint32_t bytes_per_sample(const Decoder& decoder) {
    // Rounded up to whole bytes: 12 bits take 2, and 1 bit takes 1.
    return std::max<std::uint32_t>((std::uint32_t{max_bits_per_sample(decoder)} + 7) / 8, 1);
}

bool is_lzw_compressed(const Decoder& decoder) {
    // Compression 5 is LZW. An absent tag compares unequal, so it gives false.
    return first_tag_value(decoder, tag::kCompression) == 5u;
}

bool extra_sample_is_alpha(const Decoder& decoder) {
    // Holds only for images of exactly two samples, a value and one extra; the extra sample is
    // alpha when its type is 1 (associated) or 2 (unassociated).
    if (first_tag_value(decoder, tag::kSamplesPerPixel) != 2u) return false;
    const auto extra = first_tag_value(decoder, tag::kExtraSamples);
    return extra == 1u || extra == 2u;
}

std::uint32_t chunk_count(std::uint32_t width, std::uint32_t height, std::uint32_t chunk_width,
                          std::uint32_t chunk_height) {
    // A chunk side of 0 is taken as 1 to avoid dividing by zero, and the 64-bit product is capped
    // instead of wrapping.
    const std::uint64_t n = ceil_div(width, std::max<std::uint32_t>(chunk_width, 1)) *
                            ceil_div(height, std::max<std::uint32_t>(chunk_height, 1));
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> param_value(std::span<const std::pair<std::string, std::string>> params,
                                       std::string_view name) {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return std::nullopt;
}

bool param_is_finite(std::span<const std::pair<std::string, std::string>> params,
                     std::string_view name) {
    const auto text = param_value(params, name);
    if (!text) return false;
    const auto v = base::parse_f64(*text);
    // Text that parses as infinity or NaN is refused as well, like a missing name or unreadable
    // text.
    return v && std::isfinite(*v);
}

}  // namespace orvella::data::geotiff

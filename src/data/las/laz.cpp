// The LASzip record, the chunk table and the chunk driver of LAZ files.
//
// The point data begins with the 64-bit offset of the chunk table (-1 when
// the writer put it at the end of the file, the offset then in the file's
// last 8 bytes), followed by the chunks. The table holds a version, the
// chunk count and, arithmetic-coded, each chunk's byte size (and point count
// for chunks of varying size) as differences from the chunk before. Chunks
// are independent, so they decode in parallel, each into its own list of
// kept records; the lists are joined in chunk order, which gives the same
// points as one decode from the start.
#include "data/las/laz.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include "base/bytes.hpp"
#include "base/saturate.hpp"
#include "data/las/arithmetic.hpp"
#include "data/las/laz_internal.hpp"

namespace orvella::data::las {

namespace {

constexpr std::uint32_t kVariableChunks = 0xFFFFFFFFu;

// Chunk sizes of fixed-size chunks below this are not walked when the chunk
// table is lost: each step of the walk sets up a whole decoder set for a
// chunk, so tiny chunks would cost far more than their points.
constexpr std::uint64_t kMinWalkedChunk = 100;

// Item types with their fixed sizes (0: any size from 1) and the versions
// this reader decodes.
struct ItemRule {
    LazItemType type;
    std::uint16_t size;
    std::uint16_t version;
    bool layered;
};
constexpr ItemRule kItemRules[] = {
    {LazItemType::Byte, 0, 2, false},          {LazItemType::Point10, 20, 2, false},
    {LazItemType::GpsTime11, 8, 2, false},     {LazItemType::Rgb12, 6, 2, false},
    {LazItemType::WavePacket13, 29, 1, false}, {LazItemType::Point14, 30, 3, true},
    {LazItemType::Rgb14, 6, 3, true},          {LazItemType::RgbNir14, 8, 3, true},
    {LazItemType::WavePacket14, 29, 3, true},  {LazItemType::Byte14, 0, 3, true},
};

const ItemRule* rule_of(std::uint16_t type) {
    for (const auto& r : kItemRules) {
        if (static_cast<std::uint16_t>(r.type) == type) return &r;
    }
    return nullptr;
}

// Fills `out` from `offset`: from the bytes in memory when there are any,
// else through the input's reader.
bool read_input(const LazInput& input, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > input.size || out.size() > input.size - offset) return false;
    if (!input.whole.empty()) {
        if (offset > input.whole.size() || out.size() > input.whole.size() - offset) return false;
        std::copy_n(input.whole.begin() + static_cast<std::ptrdiff_t>(offset), out.size(),
                    out.begin());
        return true;
    }
    return input.read_at && input.read_at(offset, out);
}

// A chunk as located: where its bytes start, how many there may be, and the
// positions of its points.
struct Located {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    std::uint64_t first = 0;
    std::uint64_t points = 0;
    std::uint64_t want = 0;  // the points of it that are considered
    bool in_work = false;    // holds a kept position, so it is decoded
};

// Reads the chunk table at `table_at`: the chunks it lists in order, as far as
// they are sound and needed to cover `considered` points.
std::vector<Located> read_chunk_table(const LazInfo& info, const LazInput& input,
                                      std::uint64_t table_at, std::uint64_t data_start,
                                      std::uint64_t point_count, std::uint64_t considered,
                                      std::uint16_t record_length) {
    std::vector<Located> chunks;
    if (table_at < data_start || table_at > input.size || input.size - table_at < 8) return chunks;
    std::uint8_t head[8];
    if (!read_input(input, table_at, head)) return chunks;
    const std::span<const std::uint8_t> hs(head, 8);
    if (base::load_le<std::uint32_t>(hs.data()) != 0) return chunks;
    const std::uint64_t count = base::load_le<std::uint32_t>(hs.data() + 4);
    const std::uint64_t coded_at = table_at + 8;
    // Each entry takes a few bytes at most; never read more than remains.
    const std::uint64_t coded_len = std::min<std::uint64_t>(
        input.size - coded_at, base::sat_add_u64(base::sat_mul_u64(count, 16), 64));
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> coded;
    if (!input.whole.empty()) {
        coded = input.whole.subspan(static_cast<std::size_t>(coded_at),
                                    static_cast<std::size_t>(coded_len));
    } else {
        owned.resize(static_cast<std::size_t>(coded_len));
        if (!read_input(input, coded_at, owned)) return chunks;
        coded = owned;
    }
    ArithmeticDecoder dec;
    dec.init(coded);
    IntegerDecompressor ic(32, 2);
    ic.init();
    const bool variable = info.chunk_size == kVariableChunks;
    std::int32_t last_points = 0, last_bytes = 0;
    std::uint64_t at = data_start, first = 0;
    for (std::uint64_t i = 0; i < count && first < considered && first < point_count; ++i) {
        std::uint64_t points;
        if (variable) {
            last_points = ic.decompress(dec, last_points, 0);
            points = static_cast<std::uint32_t>(last_points);
        } else {
            points = std::min<std::uint64_t>(info.chunk_size, point_count - first);
        }
        last_bytes = ic.decompress(dec, last_bytes, 1);
        const std::uint64_t bytes = static_cast<std::uint32_t>(last_bytes);
        // A chunk that claims nothing, runs past the table, or is too small
        // to hold its raw first point (and, with more points, the 4 bytes
        // the coded rest starts with) ends the sound part of the table.
        // The last bound keeps the number of chunks, and what is kept for
        // each, a fraction of the file's size.
        const std::uint64_t least = points > 1 ? std::uint64_t(record_length) + 4 : record_length;
        if (dec.overrun() || points == 0 || bytes == 0 || bytes < least || bytes > table_at - at)
            break;
        points = std::min(points, point_count - first);
        chunks.push_back({at, bytes, first, points, 0, false});
        at += bytes;
        first += points;
    }
    return chunks;
}

struct ChunkOutcome {
    std::uint64_t decoded = 0;
    std::vector<std::uint8_t> kept;  // kept records, each `prefix` bytes
    std::vector<std::uint64_t> positions;
};

// Decodes one located chunk into its own outcome; never throws.
ChunkOutcome decode_located(const LazInfo& info, const LazInput& input, const Located& c,
                            std::uint16_t record_length, std::uint64_t stride, std::size_t prefix,
                            LazFields fields) {
    ChunkOutcome out;
    try {
        std::vector<std::uint8_t> owned;
        std::span<const std::uint8_t> bytes;
        if (c.offset > input.size) return out;
        const std::uint64_t len = std::min(c.bytes, input.size - c.offset);
        if (!input.whole.empty()) {
            bytes = input.whole.subspan(static_cast<std::size_t>(c.offset),
                                        static_cast<std::size_t>(len));
        } else {
            owned.resize(static_cast<std::size_t>(len));
            if (!read_input(input, c.offset, owned)) return out;
            bytes = owned;
        }
        const PointSink sink = [&out, prefix](std::uint64_t position,
                                              std::span<const std::uint8_t> record) {
            const std::size_t n = std::min(prefix, record.size());
            out.kept.insert(out.kept.end(), record.begin(),
                            record.begin() + static_cast<std::ptrdiff_t>(n));
            out.kept.resize(out.kept.size() + (prefix - n), 0);
            out.positions.push_back(position);
        };
        auto r = decode_chunk(info, bytes, c.first, c.want, record_length, stride, sink, fields);
        if (auto* n = std::get_if<std::uint64_t>(&r)) {
            out.decoded = *n;
        } else {
            // A chunk found unsound may have given its raw first point
            // before it knew: none of its points count.
            out.kept.clear();
            out.positions.clear();
        }
    } catch (...) {
        // A failed allocation or any other failure leaves the chunk undecoded;
        // the driver reports the points passed before it.
        out.kept.clear();
        out.positions.clear();
        out.decoded = 0;
    }
    return out;
}

bool holds_kept_position(std::uint64_t first, std::uint64_t end, std::uint64_t stride) {
    const std::uint64_t next = first % stride == 0 ? first : first + (stride - first % stride);
    return next < end;
}

}  // namespace

std::variant<LazInfo, std::string> parse_laszip_record(std::span<const std::uint8_t> payload,
                                                       std::uint16_t record_length) {
    if (payload.size() < 34) return std::string("the laszip record is too short");
    LazInfo info;
    info.compressor = base::load_le<std::uint16_t>(payload.data());
    info.coder = base::load_le<std::uint16_t>(payload.data() + 2);
    info.version_major = payload[4];
    info.version_minor = payload[5];
    info.revision = base::load_le<std::uint16_t>(payload.data() + 6);
    info.options = base::load_le<std::uint32_t>(payload.data() + 8);
    info.chunk_size = base::load_le<std::uint32_t>(payload.data() + 12);
    info.special_evlr_count =
        static_cast<std::int64_t>(base::load_le<std::uint64_t>(payload.data() + 16));
    info.special_evlr_offset =
        static_cast<std::int64_t>(base::load_le<std::uint64_t>(payload.data() + 24));
    const std::uint16_t items = base::load_le<std::uint16_t>(payload.data() + 32);
    if (payload.size() - 34 < std::size_t(items) * 6)
        return std::string("the laszip record's item list is cut");
    if (info.compressor < 1 || info.compressor > 3) {
        return "compressor " + std::to_string(info.compressor) + " isn't read";
    }
    if (info.coder != 0) return "coder " + std::to_string(info.coder) + " isn't read";
    if (info.compressor != 1 && info.chunk_size == 0) return std::string("a chunk size of 0");
    std::uint32_t total = 0;
    for (std::uint16_t i = 0; i < items; ++i) {
        LazItem item{base::load_le<std::uint16_t>(payload.data() + 34 + 6 * i),
                     base::load_le<std::uint16_t>(payload.data() + 36 + 6 * i),
                     base::load_le<std::uint16_t>(payload.data() + 38 + 6 * i)};
        const ItemRule* rule = rule_of(item.type);
        if (!rule) return "an item of unknown type " + std::to_string(item.type);
        if ((rule->size != 0 && item.size != rule->size) || item.size == 0) {
            return "an item of type " + std::to_string(item.type) + " of " +
                   std::to_string(item.size) + " bytes";
        }
        if (rule->layered != (info.compressor == 3)) {
            return "an item of type " + std::to_string(item.type) + " with compressor " +
                   std::to_string(info.compressor);
        }
        // Version 1 of the point-wise items (and version 4 of the layered
        // ones, which codes like version 3) differ only in their coding.
        const bool version_ok =
            item.version == rule->version || (rule->layered && item.version == 4);
        if (!version_ok) {
            return "version " + std::to_string(item.version) + " of item type " +
                   std::to_string(item.type) + " isn't read";
        }
        total += item.size;
        info.items.push_back(item);
    }
    if (info.items.empty()) return std::string("the laszip record lists no items");
    if (total != record_length) {
        return "the items take " + std::to_string(total) + " bytes of a " +
               std::to_string(record_length) + "-byte record";
    }
    return info;
}

std::variant<std::uint64_t, std::string> decode_chunk(const LazInfo& info,
                                                      std::span<const std::uint8_t> chunk,
                                                      std::uint64_t first, std::uint64_t points,
                                                      std::uint16_t record_length,
                                                      std::uint64_t stride, const PointSink& keep,
                                                      LazFields fields) {
    if (info.compressor == 3) {
        return detail::decode_layered_chunk(info, chunk, first, points, record_length, stride, keep,
                                            fields);
    }
    return detail::decode_pointwise_chunk(info, chunk, first, points, record_length, stride, keep);
}

std::variant<std::uint64_t, std::string> decode_points(
    const LazInfo& info, const LazInput& input, std::uint64_t point_data_offset,
    std::uint64_t point_count, std::uint16_t record_length, std::uint64_t considered,
    std::uint64_t stride, const PointSink& keep, LazFields fields) {
    if (stride == 0) stride = 1;
    considered = std::min(considered, point_count);
    if (considered == 0) return std::uint64_t(0);
    if (point_data_offset > input.size) return std::uint64_t(0);
    const std::size_t prefix = std::min<std::size_t>(record_length, kKeptRecordPrefix);

    // Locate the chunks.
    std::vector<Located> chunks;
    std::uint64_t data_start = point_data_offset;
    bool can_walk = false;
    if (info.compressor == 1) {
        // One stream of every point, without a table.
        chunks.push_back({data_start, input.size - data_start, 0, point_count});
    } else {
        if (input.size - point_data_offset < 8) return std::uint64_t(0);
        std::uint8_t pointer[8];
        if (!read_input(input, point_data_offset, pointer)) return std::uint64_t(0);
        auto table_at = static_cast<std::int64_t>(base::load_le<std::uint64_t>(pointer));
        data_start = point_data_offset + 8;
        if (table_at == -1 && input.size >= 8) {
            std::uint8_t tail[8];
            if (read_input(input, input.size - 8, tail))
                table_at = static_cast<std::int64_t>(base::load_le<std::uint64_t>(tail));
        }
        if (table_at > 0) {
            chunks = read_chunk_table(info, input, static_cast<std::uint64_t>(table_at), data_start,
                                      point_count, considered, record_length);
        }
        // Without a (whole) table, chunks of a fixed size are found one after
        // the other, each where the one before ended.
        can_walk = info.chunk_size != kVariableChunks && info.chunk_size >= kMinWalkedChunk;
    }

    // Decode, in parallel, every located chunk that holds a kept position.
    // Outcomes are kept per work item, not per chunk; once a chunk stops
    // short, the chunks after it are not needed (the join ends there), so
    // work items past the first failure return at once.
    std::vector<std::size_t> work;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto& c = chunks[i];
        if (c.first >= considered) break;
        c.want = std::min(c.points, considered - c.first);
        if (holds_kept_position(c.first, c.first + c.want, stride)) {
            work.push_back(i);
            c.in_work = true;
        }
    }
    std::vector<ChunkOutcome> outcomes(work.size());
    std::atomic<std::size_t> first_failed{work.size()};
    // Each body publishes its outcomes with a release count that the joining
    // thread acquires below: the pool's own join already orders them, but
    // this keeps the hand-over visible to the thread checker, which does not
    // see inside the pool library.
    std::atomic<std::size_t> bodies_done{0};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, work.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t w = range.begin(); w != range.end(); ++w) {
                              if (w > first_failed.load(std::memory_order_relaxed)) continue;
                              const Located& c = chunks[work[w]];
                              outcomes[w] = decode_located(info, input, c, record_length, stride,
                                                           prefix, fields);
                              if (outcomes[w].decoded < c.want) {
                                  std::size_t seen = first_failed.load(std::memory_order_relaxed);
                                  while (w < seen && !first_failed.compare_exchange_weak(seen, w)) {
                                  }
                              }
                          }
                          bodies_done.fetch_add(1, std::memory_order_release);
                      });
    (void)bodies_done.load(std::memory_order_acquire);

    // Join them in chunk order, up to the first chunk that stopped short.
    std::uint64_t passed = 0;
    const auto hand_on = [&](const ChunkOutcome& o) {
        for (std::size_t k = 0; k < o.positions.size(); ++k) {
            keep(o.positions[k], std::span<const std::uint8_t>(o.kept.data() + k * prefix, prefix));
        }
    };
    std::size_t w = 0;
    for (std::size_t i = 0; i < chunks.size() && chunks[i].first < considered; ++i) {
        if (!chunks[i].in_work) {
            passed += chunks[i].want;
            continue;
        }
        const ChunkOutcome& o = outcomes[w++];
        hand_on(o);
        passed += o.decoded;
        if (o.decoded < chunks[i].want) return passed;
    }
    if (passed >= considered || !can_walk || info.compressor == 1) return passed;

    // Walk on from the end of the last located chunk, one chunk at a time.
    std::uint64_t at = chunks.empty() ? data_start : chunks.back().offset + chunks.back().bytes;
    while (passed < considered && at < input.size) {
        const std::uint64_t want = std::min<std::uint64_t>(info.chunk_size, considered - passed);
        const std::uint64_t len = input.size - at;
        std::vector<std::uint8_t> owned;
        std::span<const std::uint8_t> bytes;
        if (!input.whole.empty()) {
            bytes =
                input.whole.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(len));
        } else {
            // Far more than a chunk of this size ever takes.
            const std::uint64_t cap = std::min<std::uint64_t>(
                len, base::sat_add_u64(base::sat_mul_u64(want, std::uint64_t(record_length) + 64),
                                       4096));
            owned.resize(static_cast<std::size_t>(cap));
            if (!read_input(input, at, owned)) break;
            bytes = owned;
        }
        ChunkOutcome o;
        std::uint64_t consumed = 0;
        const PointSink sink = [&o, prefix](std::uint64_t position,
                                            std::span<const std::uint8_t> record) {
            const std::size_t n = std::min(prefix, record.size());
            o.kept.insert(o.kept.end(), record.begin(),
                          record.begin() + static_cast<std::ptrdiff_t>(n));
            o.kept.resize(o.kept.size() + (prefix - n), 0);
            o.positions.push_back(position);
        };
        if (info.compressor == 3) {
            // Layered chunks say their own length only to their decoder:
            // the walk can take one chunk reaching to the end of the bytes.
            if (!chunks.empty()) break;
            auto r = detail::decode_layered_chunk(info, bytes, passed, want, record_length, stride,
                                                  sink, fields);
            if (auto* n = std::get_if<std::uint64_t>(&r))
                o.decoded = *n;
            else
                o.positions.clear();
            hand_on(o);
            passed += o.decoded;
            break;
        }
        auto r = detail::decode_pointwise_chunk_measured(info, bytes, passed, want, record_length,
                                                         stride, sink, consumed);
        if (auto* n = std::get_if<std::uint64_t>(&r))
            o.decoded = *n;
        else
            o.positions.clear();
        hand_on(o);
        passed += o.decoded;
        if (o.decoded < want || consumed == 0) break;
        at += consumed;
    }
    return passed;
}

}  // namespace orvella::data::las

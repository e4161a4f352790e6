// The layered chunks of LAS 1.4 point formats 6 to 10. A chunk holds its
// first point raw, the count of points, the byte size of every layer, then
// the layers: each an arithmetic-coded stream of its own (returns and X/Y,
// Z, classification, flags, intensity, scan angle, user data, point source,
// GPS time; RGB; NIR; wave packet; one per extra byte). A layer of zero bytes
// means its value never changes within the chunk. The point item keeps four
// sets of contexts, one per scanner channel, and the other items follow the
// channel it decodes.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "data/las/arithmetic.hpp"
#include "data/las/laz.hpp"
#include "data/las/laz_internal.hpp"
#include "data/las/laz_layered_internal.hpp"

namespace orvella::data::las::detail {

namespace {

using namespace layered;

// The bytes of the chunk after the raw first point, read in order.
class ChunkCursor {
  public:
    // The cursor keeps `pos_` at or below the size of `bytes_`: both readers test the remainder
    // before they advance. That is why `size() - pos_` cannot wrap below zero, and a new reader
    // must keep the same rule.
    explicit ChunkCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool u32(std::uint32_t& v) {
        if (bytes_.size() - pos_ < 4) return false;
        v = base::load_le<std::uint32_t>(bytes_.data() + pos_);
        pos_ += 4;
        return true;
    }
    // The next `n` bytes, if that many remain.
    bool take(std::uint64_t n, std::span<const std::uint8_t>& out) {
        // Compares against what remains instead of adding `n` to `pos_`, so a huge size cannot
        // overflow the sum. Zero bytes is a valid request and gives an empty span, even at the
        // very end of the chunk.
        if (n > bytes_.size() - pos_) return false;
        out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
        pos_ += static_cast<std::size_t>(n);
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// One coded layer: its decoder, or nothing when the value stays put.
struct Layer {
    // The size stated in the chunk. It stays set for a layer that is passed over, while `changed`
    // stays false, so the two can disagree in a partial decode.
    std::uint32_t size = 0;
    bool changed = false;
    ArithmeticDecoder dec;
    // An empty layer leaves the decoder uninitialised, so readers must test `changed` before they
    // touch `dec`. The returns and XY layer is the exception: the point decoder reads it untested,
    // and the chunk decode refuses a chunk where it is empty.
    void start(std::span<const std::uint8_t> bytes) {
        changed = !bytes.empty();
        if (changed) dec.init(bytes);
    }
    bool overrun() const { return changed && dec.overrun(); }
};

// A model made on first use and reset the first time a context uses it.
class LazyModels {
  public:
    LazyModels(std::size_t count, std::uint32_t symbols) : models_(count), symbols_(symbols) {}
    // Must run before the first `at`, because `ready_` has no entries until then. Models made
    // earlier are kept and only marked stale, so a restart costs no new allocations.
    void reset() { ready_.assign(models_.size(), 0); }
    // Two separate tests: the first makes the model once for the life of the object, the second
    // brings it back to its initial state once after each `reset`. Without the second, a restarted
    // context would go on with statistics the encoder had dropped.
    ArithmeticModel& at(std::size_t i) {
        if (!models_[i]) models_[i] = std::make_unique<ArithmeticModel>(symbols_);
        if (!ready_[i]) {
            models_[i]->init();
            ready_[i] = 1;
        }
        return *models_[i];
    }

  private:
    std::vector<std::unique_ptr<ArithmeticModel>> models_;
    std::vector<std::uint8_t> ready_;
    std::uint32_t symbols_;
};

// All that the point item remembers for one scanner channel: the last point, the predictions and
// the adaptive models. Models adapt with each symbol, so a context must see the same symbols in
// the same order as the encoder's context did, or all later values of the channel come out wrong.
struct Point14Context {
    Point14Context()
        : number_of_returns(16, 16),
          return_number(16, 16),
          classification(64, 256),
          flags(64, 64),
          user_data(64, 256) {
        // Eight models of 128 symbols, one for each value of the three-bit context built from the
        // last point at the top of `Point14Decoder::read`.
        for (int i = 0; i < 8; ++i) changed_values.emplace_back(128);
    }
    // Set for all four contexts at the start of a chunk and cleared by `start`. A channel is set
    // up when the first point switches to it, not before.
    bool unused = true;
    Point14 last;
    // Indexed by two bits for the place of the return in its pulse and one bit for a GPS time
    // change, hence eight entries.
    std::array<std::uint16_t, 8> last_intensity{};
    // Indexed by the return map's value times two plus the GPS time change bit. Twelve entries
    // mean that the map's value has to stay below 6.
    std::array<Median5, 12> last_x_diff{}, last_y_diff{};
    std::array<std::int32_t, 8> last_z{};

    std::vector<ArithmeticModel> changed_values;
    ArithmeticModel scanner_channel{3};
    LazyModels number_of_returns, return_number;
    ArithmeticModel return_number_gps_same{13};
    IntegerDecompressor ic_dx{32, 2}, ic_dy{32, 22}, ic_z{32, 20};
    LazyModels classification, flags, user_data;
    IntegerDecompressor ic_intensity{16, 4}, ic_scan_angle{16, 2}, ic_point_source{16};

    std::uint32_t gps_last = 0, gps_next = 0;  // the current and the newest GPS time sequence
    // Up to four interleaved time sequences, each with its last time, the step it usually makes
    // and a count of extreme steps. `gps_last` indexes all three arrays, so they have to be
    // changed together.
    std::array<std::uint64_t, 4> last_gpstime{};
    std::array<std::int32_t, 4> last_gpstime_diff{};
    std::array<std::int32_t, 4> multi_extreme_counter{};
    // The second model has five symbols: 0 for a coded difference, 1 for a full time, and 2 to 4
    // for a switch to one of the three other sequences.
    ArithmeticModel gpstime_multi{kL14GpsMultiTotal}, gpstime_0diff{5};
    // Nine contexts, one for each way a time is predicted: 0 with no known step, 1 to 6 for
    // multiples of the step, 7 for a multiple of zero and 8 for the high half of a full time.
    IntegerDecompressor ic_gpstime{32, 9};

    // Starts this context from the point `from`.
    void start(const Point14& from) {
        for (auto& m : changed_values) m.init();
        scanner_channel.init();
        number_of_returns.reset();
        return_number.reset();
        return_number_gps_same.init();
        ic_dx.init();
        ic_dy.init();
        for (int i = 0; i < 12; ++i) {
            last_x_diff[i] = Median5{};
            last_y_diff[i] = Median5{};
        }
        ic_z.init();
        // All eight levels start from the same height, so the first point seen at any level is
        // predicted from the point that started the context.
        last_z.fill(from.z);
        classification.reset();
        flags.reset();
        user_data.reset();
        ic_intensity.init();
        last_intensity.fill(from.intensity);
        ic_scan_angle.init();
        ic_point_source.init();
        gpstime_multi.init();
        gpstime_0diff.init();
        ic_gpstime.init();
        gps_last = gps_next = 0;
        // A zero step sends the first time change through `gpstime_0diff`, since there is no step
        // yet to take a multiple of.
        last_gpstime_diff.fill(0);
        multi_extreme_counter.fill(0);
        last_gpstime = {from.gps_bits, 0, 0, 0};
        last = from;
        // The first point of a context counts as having no time change, whatever the source point
        // had. This flag is part of the context for the next point's change bits.
        last.gps_time_change = false;
        unused = false;
    }
};

// Layers of the point item, in stream order.
enum L14 {
    // The order is that of the sizes and bytes in the chunk, and the values index `layers`, so
    // entries cannot be moved or inserted freely. `kL14Layers` is the count and must stay last.
    kReturnsXY,
    kZ,
    kClass,
    kFlags,
    kIntensity,
    kScanAngle,
    kUserData,
    kPointSource,
    kGpsTime,
    kL14Layers
};

// Rebuilds points one after another from the change bits and the layers. The caller starts the
// layers, calls `start` with the raw first point, then calls `read` once per point; none can be
// left out, because each point is coded against earlier ones. `context` hands the scanner channel
// to the decoders of the other items.
class Point14Decoder {
  public:
    std::array<Layer, kL14Layers> layers;

    void start(const std::uint8_t* raw, std::uint32_t& context) {
        for (auto& c : contexts_) c.unused = true;
        Point14 p;
        p.read(raw);
        // The channel of the raw point picks the first context, so it has to be below 4. The other
        // three contexts are filled when the stream first switches to them.
        current_ = p.scanner_channel;
        context = current_;
        contexts_[current_].start(p);
    }

    // Decodes the next point into `out` (30 bytes); false when a GPS time
    // sequence cannot be followed.
    bool read(std::uint8_t* out, std::uint32_t& context) {
        Point14Context* c = &contexts_[current_];
        ArithmeticDecoder& dxy = layers[kReturnsXY].dec;
        // Three bits about the previous point choose the model: first return, last return, time
        // changed. A single return with a new time gives 1 + 2 + 4 = 7. This is worked out before
        // any channel switch, so it describes the previous point in the stream, not the last one
        // of the new channel.
        std::uint32_t lpr = (c->last.return_number == 1 ? 1u : 0u);
        lpr += (c->last.return_number >= c->last.number_of_returns ? 2u : 0u);
        lpr += (c->last.gps_time_change ? 4u : 0u);
        // Seven flags in one symbol: bits 0 and 1 tell how the return number changes, bit 2 the
        // number of returns, bit 3 the scan angle, bit 4 the GPS time, bit 5 the point source and
        // bit 6 the scanner channel.
        const std::uint32_t changed = dxy.decode_symbol(c->changed_values[lpr]);
        if (changed & (1u << 6)) {
            const std::uint32_t diff = dxy.decode_symbol(c->scanner_channel);
            // Three symbols name the three other channels, as staying put is already told by bit
            // 6. From channel 3, symbol 0 gives (3 + 0 + 1) % 4 = 0. The result always differs
            // from `current_`, so `start` below copies from another context and not from itself.
            const std::uint32_t channel = (current_ + diff + 1) % 4;
            if (contexts_[channel].unused) contexts_[channel].start(c->last);
            current_ = channel;
            context = current_;
            c = &contexts_[current_];
            // A context just started holds a copy of the old channel's point, with the old channel
            // number in it, so the number has to be set again.
            c->last.scanner_channel = static_cast<std::uint8_t>(channel);
        }
        Point14& last = c->last;
        const bool point_source_change = (changed & (1u << 5)) != 0;
        const bool gps_time_change = (changed & (1u << 4)) != 0;
        const bool scan_angle_change = (changed & (1u << 3)) != 0;

        // The old counts are kept because they choose the models for the new ones, while `last` is
        // overwritten on the way.
        const std::uint32_t last_n = last.number_of_returns;
        const std::uint32_t last_r = last.return_number;
        std::uint32_t n = last_n;
        if (changed & (1u << 2)) {
            // Sixteen models, chosen by the old number of returns. The new number is stored at
            // once, as the contexts below are built from the new values.
            n = dxy.decode_symbol(c->number_of_returns.at(last_n));
            last.number_of_returns = static_cast<std::uint8_t>(n);
        }
        std::uint32_t r = last_r;
        switch (changed & 3u) {
            case 0:
                break;
            case 1:
                r = (last_r + 1) % 16;
                break;
            case 2:
                // Adding 15 modulo 16 steps back by one without going negative: from 3 it gives 18
                // % 16 = 2, and from 0 it gives 15.
                r = (last_r + 15) % 16;
                break;
            default:
                // With a new time the return number is coded outright. With the same time it is
                // coded as a step: the 13 symbols plus 2 cover steps 2 to 14, since 0, +1 and -1
                // (that is 15) have codes of their own. From return 1, symbol 0 gives return 3.
                if (gps_time_change)
                    r = dxy.decode_symbol(c->return_number.at(last_r));
                else
                    r = (last_r + dxy.decode_symbol(c->return_number_gps_same) + 2) % 16;
                break;
        }
        last.return_number = static_cast<std::uint8_t>(r);

        const std::uint32_t m = kReturnMap6[n][r];
        const std::uint32_t l = return_level8(n, r);
        // Place of the return in its pulse: 3 for a single return, 2 for the first of several, 1
        // for the last of several and 0 for one in between. Return 1 of 3 gives 2, return 3 of 3
        // gives 1.
        std::uint32_t cpr = (r == 1 ? 2u : 0u);
        cpr += (r >= n ? 1u : 0u);

        const std::uint32_t xi = (m << 1) | (gps_time_change ? 1u : 0u);
        // The step in X is predicted by the median of the recent steps of points with a like
        // return and time change. The median then takes in the real step, not the correction, so
        // it tracks the data.
        std::int32_t diff = c->ic_dx.decompress(dxy, c->last_x_diff[xi].get(), n == 1 ? 1 : 0);
        last.x = wrap_add(last.x, diff);
        c->last_x_diff[xi].add(diff);

        // The size class of the X correction just read helps to choose the context for Y, so X
        // must be decoded first. It is made even, capped at 20, and its low bit tells a single
        // return: k = 7 with one return gives 6 + 1 = 7. The largest value is 21, which fits the
        // 22 contexts of `ic_dy`.
        std::uint32_t k_bits = c->ic_dx.k();
        diff = c->ic_dy.decompress(dxy, c->last_y_diff[xi].get(),
                                   (n == 1 ? 1u : 0u) + (k_bits < 20 ? (k_bits & ~1u) : 20u));
        last.y = wrap_add(last.y, diff);
        c->last_y_diff[xi].add(diff);

        if (layers[kZ].changed) {
            // Averages the size classes of this point's X and Y, so it has to follow both. With 25
            // and 20 the mean is 22, the cap makes it 18, and a single return makes it 19, the
            // last of the 20 contexts of `ic_z`.
            k_bits = (c->ic_dx.k() + c->ic_dy.k()) / 2;
            // Height is predicted from the last height at the same return level, not from the
            // previous point, whose return may have come from a quite different height.
            last.z = c->ic_z.decompress(layers[kZ].dec, c->last_z[l],
                                        (n == 1 ? 1u : 0u) + (k_bits < 18 ? (k_bits & ~1u) : 18u));
            c->last_z[l] = last.z;
        }
        if (layers[kClass].changed) {
            // The low five bits of the old class and a bit for a single return give 64 contexts.
            // Class 2 with a single return gives (2 << 1) + 1 = 5; classes 32 apart share a
            // context.
            const std::uint32_t ccc = ((last.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
            last.classification = static_cast<std::uint8_t>(
                layers[kClass].dec.decode_symbol(c->classification.at(ccc)));
        }
        if (layers[kFlags].changed) {
            // Packs the old flags into six bits in the same layout as the decoded symbol, so the
            // old value itself is the context. Edge 1, direction 0 and class flags 2 make 32 + 2 =
            // 34.
            const std::uint32_t last_flags = (static_cast<std::uint32_t>(last.edge) << 5) |
                                             (last.scan_direction << 4) | last.class_flags;
            const std::uint32_t f = layers[kFlags].dec.decode_symbol(c->flags.at(last_flags));
            last.edge = (f >> 5) & 1;
            last.scan_direction = (f >> 4) & 1;
            last.class_flags = f & 0x0F;
        }
        if (layers[kIntensity].changed) {
            // Intensity is predicted from the last one with the same place in the pulse and the
            // same time change bit. A single return with a new time uses entry (3 << 1) + 1 = 7.
            const std::uint32_t ii = (cpr << 1) | (gps_time_change ? 1u : 0u);
            const auto v = static_cast<std::uint16_t>(
                c->ic_intensity.decompress(layers[kIntensity].dec, c->last_intensity[ii], cpr));
            c->last_intensity[ii] = v;
            last.intensity = v;
        }
        // Both tests are needed: the flag in the returns layer can be set although this layer was
        // passed over, and then its decoder has not been initialised. The same holds for the point
        // source and the GPS time below.
        if (layers[kScanAngle].changed && scan_angle_change) {
            last.scan_angle = static_cast<std::int16_t>(c->ic_scan_angle.decompress(
                layers[kScanAngle].dec, last.scan_angle, gps_time_change ? 1 : 0));
        }
        if (layers[kUserData].changed) {
            // Neighbouring values share a model: dividing by 4 maps 0 to 255 onto the 64 contexts.
            last.user_data = static_cast<std::uint8_t>(
                layers[kUserData].dec.decode_symbol(c->user_data.at(last.user_data / 4u)));
        }
        if (layers[kPointSource].changed && point_source_change) {
            last.point_source = static_cast<std::uint16_t>(
                c->ic_point_source.decompress(layers[kPointSource].dec, last.point_source));
        }
        if (layers[kGpsTime].changed && gps_time_change) {
            if (!read_gps_time(*c, layers[kGpsTime].dec)) return false;
            // Indexed after the call, because reading the time may have moved `gps_last` to
            // another sequence.
            last.gps_bits = c->last_gpstime[c->gps_last];
        }
        last.write(out);
        // Kept for the next point, where it is the third bit of the context for the change bits.
        last.gps_time_change = gps_time_change;
        return true;
    }

    // Asked after each point. Layers that were empty or passed over answer false, so they cannot
    // end the chunk early.
    bool overrun() const {
        for (const auto& l : layers)
            if (l.overrun()) return true;
        return false;
    }

  private:
    // Reads one new time into `last_gpstime[gps_last]`. A symbol says either how the time follows
    // from the current sequence, or that another sequence is to be used; in that case the loop
    // reads again with that sequence's step. Answers false when the switches do not come to an
    // end.
    static bool read_gps_time(Point14Context& c, ArithmeticDecoder& dec) {
        // The bound stops a damaged stream that codes switch after switch from holding the loop
        // here.
        for (int switches = 0; switches <= kMaxSequenceSwitches; ++switches) {
            if (c.last_gpstime_diff[c.gps_last] == 0) {
                const auto multi = static_cast<std::int32_t>(dec.decode_symbol(c.gpstime_0diff));
                if (multi == 0) {
                    // With no step known, the difference is predicted as zero, and what comes out
                    // becomes the step of this sequence for the times that follow.
                    c.last_gpstime_diff[c.gps_last] = c.ic_gpstime.decompress(dec, 0, 0);
                    // The signed difference is widened to 64 bits before the unsigned addition, so
                    // a negative step wraps round to a subtraction. The additions further down
                    // rely on the same thing.
                    c.last_gpstime[c.gps_last] += static_cast<std::uint64_t>(
                        static_cast<std::int64_t>(c.last_gpstime_diff[c.gps_last]));
                    c.multi_extreme_counter[c.gps_last] = 0;
                    return true;
                }
                if (multi == 1) {
                    read_full(c, dec);
                    return true;
                }
                // Symbols 2 to 4 move on by 1 to 3 places in the ring of four. From sequence 3,
                // symbol 2 gives (3 + 2 - 1) & 3 = 0.
                c.gps_last = (c.gps_last + static_cast<std::uint32_t>(multi) - 1) & 3;
                continue;
            }
            const auto multi = static_cast<std::int32_t>(dec.decode_symbol(c.gpstime_multi));
            const std::int32_t last_diff = c.last_gpstime_diff[c.gps_last];
            if (multi == 1) {
                // The common case: about one usual step further. The stored step is left as it is,
                // so small jitter does not shift the base of later predictions.
                c.last_gpstime[c.gps_last] += static_cast<std::uint64_t>(
                    static_cast<std::int64_t>(c.ic_gpstime.decompress(dec, last_diff, 1)));
                c.multi_extreme_counter[c.gps_last] = 0;
                return true;
            }
            if (multi < kL14GpsCodeFull) {
                std::int32_t gps_diff;
                bool extreme = false;
                if (multi == 0) {
                    gps_diff = c.ic_gpstime.decompress(dec, 0, 7);
                    extreme = true;
                } else if (multi < kL14GpsMulti) {
                    // The symbol is itself the multiple: with a usual step of 20, symbol 3
                    // predicts 60, and the correction gives the rest. Small and large multiples
                    // use separate contexts. The product wraps, because signed overflow would be
                    // undefined.
                    gps_diff = c.ic_gpstime.decompress(dec, wrap_mul(multi, last_diff),
                                                       multi < 10 ? 2 : 3);
                } else if (multi == kL14GpsMulti) {
                    gps_diff = c.ic_gpstime.decompress(dec, wrap_mul(kL14GpsMulti, last_diff), 4);
                    extreme = true;
                } else {
                    // Symbols above `kL14GpsMulti` stand for negative multiples: `kL14GpsMulti` +
                    // 3 gives -3. The lowest multiple is handled apart below, as it also covers
                    // steps further back.
                    const std::int32_t neg = kL14GpsMulti - multi;
                    if (neg > kL14GpsMultiMinus) {
                        gps_diff = c.ic_gpstime.decompress(dec, wrap_mul(neg, last_diff), 5);
                    } else {
                        gps_diff =
                            c.ic_gpstime.decompress(dec, wrap_mul(kL14GpsMultiMinus, last_diff), 6);
                        extreme = true;
                    }
                }
                // Extreme multiples hint that the stored step no longer fits. Counts 1 to 3 leave
                // it alone, and the fourth puts the step just read in its place. Ordinary
                // multiples in between do not clear the count; a multiple of one does.
                if (extreme && ++c.multi_extreme_counter[c.gps_last] > 3) {
                    c.last_gpstime_diff[c.gps_last] = gps_diff;
                    c.multi_extreme_counter[c.gps_last] = 0;
                }
                c.last_gpstime[c.gps_last] +=
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(gps_diff));
                return true;
            }
            if (multi == kL14GpsCodeFull) {
                read_full(c, dec);
                return true;
            }
            // Symbols past `kL14GpsCodeFull` move on by their distance from it, and the next pass
            // decodes with the new sequence.
            c.gps_last = (c.gps_last + static_cast<std::uint32_t>(multi - kL14GpsCodeFull)) & 3;
        }
        return false;
    }

    // A time far from the current sequence starts a new one: its high half
    // coded against the current high half, its low half raw.
    static void read_full(Point14Context& c, ArithmeticDecoder& dec) {
        // The slots are used in turn, so a fifth sequence overwrites the oldest. `gps_last` must
        // still name the old sequence while the high half is read, as that is what the half is
        // predicted from, so it moves on only afterwards.
        c.gps_next = (c.gps_next + 1) & 3;
        const auto high = static_cast<std::uint32_t>(c.ic_gpstime.decompress(
            dec, static_cast<std::int32_t>(c.last_gpstime[c.gps_last] >> 32), 8));
        c.last_gpstime[c.gps_next] = (static_cast<std::uint64_t>(high) << 32) | dec.read_int();
        c.gps_last = c.gps_next;
        c.last_gpstime_diff[c.gps_last] = 0;
        c.multi_extreme_counter[c.gps_last] = 0;
    }

    std::array<Point14Context, 4> contexts_;
    std::uint32_t current_ = 0;
};

// The other items switch to the point's scanner channel like the point
// item; a channel seen for the first time starts from the item's previous
// value.

// Colour bytes: which bytes changed, then each changed byte against the
// previous colour (green and blue follow red's change).
struct RgbModels {
    // Seven flags: one for each of the six colour bytes, and bit 6 for a colour whose green and
    // blue are not just copies of red.
    ArithmeticModel byte_used{128};
    std::array<ArithmeticModel, 6> diff{ArithmeticModel{256}, ArithmeticModel{256},
                                        ArithmeticModel{256}, ArithmeticModel{256},
                                        ArithmeticModel{256}, ArithmeticModel{256}};
    void init() {
        byte_used.init();
        for (auto& m : diff) m.init();
    }
};

// `last` and `item` must not overlap, as old values are still read after new ones are written. The
// order of the `corr` calls is the order in the stream: red low and high, then green and blue low,
// then green and blue high. Low bytes are assigned and high bytes are or-ed in, so each low byte
// must come first.
void decode_rgb(ArithmeticDecoder& dec, RgbModels& m, const std::uint16_t* last,
                std::uint16_t* item) {
    const std::uint32_t sym = dec.decode_symbol(m.byte_used);
    auto corr = [&](int i) { return static_cast<std::int32_t>(dec.decode_symbol(m.diff[i])); };
    if (sym & 1)
        item[0] = static_cast<std::uint16_t>(fold_u8(corr(0) + (last[0] & 255)));
    else
        item[0] = last[0] & 0xFF;
    if (sym & 2)
        item[0] |= static_cast<std::uint16_t>(fold_u8(corr(1) + (last[0] >> 8)) << 8);
    else
        item[0] |= last[0] & 0xFF00;
    if (sym & (1 << 6)) {
        std::int32_t diff = (item[0] & 0xFF) - (last[0] & 0xFF);
        // The old green plus red's change, clamped to a byte, is the prediction. If red rose from
        // 100 to 110 and the old green is 250, it is 255; a correction of 3 makes 258, which folds
        // to 2.
        if (sym & (1 << 2))
            item[1] =
                static_cast<std::uint16_t>(fold_u8(corr(2) + clamp_u8(diff + (last[1] & 255))));
        else
            item[1] = last[1] & 0xFF;
        if (sym & (1 << 4)) {
            const std::int32_t c = corr(4);
            // Blue follows the mean of the changes in red and green, so green has to be finished
            // first. Red up 10 and green up 5 give 15 / 2 = 7.
            diff = (diff + ((item[1] & 0xFF) - (last[1] & 0xFF))) / 2;
            item[2] = static_cast<std::uint16_t>(fold_u8(c + clamp_u8(diff + (last[2] & 255))));
        } else {
            item[2] = last[2] & 0xFF;
        }
        diff = (item[0] >> 8) - (last[0] >> 8);
        if (sym & (1 << 3))
            item[1] |=
                static_cast<std::uint16_t>(fold_u8(corr(3) + clamp_u8(diff + (last[1] >> 8))) << 8);
        else
            item[1] |= last[1] & 0xFF00;
        if (sym & (1 << 5)) {
            const std::int32_t c = corr(5);
            diff = (diff + ((item[1] >> 8) - (last[1] >> 8))) / 2;
            item[2] |=
                static_cast<std::uint16_t>(fold_u8(c + clamp_u8(diff + (last[2] >> 8))) << 8);
        } else {
            item[2] |= last[2] & 0xFF00;
        }
    } else {
        // Bit 6 is clear for grey: all three channels take red's new value, and no more symbols
        // are read.
        item[1] = item[0];
        item[2] = item[0];
    }
}

// Colour state of one scanner channel. `words` holds red, green, blue and, when `word_count` is 4,
// near infrared.
struct ColourContext {
    bool unused = true;
    std::array<std::uint16_t, 4> words{};
    RgbModels rgb;
    ArithmeticModel nir_used{4};
    std::array<ArithmeticModel, 2> nir_diff{ArithmeticModel{256}, ArithmeticModel{256}};
    std::uint32_t word_count = 3;
    // Starts from the previous channel's words.
    void start(const std::uint16_t* from) {
        for (std::uint32_t i = 0; i < word_count; ++i) words[i] = from[i];
        rgb.init();
        nir_used.init();
        for (auto& m : nir_diff) m.init();
        unused = false;
    }
};

// RGB14 (3 words) and RGBNIR14 (4 words): one layer of colour, one of NIR.
class ColourDecoder {
  public:
    explicit ColourDecoder(bool nir) : nir_(nir) {
        for (auto& c : contexts_) c.word_count = nir ? 4 : 3;
    }
    Layer rgb_layer, nir_layer;

    // The first point's colour is raw, so it seeds the context of its channel. Layers that stay
    // put then go on giving these words.
    void start(const std::uint8_t* raw, std::uint32_t context) {
        for (auto& c : contexts_) c.unused = true;
        std::array<std::uint16_t, 4> w{};
        for (std::uint32_t i = 0; i < words(); ++i)
            w[i] = base::load_le<std::uint16_t>(raw + 2 * i);
        current_ = context < 4 ? context : 0;
        contexts_[current_].start(w.data());
    }

    void read(std::uint8_t* out, std::uint32_t context) {
        if (current_ != context && context < 4) {
            // Copied before `current_` moves, since a channel seen for the first time starts from
            // the colour of the channel just left. A channel seen before goes on from its own last
            // colour instead.
            const std::array<std::uint16_t, 4> prev = contexts_[current_].words;
            current_ = context;
            if (contexts_[current_].unused) contexts_[current_].start(prev.data());
        }
        ColourContext& c = contexts_[current_];
        // Starts as a copy of the old words, so a layer that is empty or passed over still yields
        // a full item.
        std::array<std::uint16_t, 4> item = c.words;
        if (rgb_layer.changed) {
            decode_rgb(rgb_layer.dec, c.rgb, c.words.data(), item.data());
            for (int i = 0; i < 3; ++i) c.words[i] = item[i];
        }
        if (nir_ && nir_layer.changed) {
            const std::uint16_t last = c.words[3];
            // Two flags, for the low and the high byte. A byte whose flag is clear keeps its old
            // value and reads no symbol.
            const std::uint32_t sym = nir_layer.dec.decode_symbol(c.nir_used);
            std::uint16_t v;
            if (sym & 1)
                v = static_cast<std::uint16_t>(
                    fold_u8(static_cast<std::int32_t>(nir_layer.dec.decode_symbol(c.nir_diff[0])) +
                            (last & 255)));
            else
                v = last & 0xFF;
            if (sym & 2)
                v |= static_cast<std::uint16_t>(
                    fold_u8(static_cast<std::int32_t>(nir_layer.dec.decode_symbol(c.nir_diff[1])) +
                            (last >> 8))
                    << 8);
            else
                v |= last & 0xFF00;
            item[3] = v;
            c.words[3] = v;
        }
        for (std::uint32_t i = 0; i < words(); ++i)
            base::store_le<std::uint16_t>(out + 2 * i, item[i]);
    }
    bool overrun() const { return rgb_layer.overrun() || nir_layer.overrun(); }
    std::uint32_t words() const { return nir_ ? 4u : 3u; }
    bool nir() const { return nir_; }

  private:
    bool nir_;
    std::array<ColourContext, 4> contexts_;
    std::uint32_t current_ = 0;
};

// Extra bytes: one layer per byte, each coded as its difference from the
// previous value.
class BytesDecoder {
  public:
    explicit BytesDecoder(std::uint32_t count) : count_(count), layers(count) {
        for (auto& c : contexts_) c.last.assign(count, 0);
    }

    void start(const std::uint8_t* raw, std::uint32_t context) {
        for (auto& c : contexts_) c.unused = true;
        current_ = context < 4 ? context : 0;
        // The layers must have been started by now: which models are made depends on their
        // `changed` flags.
        start_context(contexts_[current_], raw);
    }

    void read(std::uint8_t* out, std::uint32_t context) {
        if (current_ != context && context < 4) {
            const std::uint32_t old = current_;
            current_ = context;
            if (contexts_[current_].unused)
                start_context(contexts_[current_], contexts_[old].last.data());
        }
        Context& c = contexts_[current_];
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (layers[i].changed) {
                const std::int32_t v = c.last[i] + static_cast<std::int32_t>(
                                                       layers[i].dec.decode_symbol(*c.models[i]));
                // Old value plus symbol is at most 510, so a single fold by 256 is enough: 200 +
                // 100 = 300 becomes 44.
                c.last[i] = static_cast<std::uint8_t>(fold_u8(v));
            }
            out[i] = c.last[i];
        }
    }
    bool overrun() const {
        for (const auto& l : layers)
            if (l.overrun()) return true;
        return false;
    }

  private:
    struct Context {
        bool unused = true;
        std::vector<std::uint8_t> last;
        // Models only for the bytes whose layer is coded.
        std::vector<std::unique_ptr<ArithmeticModel>> models;
    };
    void start_context(Context& c, const std::uint8_t* from) {
        if (c.models.empty()) c.models.resize(count_);
        for (std::uint32_t i = 0; i < count_; ++i) {
            // Skipping unchanged layers leaves their model pointers null. `read` tests the same
            // flag before it uses one, so the flags must not change once a context has been
            // started.
            if (!layers[i].changed) continue;
            if (!c.models[i]) c.models[i] = std::make_unique<ArithmeticModel>(256);
            c.models[i]->init();
        }
        std::vector<std::uint8_t> copy(from, from + count_);
        c.last = std::move(copy);
        c.unused = false;
    }
    std::uint32_t count_;
    std::array<Context, 4> contexts_;
    std::uint32_t current_ = 0;

  public:
    std::vector<Layer> layers;
};

// Wave packet descriptors: index, offset (same, after the previous packet,
// a coded difference, or raw), size, return point and the x/y/z step.
class WavePacketDecoder {
  public:
    Layer layer;

    void start(const std::uint8_t* raw, std::uint32_t context) {
        for (auto& c : contexts_) c.unused = true;
        current_ = context < 4 ? context : 0;
        start_context(contexts_[current_], raw);
    }

    void read(std::uint8_t* out, std::uint32_t context) {
        if (current_ != context && context < 4) {
            const std::uint32_t old = current_;
            current_ = context;
            if (contexts_[current_].unused)
                start_context(contexts_[current_], contexts_[old].last.data());
        }
        Context& c = contexts_[current_];
        if (layer.changed) {
            ArithmeticDecoder& dec = layer.dec;
            std::array<std::uint8_t, 29> item{};
            // Points into `c.last`, which is why the new packet is built in `item` and copied over
            // only after all its fields have been read. The 29 bytes are the index at 0, the
            // offset at 1, the size at 9, the return point at 13 and three steps from 17.
            const std::uint8_t* last = c.last.data();
            item[0] = static_cast<std::uint8_t>(dec.decode_symbol(c.packet_index));
            const std::uint64_t last_offset = base::load_le<std::uint64_t>(last + 1);
            const std::uint32_t last_size = base::load_le<std::uint32_t>(last + 9);
            // The previous offset symbol picks the model for the next one, so runs of the same
            // kind of offset become cheap.
            c.sym_last_offset_diff = dec.decode_symbol(c.offset_diff[c.sym_last_offset_diff]);
            std::uint64_t offset;
            if (c.sym_last_offset_diff == 0) {
                offset = last_offset;
            } else if (c.sym_last_offset_diff == 1) {
                // Packets stored back to back: the next begins where the last one ended. An offset
                // of 1000 and a size of 256 give 1256.
                offset = last_offset + last_size;
            } else if (c.sym_last_offset_diff == 2) {
                // The difference is predicted from the last one coded this way, which is kept
                // apart from offsets coded in other ways.
                c.last_diff_32 = c.ic_offset_diff.decompress(dec, c.last_diff_32);
                offset = last_offset +
                         static_cast<std::uint64_t>(static_cast<std::int64_t>(c.last_diff_32));
            } else {
                offset = dec.read_int64();
            }
            base::store_le<std::uint64_t>(item.data() + 1, offset);
            base::store_le<std::uint32_t>(item.data() + 9,
                                          static_cast<std::uint32_t>(c.ic_packet_size.decompress(
                                              dec, static_cast<std::int32_t>(last_size))));
            base::store_le<std::uint32_t>(
                item.data() + 13,
                static_cast<std::uint32_t>(c.ic_return_point.decompress(
                    dec, static_cast<std::int32_t>(base::load_le<std::uint32_t>(last + 13)))));
            for (std::uint32_t i = 0; i < 3; ++i)
                base::store_le<std::uint32_t>(
                    item.data() + 17 + 4 * i,
                    static_cast<std::uint32_t>(c.ic_xyz.decompress(
                        dec,
                        static_cast<std::int32_t>(base::load_le<std::uint32_t>(last + 17 + 4 * i)),
                        i)));
            c.last = item;
        }
        std::memcpy(out, c.last.data(), 29);
    }
    bool overrun() const { return layer.overrun(); }

  private:
    struct Context {
        bool unused = true;
        std::array<std::uint8_t, 29> last{};
        std::int32_t last_diff_32 = 0;
        std::uint32_t sym_last_offset_diff = 0;
        ArithmeticModel packet_index{256};
        std::array<ArithmeticModel, 4> offset_diff{ArithmeticModel{4}, ArithmeticModel{4},
                                                   ArithmeticModel{4}, ArithmeticModel{4}};
        IntegerDecompressor ic_offset_diff{32}, ic_packet_size{32}, ic_return_point{32},
            ic_xyz{32, 3};
    };
    static void start_context(Context& c, const std::uint8_t* from) {
        c.packet_index.init();
        for (auto& m : c.offset_diff) m.init();
        c.ic_offset_diff.init();
        c.ic_packet_size.init();
        c.ic_return_point.init();
        c.ic_xyz.init();
        c.last_diff_32 = 0;
        c.sym_last_offset_diff = 0;
        std::memcpy(c.last.data(), from, 29);
        c.unused = false;
    }
    std::array<Context, 4> contexts_;
    std::uint32_t current_ = 0;
};

// One item of the record, at its offset.
struct ItemSlot {
    LazItemType type;
    std::uint32_t offset = 0, size = 0;
    // Exactly one of these three is set, according to `type`. They live on the heap, so pointers
    // to their layers stay good when the slot itself is moved.
    std::unique_ptr<ColourDecoder> colour;
    std::unique_ptr<BytesDecoder> bytes;
    std::unique_ptr<WavePacketDecoder> wave;
};

// Answers an empty string when the layout can be decoded. The offsets and buffer sizes used
// afterwards rest on this check: the first item is a 30-byte point, and the sizes add up to the
// record length.
std::string check_items(const LazInfo& info, std::uint16_t record_length) {
    if (info.items.empty() ||
        info.items[0].type != static_cast<std::uint16_t>(LazItemType::Point14))
        return "the layered points don't start with a point item";
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < info.items.size(); ++i) {
        const LazItem& it = info.items[i];
        if (it.version != 3 && it.version != 4)
            return "unsupported layered item version " + std::to_string(it.version);
        std::uint32_t want = 0;
        switch (static_cast<LazItemType>(it.type)) {
            case LazItemType::Point14:
                // A point item further on gets a wanted size of 0, which is refused below like an
                // unknown type. An empty extra byte item fails the same way.
                want = i == 0 ? 30 : 0;
                break;
            case LazItemType::Rgb14:
                want = 6;
                break;
            case LazItemType::RgbNir14:
                want = 8;
                break;
            case LazItemType::WavePacket14:
                want = 29;
                break;
            case LazItemType::Byte14:
                want = it.size;
                break;
            default:
                break;
        }
        if (want == 0 || it.size != want)
            return "unsupported layered item " + std::to_string(it.type);
        total += it.size;
    }
    if (total != record_length) return "the items don't fill the point record";
    return {};
}

}  // namespace

// Checks the layout, passes on the raw first point, lines up the layers with their decoders, then
// decodes point by point into one record buffer. A count below `points` means the data ended
// early, and the points before that were already passed to `keep`; an error text means the layout
// or the layer table could not be used.
std::variant<std::uint64_t, std::string> decode_layered_chunk(
    const LazInfo& info, std::span<const std::uint8_t> chunk, std::uint64_t first,
    std::uint64_t points, std::uint16_t record_length, std::uint64_t stride, const PointSink& keep,
    LazFields fields) {
    if (std::string err = check_items(info, record_length); !err.empty()) return err;
    if (points == 0) return std::uint64_t(0);
    // A stride of 0 would divide by zero in `emit`, so it is taken as keeping every point.
    if (stride == 0) stride = 1;
    if (chunk.size() < record_length) return std::uint64_t(0);

    std::vector<std::uint8_t> record(chunk.begin(), chunk.begin() + record_length);
    const auto emit = [&](std::uint64_t index) {
        const std::uint64_t position = first + index;
        // Tested on the position in the file, not in the chunk, so the choice does not depend on
        // where chunks begin. With `first` = 50000 and a stride of 3, index 1 is the first one
        // kept, as 50001 is a multiple of 3.
        if (position % stride == 0) keep(position, record);
    };
    emit(0);
    if (points == 1) return std::uint64_t(1);

    ChunkCursor cursor(chunk.subspan(record_length));
    std::uint32_t count = 0;
    // A chunk that ends right after its raw point still gave that one point.
    if (!cursor.u32(count)) return std::uint64_t(1);
    // The chunk's own count can only shorten the chunk: the table's count
    // decides how many points the file holds.
    const std::uint64_t total = count < points ? count : points;
    if (total <= 1) return total;

    Point14Decoder point;
    std::vector<ItemSlot> slots;
    // The point item takes the first 30 bytes, and the others follow in item order. With RGB and
    // two extra bytes, the colour sits at 30, the extra bytes at 36, and the record is 38 bytes
    // long.
    std::uint32_t offset = 30;
    for (std::size_t i = 1; i < info.items.size(); ++i) {
        ItemSlot s;
        s.type = static_cast<LazItemType>(info.items[i].type);
        s.offset = offset;
        s.size = info.items[i].size;
        offset += s.size;
        if (s.type == LazItemType::Rgb14 || s.type == LazItemType::RgbNir14)
            s.colour = std::make_unique<ColourDecoder>(s.type == LazItemType::RgbNir14);
        else if (s.type == LazItemType::Byte14)
            s.bytes = std::make_unique<BytesDecoder>(s.size);
        else
            s.wave = std::make_unique<WavePacketDecoder>();
        slots.push_back(std::move(s));
    }

    // Every layer's size, in item order, then every layer's bytes. When only
    // the shown fields are wanted, the layers nothing shown depends on are
    // passed over by their sizes and never started (their decoders then
    // leave those fields as they were): the returns and XY layer (whose
    // change bits also give the contexts of Z and intensity), Z,
    // classification, intensity and the colour are decoded; the flags, scan
    // angle, user data, point source and GPS time layers, near infrared,
    // wave packets and extra bytes feed no other layer's context.
    const bool all = fields == LazFields::All;
    // `layers` and `wanted` run in step, in the order of the chunk. The pointers stay good because
    // the layer lists are not resized after this.
    std::vector<Layer*> layers;
    std::vector<char> wanted;
    for (std::size_t i = 0; i < point.layers.size(); ++i) {
        layers.push_back(&point.layers[i]);
        wanted.push_back(all || i == kReturnsXY || i == kZ || i == kClass || i == kIntensity);
    }
    for (auto& s : slots) {
        if (s.colour) {
            layers.push_back(&s.colour->rgb_layer);
            wanted.push_back(1);
            if (s.colour->nir()) {
                layers.push_back(&s.colour->nir_layer);
                wanted.push_back(all);
            }
        } else if (s.bytes) {
            for (auto& l : s.bytes->layers) {
                layers.push_back(&l);
                wanted.push_back(all);
            }
        } else {
            layers.push_back(&s.wave->layer);
            wanted.push_back(all);
        }
    }
    // All sizes come before any layer bytes, so they are read in a pass of their own. A chunk with
    // just the point item has nine of them, 36 bytes.
    for (Layer* l : layers)
        if (!cursor.u32(l->size)) return std::string("the chunk ends inside its layer sizes");
    for (std::size_t i = 0; i < layers.size(); ++i) {
        std::span<const std::uint8_t> bytes;
        // Taken even for a layer that is not wanted, as the next layer begins where this one ends.
        if (!cursor.take(layers[i]->size, bytes))
            return std::string("a layer runs past the end of its chunk");
        if (wanted[i]) layers[i]->start(bytes);
    }
    // Each point begins with a symbol from this layer, so its decoder has to be initialised before
    // the loop.
    if (!point.layers[kReturnsXY].changed) return std::string("the chunk has no returns layer");
    // Every coded extra byte keeps a 256-symbol model per scanner channel:
    // bound what a record of many varying extra bytes may claim.
    // (Counted by their sizes, so the bound is the same whether they are
    // decoded or passed over.)
    std::size_t coded_bytes = 0;
    for (const auto& s : slots)
        if (s.bytes)
            for (const auto& l : s.bytes->layers) coded_bytes += l.size != 0 ? 1 : 0;
    // Has to come before the decoders are started below, because that is where the models are
    // made. A count of 4096 still passes, 4097 does not.
    if (coded_bytes > kMaxCodedExtraBytes) return std::string(kTooManyExtraBytes);

    std::uint32_t context = 0;
    // Goes first, as it sets `context`, the channel in which the other items begin.
    point.start(record.data(), context);
    for (auto& s : slots) {
        const std::uint8_t* raw = record.data() + s.offset;
        if (s.colour) s.colour->start(raw, context);
        if (s.bytes) s.bytes->start(raw, context);
        if (s.wave) s.wave->start(raw, context);
    }

    // Points the stride drops are decoded too, since later points build on them. The record buffer
    // is reused: each pass overwrites the fields that were decoded.
    for (std::uint64_t i = 1; i < total; ++i) {
        // The point item comes before the others, as it may switch the channel they read in. On
        // failure at `i`, points 0 to `i` - 1 have been passed on, so `i` is also their count.
        if (!point.read(record.data(), context)) return i;
        bool overrun = point.overrun();
        for (auto& s : slots) {
            std::uint8_t* out = record.data() + s.offset;
            if (s.colour) {
                s.colour->read(out, context);
                overrun = overrun || s.colour->overrun();
            } else if (!all) {
                // Extra bytes and wave packets: nothing shown, left as they were.
            } else if (s.bytes) {
                s.bytes->read(out, context);
                overrun = overrun || s.bytes->overrun();
            } else {
                s.wave->read(out, context);
                overrun = overrun || s.wave->overrun();
            }
        }
        // Bytes ran out: this point is made of padding, not data.
        if (overrun) return i;
        emit(i);
    }
    return total;
}

}  // namespace orvella::data::las::detail

/*
 * Compresses points of LAS formats 6 to 10 into layered LAZ chunks and wraps them in a complete
 * LAS 1.4 file held in memory. The file writer cuts the records into chunks; the chunk encoder
 * stores the first record raw and passes each later one to the point encoder, then to the colour,
 * wave packet and extra byte encoders. Those three take the scanner channel the point encoder has
 * just settled on, so it must run first for each record. Each encoder keeps four contexts, one for
 * each channel, and one arithmetic stream for each layer. Streams must be finished before their
 * sizes are read, and a layer that never changed is stored as size zero.
 */
#include "data/las/laz_layered_encoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "data/las/arithmetic.hpp"
#include "data/las/laz_coder.hpp"
#include "data/las/laz_internal.hpp"
#include "data/las/laz_layered_internal.hpp"

namespace orvella::data::las::lazenc {

namespace layered_enc {

using namespace orvella::data::las::detail;
using namespace orvella::data::las::detail::layered;

// Builds the models in place with capacity reserved up front. The contexts call init() on each of
// them before coding starts.
std::vector<ArithmeticModel> models(std::size_t count, std::uint32_t symbols) {
    std::vector<ArithmeticModel> v;
    v.reserve(count);
    for (std::size_t i = 0; i < count; ++i) v.emplace_back(symbols, true);
    return v;
}

// All adaptive state of one scanner channel: the last point seen there, the predictors and the
// models. The array sizes follow from the index built in write(), so widening an index means
// resizing here as well.
struct Point14EncContext {
    bool unused = true;
    Point14 last;
    // Indexed by first return, last return and time changed, three bits and so eight slots.
    std::array<std::uint16_t, 8> last_intensity{};
    // Six return classes times two for whether the time changed gives the twelve predictors.
    std::array<Median5, 12> last_x_diff{}, last_y_diff{};
    std::array<std::int32_t, 8> last_z{};
    std::vector<ArithmeticModel> changed_values = models(8, 128);
    ArithmeticModel scanner_channel{3, true};
    std::vector<ArithmeticModel> number_of_returns = models(16, 16), return_number = models(16, 16);
    // Thirteen symbols suffice: equal, next and previous return numbers are signalled elsewhere,
    // leaving distances 2 to 14 modulo 16.
    ArithmeticModel return_number_gps_same{13, true};
    IntegerCompressor ic_dx{32, 2}, ic_dy{32, 22}, ic_z{32, 20};
    // The 64 classification models are five bits of the previous class and one for a single
    // return; the 64 user data models are the previous value divided by four.
    std::vector<ArithmeticModel> classification = models(64, 256), flags = models(64, 64),
                                 user_data = models(64, 256);
    IntegerCompressor ic_intensity{16, 4}, ic_scan_angle{16, 2}, ic_point_source{16};
    // Up to four time sequences are tracked at once. gps_last is the slot in use, and gps_next the
    // slot most recently opened by a full time stamp.
    std::uint32_t gps_last = 0, gps_next = 0;
    std::array<std::uint64_t, 4> last_gpstime{};
    std::array<std::int32_t, 4> last_gpstime_diff{};
    std::array<std::int32_t, 4> multi_extreme_counter{};
    ArithmeticModel gpstime_multi{kL14GpsMultiTotal, true}, gpstime_0diff{5, true};
    IntegerCompressor ic_gpstime{32, 9};

    // Resets every model and seeds the predictors from a point: the chunk's first one, or the last
    // point of the channel being left. Only time slot 0 gets a real time, and the time-changed
    // flag is cleared so that it does not leak into the next point's model choice.
    void start(const Point14& from) {
        for (auto* v : {&changed_values, &number_of_returns, &return_number, &classification,
                        &flags, &user_data})
            for (auto& m : *v) m.init();
        scanner_channel.init();
        return_number_gps_same.init();
        for (auto* ic :
             {&ic_dx, &ic_dy, &ic_z, &ic_intensity, &ic_scan_angle, &ic_point_source, &ic_gpstime})
            ic->init();
        last_x_diff.fill(Median5{});
        last_y_diff.fill(Median5{});
        last_z.fill(from.z);
        last_intensity.fill(from.intensity);
        gpstime_multi.init();
        gpstime_0diff.init();
        gps_last = gps_next = 0;
        last_gpstime = {from.gps_bits, 0, 0, 0};
        last_gpstime_diff.fill(0);
        multi_extreme_counter.fill(0);
        last = from;
        last.gps_time_change = false;
        unused = false;
    }
};

// The order here is the order in which layer sizes and layer bytes are written to the chunk. The
// XY layer also carries the change mask, the channel switch and the return numbers.
enum { kXY, kZ, kClass, kFlags, kIntensity, kScan, kUser, kSource, kGps, kLayers };

bool fits32(std::int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}
// The difference of two time stamps' bits as the decoder adds it back: in
// two's complement, wrapping rather than overflowing.
std::int64_t wrapped_diff(std::uint64_t now, std::uint64_t before) {
    // The subtraction is unsigned: now 5 and before 7 give 2^64 - 2, which the cast turns into -2.
    return static_cast<std::int64_t>(now - before);
}

// Codes the 30-byte point item into nine separate streams. start() must come before write(), and
// context() gives the channel of the point handled last.
class Point14Encoder {
  public:
    std::array<ArithmeticEncoder, kLayers> enc;
    // Set once a value differs from the chunk's first point. A flag still false at the end lets
    // the whole layer be dropped.
    std::array<bool, kLayers> changed{};

    // Emits no symbols: the first point is stored raw in the chunk, so it only seeds its own
    // channel's context and the reference for the change flags.
    void start(const std::uint8_t* raw) {
        Point14 p;
        p.read(raw);
        first_ = p;
        current_ = p.scanner_channel;
        ctx_[current_].start(p);
    }
    std::uint32_t context() const { return current_; }

    void write(const std::uint8_t* raw) {
        Point14 p;
        p.read(raw);
        Point14EncContext* c = &ctx_[current_];
        // Picks one of eight mask models from the previous point in the channel being left: 1 for
        // a first return, 2 for a last return, 4 if its time had changed. A single return with a
        // new time gives 1 + 2 + 4 = 7.
        std::uint32_t lpr = (c->last.return_number == 1 ? 1u : 0u);
        lpr += (c->last.return_number >= c->last.number_of_returns ? 2u : 0u);
        lpr += (c->last.gps_time_change ? 4u : 0u);
        const std::uint32_t target = p.scanner_channel;
        // A channel met for the first time inherits the last point of the current channel. This
        // must happen before the comparisons below, which would otherwise run against a blank
        // point. A channel seen earlier resumes from its own last point.
        if (target != current_ && ctx_[target].unused) ctx_[target].start(c->last);
        Point14EncContext* t = &ctx_[target];
        Point14& last = t->last;
        const bool psc = p.point_source != last.point_source;
        const bool gtc = p.gps_bits != last.gps_bits;
        const bool sac = p.scan_angle != last.scan_angle;
        const std::uint32_t n = p.number_of_returns, r = p.return_number;
        const std::uint32_t last_n = last.number_of_returns, last_r = last.return_number;
        std::uint32_t rbits = 0;
        // 0 means the same return number, 1 the next, 2 the previous and 3 anything else, modulo
        // 16. After 15, return number 0 counts as the next one.
        if (r != last_r) rbits = r == (last_r + 1) % 16 ? 1 : (r == (last_r + 15) % 16 ? 2 : 3);
        // Seven bits, hence 128 symbols. A point with a new time and the next return number, all
        // else equal, gives 16 + 1 = 17. Apart from the channel bit, the comparisons are with the
        // target channel's last point.
        const std::uint32_t changed_values = ((target != current_ ? 1u : 0u) << 6) |
                                             (psc ? 32u : 0u) | (gtc ? 16u : 0u) | (sac ? 8u : 0u) |
                                             (n != last_n ? 4u : 0u) | rbits;
        ArithmeticEncoder& xy = enc[kXY];
        // Coded with the old channel's model, since a decoder learns of the switch only from this
        // symbol and the next.
        xy.encode_symbol(c->changed_values[lpr], changed_values);
        if (target != current_) {
            const int diff = static_cast<int>(target) - static_cast<int>(current_);
            // The step to another channel modulo 4, minus one, so three symbols are enough. From 0
            // to 1 gives 0; from 3 to 0 is a difference of -3 and also gives 0; from 1 to 0 gives
            // 2.
            xy.encode_symbol(c->scanner_channel,
                             static_cast<std::uint32_t>(diff > 0 ? diff - 1 : diff + 3));
            current_ = target;
            c = t;
        }
        if (n != last_n) xy.encode_symbol(c->number_of_returns[last_n], n);
        // Steps of one up or down are fully described by the mask, so only other changes need a
        // symbol.
        if (rbits == 3) {
            // With a new time the number itself is coded under the previous one's model. With the
            // same time the distance is coded: from 3 to 7 it is (7 + 16 - 3 - 2) % 16 = 2.
            if (gtc)
                xy.encode_symbol(c->return_number[last_r], r);
            else
                xy.encode_symbol(c->return_number_gps_same, (r + 16 - last_r - 2) % 16);
        }
        const std::uint32_t m = kReturnMap6[n][r];
        const std::uint32_t l = return_level8(n, r);
        // 2 for a first return plus 1 for a last return, so 3 marks a single return.
        // Classification and intensity reuse this value.
        std::uint32_t cpr = (r == 1 ? 2u : 0u);
        cpr += (r >= n ? 1u : 0u);
        const std::uint32_t xi = (m << 1) | (gtc ? 1u : 0u);

        // X is coded as a step from the last point, predicted by the median of earlier steps of
        // the same return class and time-change state. The real step is added only after coding,
        // because a decoder does not have it before then.
        std::int32_t diff = wrap_add(p.x, -last.x);
        c->ic_dx.compress(xy, c->last_x_diff[xi].get(), diff, n == 1 ? 1 : 0);
        c->last_x_diff[xi].add(diff);
        // The k of the x correction just coded chooses the context for y, so x must be compressed
        // first. The lowest bit is cleared to make room for the single-return flag: k = 7 with one
        // return gives 6 + 1 = 7. The cap at 20 keeps the result within the 22 contexts.
        std::uint32_t k_bits = c->ic_dx.k();
        diff = wrap_add(p.y, -last.y);
        c->ic_dy.compress(xy, c->last_y_diff[xi].get(), diff,
                          (n == 1 ? 1u : 0u) + (k_bits < 20 ? (k_bits & ~1u) : 20u));
        c->last_y_diff[xi].add(diff);

        // Z uses the mean k of x and y in the same way, capped at 18 for its 20 contexts.
        k_bits = (c->ic_dx.k() + c->ic_dy.k()) / 2;
        // The prediction is the last height at this return level rather than the previous point's
        // height, so returns from different levels do not disturb one another.
        c->ic_z.compress(enc[kZ], c->last_z[l], p.z,
                         (n == 1 ? 1u : 0u) + (k_bits < 18 ? (k_bits & ~1u) : 18u));
        c->last_z[l] = p.z;
        changed[kZ] = changed[kZ] || p.z != first_.z;

        // Only the low five bits of the previous class are used, so classes 2 and 34 share models.
        // Previous class 2 with a single return gives 2 * 2 + 1 = 5.
        const std::uint32_t ccc = ((last.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
        enc[kClass].encode_symbol(c->classification[ccc], p.classification);
        changed[kClass] = changed[kClass] || p.classification != first_.classification;

        // Edge, scan direction and class flags are packed into one six-bit symbol, and the
        // previous packed value selects the model.
        const std::uint32_t last_flags = (static_cast<std::uint32_t>(last.edge) << 5) |
                                         (static_cast<std::uint32_t>(last.scan_direction) << 4) |
                                         last.class_flags;
        const std::uint32_t flags = (static_cast<std::uint32_t>(p.edge) << 5) |
                                    (static_cast<std::uint32_t>(p.scan_direction) << 4) |
                                    p.class_flags;
        enc[kFlags].encode_symbol(c->flags[last_flags], flags);
        changed[kFlags] = changed[kFlags] || p.edge != first_.edge ||
                          p.scan_direction != first_.scan_direction ||
                          p.class_flags != first_.class_flags;

        const std::uint32_t ii = (cpr << 1) | (gtc ? 1u : 0u);
        // Intensity is coded for every point, even when unchanged, because the mask has no bit for
        // it. The same holds for z, classification, flags and user data.
        c->ic_intensity.compress(enc[kIntensity], c->last_intensity[ii], p.intensity, cpr);
        c->last_intensity[ii] = p.intensity;
        changed[kIntensity] = changed[kIntensity] || p.intensity != first_.intensity;

        // Present in the stream only when the mask announced it, as with the point source and the
        // time below.
        if (sac) {
            c->ic_scan_angle.compress(enc[kScan], last.scan_angle, p.scan_angle, gtc ? 1 : 0);
            changed[kScan] = true;
        }
        enc[kUser].encode_symbol(c->user_data[last.user_data / 4u], p.user_data);
        changed[kUser] = changed[kUser] || p.user_data != first_.user_data;
        if (psc) {
            c->ic_point_source.compress(enc[kSource], last.point_source, p.point_source);
            changed[kSource] = true;
        }
        if (gtc) {
            write_gps(*c, p.gps_bits);
            changed[kGps] = true;
        }
        // Everything above reads `last` as the previous point, so it is replaced only at the end.
        // The time flag is stored for the mask model choice of the next point.
        last = p;
        last.scanner_channel = static_cast<std::uint8_t>(current_);
        last.gps_time_change = gtc;
    }

  private:
    // Codes a time that differs from the channel's previous one. It tries the slot in use, then
    // the other three, and falls back to a full time stamp. Switching slots calls the method
    // again, and that goes one level deep at most, because the chosen slot's difference is already
    // known to fit 32 bits.
    void write_gps(Point14EncContext& c, std::uint64_t gps) {
        ArithmeticEncoder& e = enc[kGps];
        // Without a known step there is no multiple to predict from, so a smaller symbol set
        // applies: 0 for a 32-bit difference, 1 for a full time, 2 to 4 for moving one to three
        // slots on.
        if (c.last_gpstime_diff[c.gps_last] == 0) {
            const std::int64_t d64 = wrapped_diff(gps, c.last_gpstime[c.gps_last]);
            if (fits32(d64)) {
                e.encode_symbol(c.gpstime_0diff, 0);
                c.ic_gpstime.compress(e, 0, static_cast<std::int32_t>(d64), 0);
                // This difference becomes the step that later times in the slot are measured
                // against.
                c.last_gpstime_diff[c.gps_last] = static_cast<std::int32_t>(d64);
                c.multi_extreme_counter[c.gps_last] = 0;
            } else {
                for (std::uint32_t i = 1; i < 4; ++i) {
                    const std::int64_t o64 =
                        wrapped_diff(gps, c.last_gpstime[(c.gps_last + i) & 3]);
                    if (fits32(o64)) {
                        e.encode_symbol(c.gpstime_0diff, i + 1);
                        c.gps_last = (c.gps_last + i) & 3;
                        write_gps(c, gps);
                        return;
                    }
                }
                e.encode_symbol(c.gpstime_0diff, 1);
                write_full(c, gps);
            }
            // Stored under the current gps_last, which write_full() has moved if a full time was
            // written.
            c.last_gpstime[c.gps_last] = gps;
            return;
        }
        const std::int64_t d64 = wrapped_diff(gps, c.last_gpstime[c.gps_last]);
        if (fits32(d64)) {
            const auto diff = static_cast<std::int32_t>(d64);
            const std::int32_t last_diff = c.last_gpstime_diff[c.gps_last];
            // The difference is expressed as a rounded multiple of the slot's step, which is
            // nonzero here. With a step of 100, a difference of 260 gives 2.6 and rounds to 3; the
            // prediction is then 300 and the correction covers the remaining -40.
            const float multi_f = static_cast<float>(diff) / static_cast<float>(last_diff);
            const float q = multi_f >= 0 ? multi_f + 0.5f : multi_f - 0.5f;
            // A tiny step can make the ratio exceed the range of int32, where the cast would be
            // undefined, so it is limited first.
            const std::int32_t multi =
                q > 1e6f ? 1000000 : (q < -1e6f ? -1000000 : static_cast<std::int32_t>(q));
            bool extreme = false;
            // The steady case: the step repeats, and the count of extreme multiples starts afresh.
            if (multi == 1) {
                e.encode_symbol(c.gpstime_multi, 1);
                c.ic_gpstime.compress(e, last_diff, diff, 1);
                c.multi_extreme_counter[c.gps_last] = 0;
            } else if (multi > 0) {
                // Multiples below the limit are their own symbol; larger ones share the limit as
                // symbol and as prediction, and count as extreme. The last argument separates
                // corrections by case, so each kind of jump keeps its own statistics.
                if (multi < kL14GpsMulti) {
                    e.encode_symbol(c.gpstime_multi, static_cast<std::uint32_t>(multi));
                    c.ic_gpstime.compress(e, wrap_mul(multi, last_diff), diff, multi < 10 ? 2 : 3);
                } else {
                    e.encode_symbol(c.gpstime_multi, kL14GpsMulti);
                    c.ic_gpstime.compress(e, wrap_mul(kL14GpsMulti, last_diff), diff, 4);
                    extreme = true;
                }
            } else if (multi < 0) {
                // Negative multiples take the symbols above the positive ones: -3 becomes
                // kL14GpsMulti + 3.
                if (multi > kL14GpsMultiMinus) {
                    e.encode_symbol(c.gpstime_multi,
                                    static_cast<std::uint32_t>(kL14GpsMulti - multi));
                    c.ic_gpstime.compress(e, wrap_mul(multi, last_diff), diff, 5);
                } else {
                    e.encode_symbol(c.gpstime_multi,
                                    static_cast<std::uint32_t>(kL14GpsMulti - kL14GpsMultiMinus));
                    c.ic_gpstime.compress(e, wrap_mul(kL14GpsMultiMinus, last_diff), diff, 6);
                    extreme = true;
                }
            } else {
                // The difference is less than half a step, so it is coded against zero instead of
                // a multiple.
                e.encode_symbol(c.gpstime_multi, 0);
                c.ic_gpstime.compress(e, 0, diff, 7);
                extreme = true;
            }
            // The step is kept through isolated outliers. The fourth extreme multiple since the
            // counter was last cleared replaces it with the current difference. Ordinary multiples
            // other than 1 neither raise nor clear the counter.
            if (extreme && ++c.multi_extreme_counter[c.gps_last] > 3) {
                c.last_gpstime_diff[c.gps_last] = diff;
                c.multi_extreme_counter[c.gps_last] = 0;
            }
        } else {
            // Too far from this slot, so look for another sequence the time belongs to.
            // kL14GpsCodeFull plus 1 to 3 names the slot offset, and the bare code announces a
            // full time.
            for (std::uint32_t i = 1; i < 4; ++i) {
                const std::int64_t o64 = wrapped_diff(gps, c.last_gpstime[(c.gps_last + i) & 3]);
                if (fits32(o64)) {
                    e.encode_symbol(c.gpstime_multi,
                                    static_cast<std::uint32_t>(kL14GpsCodeFull) + i);
                    c.gps_last = (c.gps_last + i) & 3;
                    write_gps(c, gps);
                    return;
                }
            }
            e.encode_symbol(c.gpstime_multi, kL14GpsCodeFull);
            write_full(c, gps);
        }
        c.last_gpstime[c.gps_last] = gps;
    }

    // Codes the high 32 bits against the current slot's and writes the low 32 bits as they are.
    // The prediction must be read before gps_last moves. The next slot in the ring is then opened
    // with no step, and the caller stores the time there.
    void write_full(Point14EncContext& c, std::uint64_t gps) {
        ArithmeticEncoder& e = enc[kGps];
        c.ic_gpstime.compress(e, static_cast<std::int32_t>(c.last_gpstime[c.gps_last] >> 32),
                              static_cast<std::int32_t>(gps >> 32), 8);
        e.write_int(static_cast<std::uint32_t>(gps));
        c.gps_next = (c.gps_next + 1) & 3;
        c.gps_last = c.gps_next;
        c.last_gpstime_diff[c.gps_last] = 0;
        c.multi_extreme_counter[c.gps_last] = 0;
    }

    std::array<Point14EncContext, 4> ctx_;
    std::uint32_t current_ = 0;
    Point14 first_;
};

// Colour (and NIR) of one channel.
struct ColourEncContext {
    bool unused = true;
    // Red, green, blue and near infrared; the last stays zero for formats without it.
    std::array<std::uint16_t, 4> words{};
    ArithmeticModel byte_used{128, true};
    // Two models for each colour, low byte then high byte: red 0 and 1, green 2 and 3, blue 4 and
    // 5.
    std::vector<ArithmeticModel> diff = models(6, 256);
    ArithmeticModel nir_used{4, true};
    std::vector<ArithmeticModel> nir_diff = models(2, 256);
    void start(const std::array<std::uint16_t, 4>& from) {
        words = from;
        byte_used.init();
        for (auto& m : diff) m.init();
        nir_used.init();
        for (auto& m : nir_diff) m.init();
        unused = false;
    }
};

// Codes colours into one layer and near infrared into another, so either can be dropped alone. The
// caller passes in the channel.
class ColourEncoder {
  public:
    explicit ColourEncoder(bool nir) : nir_(nir) {}
    ArithmeticEncoder rgb, nir;
    bool rgb_changed = false, nir_changed = false;

    void start(const std::uint8_t* raw, std::uint32_t context) {
        current_ = context;
        ctx_[current_].start(words_of(raw));
        first_ = ctx_[current_].words;
    }
    void write(const std::uint8_t* raw, std::uint32_t context) {
        // On a switch, a channel not yet used starts from the colours of the one being left; a
        // used one continues from its own.
        if (context != current_) {
            const auto prev = ctx_[current_].words;
            current_ = context;
            if (ctx_[current_].unused) ctx_[current_].start(prev);
        }
        ColourEncContext& c = ctx_[current_];
        const auto item = words_of(raw);
        const std::uint16_t* last = c.words.data();
        const std::uint16_t* it = item.data();
        // Bits 0 to 5 tell which bytes of red, green and blue changed; bit 6 is set when the three
        // are not all equal. Going from black to 0x0102 in all three gives 63: every byte changed,
        // but the colour is grey.
        const std::uint32_t sym = ((last[0] & 0x00FF) != (it[0] & 0x00FF) ? 1u : 0u) |
                                  ((last[0] & 0xFF00) != (it[0] & 0xFF00) ? 2u : 0u) |
                                  ((last[1] & 0x00FF) != (it[1] & 0x00FF) ? 4u : 0u) |
                                  ((last[1] & 0xFF00) != (it[1] & 0xFF00) ? 8u : 0u) |
                                  ((last[2] & 0x00FF) != (it[2] & 0x00FF) ? 16u : 0u) |
                                  ((last[2] & 0xFF00) != (it[2] & 0xFF00) ? 32u : 0u) |
                                  ((it[0] != it[1] || it[0] != it[2]) ? 64u : 0u);
        rgb.encode_symbol(c.byte_used, sym);
        std::int32_t diff_l = 0, diff_h = 0;
        auto put = [&](int model, std::int32_t v) {
            rgb.encode_symbol(c.diff[model], static_cast<std::uint32_t>(fold_u8(v)));
        };
        if (sym & 1) {
            diff_l = (it[0] & 255) - (last[0] & 255);
            put(0, diff_l);
        }
        if (sym & 2) {
            diff_h = (it[0] >> 8) - (last[0] >> 8);
            put(1, diff_h);
        }
        // For a grey colour the red bytes determine the rest, so nothing is written for green and
        // blue.
        if (sym & 64) {
            // Green is predicted to move as red did. If red's low byte goes from 100 to 110 and
            // green's from 50 to 62, the prediction is 60 and the difference coded is 2.
            if (sym & 4) put(2, (it[1] & 255) - clamp_u8(diff_l + (last[1] & 255)));
            if (sym & 16) {
                // Blue follows the mean movement of red and green, here (10 + 12) / 2 = 11. This
                // overwrites diff_l, so green's low byte has to be coded first.
                diff_l = (diff_l + (it[1] & 255) - (last[1] & 255)) / 2;
                put(4, (it[2] & 255) - clamp_u8(diff_l + (last[2] & 255)));
            }
            if (sym & 8) put(3, (it[1] >> 8) - clamp_u8(diff_h + (last[1] >> 8)));
            if (sym & 32) {
                diff_h = (diff_h + (it[1] >> 8) - (last[1] >> 8)) / 2;
                put(5, (it[2] >> 8) - clamp_u8(diff_h + (last[2] >> 8)));
            }
        }
        // The change flag compares with the chunk's first colour, while the stored words become
        // the reference for the channel's next point.
        for (int i = 0; i < 3; ++i) {
            rgb_changed = rgb_changed || it[i] != first_[i];
            c.words[i] = it[i];
        }
        if (nir_) {
            // Near infrared has its own two-bit mask and plain byte differences, with no help from
            // the colours.
            const std::uint16_t l = c.words[3], v = it[3];
            const std::uint32_t s =
                ((l & 0xFF) != (v & 0xFF) ? 1u : 0u) | ((l & 0xFF00) != (v & 0xFF00) ? 2u : 0u);
            nir.encode_symbol(c.nir_used, s);
            if (s & 1)
                nir.encode_symbol(c.nir_diff[0],
                                  static_cast<std::uint32_t>(fold_u8((v & 255) - (l & 255))));
            if (s & 2)
                nir.encode_symbol(c.nir_diff[1],
                                  static_cast<std::uint32_t>(fold_u8((v >> 8) - (l >> 8))));
            nir_changed = nir_changed || v != first_[3];
            c.words[3] = v;
        }
    }
    bool has_nir() const { return nir_; }

  private:
    std::array<std::uint16_t, 4> words_of(const std::uint8_t* raw) const {
        std::array<std::uint16_t, 4> w{};
        for (int i = 0; i < (nir_ ? 4 : 3); ++i) w[i] = base::load_le<std::uint16_t>(raw + 2 * i);
        return w;
    }
    bool nir_;
    std::array<ColourEncContext, 4> ctx_;
    std::array<std::uint16_t, 4> first_{};
    std::uint32_t current_ = 0;
};

// Gives every extra byte its own stream, model and change flag, so a byte that stays constant
// through the chunk costs only its zero size.
class BytesEncoder {
  public:
    explicit BytesEncoder(std::uint32_t count) : count_(count), enc(count), changed(count, false) {}
    void start(const std::uint8_t* raw, std::uint32_t context) {
        current_ = context;
        first_.assign(raw, raw + count_);
        start_context(ctx_[current_], first_);
    }
    void write(const std::uint8_t* raw, std::uint32_t context) {
        if (context != current_) {
            const auto prev = ctx_[current_].last;
            current_ = context;
            if (ctx_[current_].unused) start_context(ctx_[current_], prev);
        }
        Ctx& c = ctx_[current_];
        for (std::uint32_t i = 0; i < count_; ++i) {
            // Each byte is predicted by the same byte of the channel's previous record,
            // independently of its neighbours.
            enc[i].encode_symbol(c.models[i],
                                 static_cast<std::uint32_t>(fold_u8(raw[i] - c.last[i])));
            c.last[i] = raw[i];
            changed[i] = changed[i] || raw[i] != first_[i];
        }
    }

  private:
    struct Ctx {
        bool unused = true;
        std::vector<std::uint8_t> last;
        std::vector<ArithmeticModel> models;
    };
    void start_context(Ctx& c, const std::vector<std::uint8_t>& from) {
        // Models are allocated when a channel is first used, which spares the others up to count_
        // models of 256 symbols each.
        if (c.models.empty()) c.models = models(count_, 256);
        for (auto& m : c.models) m.init();
        c.last = from;
        c.unused = false;
    }
    std::uint32_t count_;
    std::array<Ctx, 4> ctx_;
    std::vector<std::uint8_t> first_;
    std::uint32_t current_ = 0;

  public:
    std::vector<ArithmeticEncoder> enc;
    std::vector<bool> changed;
};

// Wave packet descriptors of one channel.
struct WaveEncContext {
    bool unused = true;
    // The packed descriptor: packet index at byte 0, offset at 1, size at 9, return point at 13
    // and three 32-bit values from 17, in all 1 + 8 + 4 + 4 + 12 = 29 bytes.
    std::array<std::uint8_t, 29> last{};
    // The last offset step coded as a 32-bit difference. Repeated offsets, adjacent packets and
    // full offsets leave it alone.
    std::int32_t last_diff_32 = 0;
    std::uint32_t sym_last_offset_diff = 0;
    ArithmeticModel packet_index{256, true};
    std::vector<ArithmeticModel> offset_diff = models(4, 4);
    IntegerCompressor ic_offset_diff{32}, ic_packet_size{32}, ic_return_point{32}, ic_xyz{32, 3};
    void start(const std::array<std::uint8_t, 29>& from) {
        packet_index.init();
        for (auto& m : offset_diff) m.init();
        for (auto* ic : {&ic_offset_diff, &ic_packet_size, &ic_return_point, &ic_xyz}) ic->init();
        last_diff_32 = 0;
        sym_last_offset_diff = 0;
        last = from;
        unused = false;
    }
};

// Puts all fields of the descriptor into a single layer, which is dropped only if all 29 bytes
// stay equal to the first record's.
class WaveEncoder {
  public:
    ArithmeticEncoder enc;
    bool changed = false;

    void start(const std::uint8_t* raw, std::uint32_t context) {
        current_ = context;
        std::memcpy(first_.data(), raw, 29);
        ctx_[current_].start(first_);
    }
    void write(const std::uint8_t* raw, std::uint32_t context) {
        if (context != current_) {
            const auto prev = ctx_[current_].last;
            current_ = context;
            if (ctx_[current_].unused) ctx_[current_].start(prev);
        }
        WaveEncContext& c = ctx_[current_];
        const std::uint8_t* last = c.last.data();
        enc.encode_symbol(c.packet_index, raw[0]);
        const std::uint64_t last_offset = base::load_le<std::uint64_t>(last + 1),
                            offset = base::load_le<std::uint64_t>(raw + 1);
        const std::uint32_t last_size = base::load_le<std::uint32_t>(last + 9);
        const auto diff64 = static_cast<std::int64_t>(offset - last_offset);
        // With the last packet at 1000 and 200 bytes long, offset 1000 gives 0, 1200 gives 1
        // because it follows directly, and 1500 gives 2 with a difference of 500. A difference
        // beyond 32 bits keeps 3, and the offset is written whole.
        std::uint32_t sym = 3;
        if (diff64 == 0)
            sym = 0;
        else if (diff64 == static_cast<std::int64_t>(last_size))
            sym = 1;
        else if (fits32(diff64))
            sym = 2;
        // The previous symbol selects the model, so runs of adjacent packets become cheap.
        enc.encode_symbol(c.offset_diff[c.sym_last_offset_diff], sym);
        c.sym_last_offset_diff = sym;
        if (sym == 2) {
            c.ic_offset_diff.compress(enc, c.last_diff_32, static_cast<std::int32_t>(diff64));
            c.last_diff_32 = static_cast<std::int32_t>(diff64);
        } else if (sym == 3) {
            enc.write_int64(offset);
        }
        // The remaining fields are handled as 32-bit integer patterns, whatever they represent, so
        // they survive bit for bit.
        c.ic_packet_size.compress(enc, static_cast<std::int32_t>(last_size),
                                  static_cast<std::int32_t>(base::load_le<std::uint32_t>(raw + 9)));
        c.ic_return_point.compress(
            enc, static_cast<std::int32_t>(base::load_le<std::uint32_t>(last + 13)),
            static_cast<std::int32_t>(base::load_le<std::uint32_t>(raw + 13)));
        for (std::uint32_t i = 0; i < 3; ++i)
            c.ic_xyz.compress(
                enc, static_cast<std::int32_t>(base::load_le<std::uint32_t>(last + 17 + 4 * i)),
                static_cast<std::int32_t>(base::load_le<std::uint32_t>(raw + 17 + 4 * i)), i);
        // `last` points into this array, so the copy has to wait until every field has been coded.
        std::memcpy(c.last.data(), raw, 29);
        changed = changed || std::memcmp(raw, first_.data(), 29) != 0;
    }

  private:
    std::array<WaveEncContext, 4> ctx_;
    std::array<std::uint8_t, 29> first_{};
    std::uint32_t current_ = 0;
};

// Little-endian, like the helpers below; bits above the lowest 16 are dropped.
void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v));
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
}
// Copies the bit pattern, since a numeric conversion would lose the fraction.
void put_f64(std::vector<std::uint8_t>& out, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    put_u64(out, v);
}

}  // namespace layered_enc

// The order of the items is both the field order within a record and the layer order within a
// chunk: point, colour, wave packet, extra bytes. Formats 8 and 10 have near infrared, and so 8
// colour bytes instead of 6.
std::vector<LazItem> layered_items(std::uint8_t format, std::uint16_t extra) {
    std::vector<LazItem> items{{static_cast<std::uint16_t>(LazItemType::Point14), 30, 3}};
    if (format == 7 || format == 8 || format == 10) {
        const bool nir = format != 7;
        items.push_back(
            {static_cast<std::uint16_t>(nir ? LazItemType::RgbNir14 : LazItemType::Rgb14),
             static_cast<std::uint16_t>(nir ? 8 : 6), 3});
    }
    if (format == 9 || format == 10)
        items.push_back({static_cast<std::uint16_t>(LazItemType::WavePacket14), 29, 3});
    if (extra > 0) items.push_back({static_cast<std::uint16_t>(LazItemType::Byte14), extra, 3});
    return items;
}

// For format 10 with 4 extra bytes this is 30 + 8 + 29 + 4 = 71.
std::uint16_t layered_record_length(std::uint8_t format, std::uint16_t extra) {
    std::uint32_t total = 0;
    for (const LazItem& it : layered_items(format, extra)) total += it.size;
    return static_cast<std::uint16_t>(total);
}

// Returns one chunk: the first record raw, the point count, one 32-bit size for each layer, then
// the layer bytes. It needs at least one record. The span may run past the chunk, as only `count`
// records are read.
std::vector<std::uint8_t> encode_layered_chunk(std::span<const LazItem> items,
                                               std::span<const std::uint8_t> records,
                                               std::size_t count) {
    using namespace layered_enc;
    std::size_t record_length = 0;
    for (const LazItem& it : items) record_length += it.size;
    // Even a chunk of one point carries its count and (nearly empty) layers.
    std::vector<std::uint8_t> out(records.begin(),
                                  records.begin() + static_cast<std::ptrdiff_t>(record_length));

    Point14Encoder point;
    std::vector<std::unique_ptr<ColourEncoder>> colours;
    std::vector<std::unique_ptr<BytesEncoder>> bytes;
    std::vector<std::unique_ptr<WaveEncoder>> waves;
    // offsets[i - 1] is where item i starts within a record; the point item at 0 has no entry.
    // Format 8 with extra bytes gives 30 and 38.
    std::vector<std::size_t> offsets;
    std::size_t offset = 30;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto type = static_cast<LazItemType>(items[i].type);
        offsets.push_back(offset);
        if (type == LazItemType::Rgb14 || type == LazItemType::RgbNir14)
            colours.push_back(std::make_unique<ColourEncoder>(type == LazItemType::RgbNir14));
        else if (type == LazItemType::Byte14)
            bytes.push_back(std::make_unique<BytesEncoder>(items[i].size));
        else
            waves.push_back(std::make_unique<WaveEncoder>());
        offset += items[i].size;
    }
    const std::uint8_t* first = records.data();
    // Must precede the other start() calls, which need the channel of the first point.
    point.start(first);
    // Each kind of encoder has its own list, and these counters walk the lists in item order. They
    // are reset before every pass over the items.
    std::size_t ci = 0, bi = 0, wi = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto type = static_cast<LazItemType>(items[i].type);
        if (type == LazItemType::Byte14)
            bytes[bi++]->start(first + offsets[i - 1], point.context());
        else if (type == LazItemType::WavePacket14)
            waves[wi++]->start(first + offsets[i - 1], point.context());
        else
            colours[ci++]->start(first + offsets[i - 1], point.context());
    }
    for (std::size_t p = 1; p < count; ++p) {
        const std::uint8_t* rec = records.data() + p * record_length;
        // Coding the point first updates context(), so the other items of this record use its
        // channel and not the previous record's.
        point.write(rec);
        ci = bi = wi = 0;
        for (std::size_t i = 1; i < items.size(); ++i) {
            const auto type = static_cast<LazItemType>(items[i].type);
            if (type == LazItemType::Byte14)
                bytes[bi++]->write(rec + offsets[i - 1], point.context());
            else if (type == LazItemType::WavePacket14)
                waves[wi++]->write(rec + offsets[i - 1], point.context());
            else
                colours[ci++]->write(rec + offsets[i - 1], point.context());
        }
    }
    // The layers, each empty when its value never changed.
    std::vector<const ArithmeticEncoder*> layers;
    // No step in write() sets this flag, yet the layer holds the change mask of every point after
    // the first, so it is kept regardless.
    point.changed[kXY] = true;
    // A dropped layer stays in the list as null, because its zero size must still take its place
    // in the size table.
    for (int l = 0; l < kLayers; ++l) layers.push_back(point.changed[l] ? &point.enc[l] : nullptr);
    ci = bi = wi = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const auto type = static_cast<LazItemType>(items[i].type);
        if (type == LazItemType::Byte14) {
            BytesEncoder& b = *bytes[bi++];
            for (std::size_t k = 0; k < b.enc.size(); ++k)
                layers.push_back(b.changed[k] ? &b.enc[k] : nullptr);
        } else if (type == LazItemType::WavePacket14) {
            WaveEncoder& w = *waves[wi++];
            layers.push_back(w.changed ? &w.enc : nullptr);
        } else {
            ColourEncoder& c = *colours[ci++];
            layers.push_back(c.rgb_changed ? &c.rgb : nullptr);
            if (c.has_nir()) layers.push_back(c.nir_changed ? &c.nir : nullptr);
        }
    }
    // Finishing completes the streams, so it must come before the sizes are taken. The list holds
    // pointers, so it sees the finished bytes.
    for (auto& e : point.enc) e.done();
    for (auto& c : colours) {
        c->rgb.done();
        c->nir.done();
    }
    for (auto& b : bytes)
        for (auto& e : b->enc) e.done();
    for (auto& w : waves) w->enc.done();
    put_u32(out, static_cast<std::uint32_t>(count));
    // All sizes come before any data. Format 7 with 2 extra bytes has 9 + 1 + 2 = 12 layers, so 48
    // bytes of sizes.
    for (const auto* l : layers)
        put_u32(out, l ? static_cast<std::uint32_t>(l->bytes().size()) : 0u);
    for (const auto* l : layers)
        if (l) out.insert(out.end(), l->bytes().begin(), l->bytes().end());
    return out;
}

// Builds the file in order: header, laszip record, pointer to the chunk table, chunks, table.
// `records` holds `count` records back to back, each as long as layered_record_length() says. The
// positions of the chunks are returned along with the bytes.
Laz14File write_laz14(std::uint8_t format, std::uint16_t extra,
                      std::span<const std::uint8_t> records, std::size_t count,
                      std::uint32_t chunk_size) {
    using namespace layered_enc;
    Laz14File file;
    const std::uint16_t record_length = layered_record_length(format, extra);
    file.info.compressor = 3;
    file.info.version_major = 3;
    file.info.version_minor = 4;
    file.info.revision = 3;
    file.info.chunk_size = chunk_size;
    file.info.items = layered_items(format, extra);

    // The payload is built ahead of the header because its length decides the point offset: 34
    // fixed bytes plus 6 for each item.
    std::vector<std::uint8_t> vlr;
    put_u16(vlr, file.info.compressor);
    put_u16(vlr, file.info.coder);
    vlr.push_back(file.info.version_major);
    vlr.push_back(file.info.version_minor);
    put_u16(vlr, file.info.revision);
    put_u32(vlr, file.info.options);
    put_u32(vlr, file.info.chunk_size);
    put_u64(vlr, static_cast<std::uint64_t>(-1));
    put_u64(vlr, static_cast<std::uint64_t>(-1));
    put_u16(vlr, static_cast<std::uint32_t>(file.info.items.size()));
    for (const LazItem& it : file.info.items) {
        put_u16(vlr, it.type);
        put_u16(vlr, it.size);
        put_u16(vlr, it.version);
    }

    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    for (std::size_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            // Bounds use the same 0.01 scale and zero offset that the header declares, so a stored
            // -500 is -5.0.
            const double v = static_cast<std::int32_t>(base::load_le<std::uint32_t>(
                                 records.data() + i * record_length + 4 * a)) *
                             0.01;
            // The first point sets both bounds; otherwise the initial zeros would stretch the box
            // to the origin.
            lo[a] = i == 0 ? v : std::min(lo[a], v);
            hi[a] = i == 0 ? v : std::max(hi[a], v);
        }

    std::vector<std::uint8_t>& out = file.bytes;
    // Header, then the 54-byte record header, then the payload. For format 6 without extra bytes
    // that is 375 + 54 + 40 = 469.
    const std::uint32_t point_offset = 375 + 54 + static_cast<std::uint32_t>(vlr.size());
    out.insert(out.end(), {'L', 'A', 'S', 'F'});
    put_u16(out, 0);
    put_u16(out, 0x10);  // coordinate system as WKT, required of formats 6 to 10
    // Each resize both zero-fills the skipped fields and fixes the absolute position of the next
    // one, so adding or removing a field here shifts everything up to the next resize.
    out.resize(24, 0);
    out.push_back(1);
    out.push_back(4);
    out.resize(90, 0);
    put_u16(out, 1);
    put_u16(out, 2024);
    put_u16(out, 375);
    put_u32(out, point_offset);
    put_u32(out, 1);
    // The top bit of the format marks the points as compressed: 6 is written as 0x86.
    out.push_back(static_cast<std::uint8_t>(format | 0x80));
    put_u16(out, record_length);
    // The legacy 32-bit count stays zero for these formats; the real count goes into the 64-bit
    // field further on.
    put_u32(out, 0);
    out.resize(131, 0);
    for (int a = 0; a < 3; ++a) put_f64(out, 0.01);
    for (int a = 0; a < 3; ++a) put_f64(out, 0.0);
    // The header stores the maximum before the minimum for each axis.
    for (int a = 0; a < 3; ++a) {
        put_f64(out, hi[a]);
        put_f64(out, lo[a]);
    }
    put_u64(out, 0);
    put_u64(out, 0);
    put_u32(out, 0);
    put_u64(out, count);
    out.resize(375, 0);
    // The "laszip encoded" record.
    put_u16(out, 0);
    // The name has 14 characters, and the array initialiser fills the 16-byte field with zeros.
    const char user[16] = "laszip encoded";
    out.insert(out.end(), user, user + 16);
    put_u16(out, 22204);
    put_u16(out, static_cast<std::uint32_t>(vlr.size()));
    out.resize(out.size() + 32, 0);
    out.insert(out.end(), vlr.begin(), vlr.end());

    // This is the point offset announced in the header. Eight bytes are reserved here and filled
    // in once the position of the table is known.
    const std::size_t table_pointer = out.size();
    put_u64(out, 0);
    // The last chunk takes what is left: 250 points in chunks of 100 give 100, 100 and 50.
    for (std::size_t start = 0; start < count; start += chunk_size) {
        const std::size_t n = std::min<std::size_t>(chunk_size, count - start);
        const auto chunk =
            encode_layered_chunk(file.info.items, records.subspan(start * record_length), n);
        // Recorded before the chunk is appended, so out.size() is still its starting position.
        file.chunks.push_back({out.size(), chunk.size(), n});
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    const std::uint64_t table_at = out.size();
    for (int i = 0; i < 8; ++i)
        out[table_pointer + i] = static_cast<std::uint8_t>(table_at >> (8 * i));
    // The table's two leading words are stored plain. The chunk sizes follow in compressed form,
    // each predicted by the one before and the first by zero. Point counts are left out, because
    // the chunk size in the laszip record determines them.
    put_u32(out, 0);
    put_u32(out, static_cast<std::uint32_t>(file.chunks.size()));
    ArithmeticEncoder enc;
    IntegerCompressor ic(32, 2);
    ic.init();
    for (std::size_t i = 0; i < file.chunks.size(); ++i)
        ic.compress(enc, i ? static_cast<std::int32_t>(file.chunks[i - 1].bytes) : 0,
                    static_cast<std::int32_t>(file.chunks[i].bytes), 1);
    enc.done();
    out.insert(out.end(), enc.bytes().begin(), enc.bytes().end());
    return file;
}

}  // namespace orvella::data::las::lazenc

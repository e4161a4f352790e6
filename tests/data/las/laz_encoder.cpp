/*
 * Builds whole LAS or LAZ files in memory from raw point records, and makes pseudo-random records
 * to fill them. write_las lays out the header and the VLRs, then either appends the records as
 * they are or cuts them into chunks for encode_chunk and adds a chunk table. A chunk keeps its
 * first record raw; later records are split into items, and one encoder per item codes the change
 * from its stored state into a shared ArithmeticEncoder. items_of drives both the laszip VLR and
 * the encoders, so the description and the stream agree. Fields are coded in a fixed order that a
 * decoder must follow.
 */
#include "laz_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "data/las/laz_coder.hpp"
#include "data/las/laz_internal.hpp"

namespace orvella::data::las::lazenc {

namespace {

namespace d = orvella::data::las::detail;

// The put and get helpers work byte by byte in little-endian order, whatever the host uses. They
// check no bounds: the caller's buffer must already cover the field.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// Copies the bit pattern through an integer, so the double is stored exactly and in little-endian
// order too.
void putf64(Bytes& b, std::size_t at, double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    put64(b, at, u);
}
std::int32_t get32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                     (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24));
}
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint64_t get64(const std::uint8_t* p) {
    return std::uint64_t(std::uint32_t(get32(p))) |
           (std::uint64_t(std::uint32_t(get32(p + 4))) << 32);
}
// The mask keeps the result within the 256 symbols of a byte model, also for a negative
// difference.
std::uint32_t fold(std::int32_t v) {
    return static_cast<std::uint32_t>(d::fold_u8(v)) & 255u;
}

// Codes one item of a record. init() takes the item from the chunk's first record, which is stored
// raw, as the starting point and readies the models, so it must precede write(). Each write()
// leaves behind the state that the next record is predicted from.
class ItemEncoder {
  public:
    virtual ~ItemEncoder() = default;
    virtual void init(const std::uint8_t* item) = 0;
    virtual void write(ArithmeticEncoder& enc, const std::uint8_t* item) = 0;
};

// A set of 256 byte models, chosen by the previous value of the field. A model is made and
// initialised at its first use, so values that never occur cost no memory. There is no reset: a
// fresh start needs a new object, which encode_chunk gets by building new encoders for each chunk.
class ModelsByByte {
  public:
    ArithmeticModel& at(std::uint8_t previous) {
        auto& m = models_[previous];
        if (!m) {
            m = std::make_unique<ArithmeticModel>(256, true);
            m->init();
        }
        return *m;
    }

  private:
    std::unique_ptr<ArithmeticModel> models_[256];
};

// Codes the 20-byte core of a point. A six-bit mask says which small fields changed, those fields
// follow, and x, y and z come last without a mask bit. init() leaves the medians, heights,
// intensities and per-byte models as constructed, so one object serves one chunk.
class Point10Encoder final : public ItemEncoder {
  public:
    Point10Encoder()
        : changed_(64, true),
          scan_angle_{ArithmeticModel(256, true), ArithmeticModel(256, true)},
          ic_intensity_(16, 4),
          ic_source_(16),
          ic_dx_(32, 2),
          ic_dy_(32, 22),
          ic_z_(32, 20) {}
    void init(const std::uint8_t* item) override {
        changed_.init();
        scan_angle_[0].init();
        scan_angle_[1].init();
        ic_intensity_.init();
        ic_source_.init();
        ic_dx_.init();
        ic_dy_.init();
        ic_z_.init();
        std::copy(item, item + 20, last_);
    }
    void write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
        // Bits 0-2 and 3-5 of the flags byte pick the history to predict from: m selects the
        // intensity and the x and y medians, l the height. They come from the new record, which
        // works because the flags byte is coded before anything that depends on it.
        const std::uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
        const std::uint32_t m = d::kNumberReturnMap[n][r], l = d::kNumberReturnLevel[n][r];
        const std::uint16_t intensity = get16(item + 12);
        // Intensity is compared with the last one kept for the same m, not with the previous
        // record. Those slots start at 0, so the first nonzero intensity for an m sets bit 4. A
        // record that differs only in intensity gives 16, one that differs only in position gives
        // 0.
        const std::uint32_t changed = (std::uint32_t(last_[14] != item[14]) << 5) |
                                      (std::uint32_t(last_intensity_[m] != intensity) << 4) |
                                      (std::uint32_t(last_[15] != item[15]) << 3) |
                                      (std::uint32_t(last_[16] != item[16]) << 2) |
                                      (std::uint32_t(last_[17] != item[17]) << 1) |
                                      std::uint32_t(get16(last_ + 18) != get16(item + 18));
        enc.encode_symbol(changed_, changed);
        if (changed & 32) enc.encode_symbol(bit_byte_.at(last_[14]), item[14]);
        if (changed & 16) {
            // ic_intensity_ has four contexts, so every m from 3 up shares the last one.
            ic_intensity_.compress(enc, last_intensity_[m], intensity, m < 3 ? m : 3);
            last_intensity_[m] = intensity;
        }
        if (changed & 8) enc.encode_symbol(classification_.at(last_[15]), item[15]);
        if (changed & 4)
            enc.encode_symbol(scan_angle_[(item[14] >> 6) & 1],
                              fold(std::int32_t(item[16]) - last_[16]));
        if (changed & 2) enc.encode_symbol(user_data_.at(last_[17]), item[17]);
        if (changed & 1) ic_source_.compress(enc, get16(last_ + 18), get16(item + 18));

        // The step in x is predicted by the median of earlier steps with the same m. The median
        // takes in the new step only after coding, because a decoder does not have it sooner.
        std::int32_t diff = d::wrap_add(get32(item), -get32(last_));
        ic_dx_.compress(enc, dx_[m].get(), diff, n == 1);
        dx_[m].add(diff);
        // The size class of the x corrector becomes the context for y, as a rough x suggests a
        // rough y. Even classes up to 20 plus one bit for n == 1 fill the 22 contexts: class 7
        // with n = 1 gives 6 + 1 = 7, and class 25 with n = 2 gives 20.
        std::uint32_t k_bits = ic_dx_.k();
        diff = d::wrap_add(get32(item + 4), -get32(last_ + 4));
        ic_dy_.compress(enc, dy_[m].get(), diff, (n == 1) + (k_bits < 20 ? (k_bits & ~1u) : 20u));
        dy_[m].add(diff);
        // z uses the mean of both classes, capped at 18, for its 20 contexts: classes 7 and 10
        // average to 8. It is predicted from the last z kept for the same l, not from a step.
        k_bits = (ic_dx_.k() + ic_dy_.k()) / 2;
        ic_z_.compress(enc, height_[l], get32(item + 8),
                       (n == 1) + (k_bits < 18 ? (k_bits & ~1u) : 18u));
        height_[l] = get32(item + 8);
        std::copy(item, item + 20, last_);
    }

  private:
    std::uint8_t last_[20] = {};
    std::uint16_t last_intensity_[16] = {};
    std::int32_t height_[8] = {};
    d::Median5 dx_[16], dy_[16];
    ArithmeticModel changed_;
    ArithmeticModel scan_angle_[2];
    ModelsByByte bit_byte_, classification_, user_data_;
    IntegerCompressor ic_intensity_, ic_source_, ic_dx_, ic_dy_, ic_z_;
};

// Codes GPS times as 64-bit patterns, so nearby doubles have a small integer difference. Four
// slots each keep a last time and a reference step, which lets interleaved time sequences be
// followed without full values. last_ is the slot in use and next_ the one most recently opened.
class GpsTime11Encoder final : public ItemEncoder {
  public:
    GpsTime11Encoder() : multi_(d::kGpsMultiTotal, true), zero_diff_(6, true), ic_(32, 9) {}
    void init(const std::uint8_t* item) override {
        last_ = next_ = 0;
        for (int i = 0; i < 4; ++i) diff_[i] = 0, extreme_[i] = 0, time_[i] = 0;
        multi_.init();
        zero_diff_.init();
        ic_.init();
        time_[0] = get64(item);
    }
    void write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
        write_time(enc, get64(item));
    }

  private:
    // True if the difference survives a trip through 32 bits, the widest that ic_ can code.
    static bool fits(std::int64_t v) {
        return v == static_cast<std::int64_t>(static_cast<std::int32_t>(v));
    }
    // Counts steps that the reference predicts badly. The fourth since the last reset replaces the
    // reference, so a few stray steps do not disturb it.
    void bump(std::int32_t d32) {
        if (++extreme_[last_] > 3) diff_[last_] = d32, extreme_[last_] = 0;
    }
    // With no reference step in the slot, zero_diff_ gives the case; otherwise multi_ codes the
    // step as a multiple of the reference. The recursion goes one level deep at most, since it
    // happens only after moving to a slot where the difference fits.
    void write_time(ArithmeticEncoder& enc, std::uint64_t t) {
        const auto delta = static_cast<std::int64_t>(t - time_[last_]);
        if (diff_[last_] == 0) {
            if (t == time_[last_]) {
                enc.encode_symbol(zero_diff_, 0);
                return;
            }
            // The first step that fits in 32 bits is coded against 0 and becomes the slot's
            // reference.
            if (fits(delta)) {
                enc.encode_symbol(zero_diff_, 1);
                ic_.compress(enc, 0, static_cast<std::int32_t>(delta), 0);
                diff_[last_] = static_cast<std::int32_t>(delta);
                extreme_[last_] = 0;
            } else {
                // Before paying for a full value, try the other three slots. Symbols 3 to 5 say
                // how far to move on, and the nested call then codes the time and stores it, so
                // this call must return at once.
                for (std::uint32_t i = 1; i < 4; ++i) {
                    if (fits(static_cast<std::int64_t>(t - time_[(last_ + i) & 3]))) {
                        enc.encode_symbol(zero_diff_, i + 2);
                        last_ = (last_ + i) & 3;
                        write_time(enc, t);
                        return;
                    }
                }
                enc.encode_symbol(zero_diff_, 2);
                full(enc, t);
            }
            // full() may have moved last_, so the time goes into the newly opened slot.
            time_[last_] = t;
            return;
        }
        if (t == time_[last_]) {
            enc.encode_symbol(multi_, d::kGpsMultiUnchanged);
            return;
        }
        if (fits(delta)) {
            const auto cur = static_cast<std::int32_t>(delta);
            // Rounds the ratio to the nearest whole multiple. With a reference of 100, a step of
            // 260 gives 2.6 and so 3: the prediction is 300 and only -40 is left for ic_. The
            // multiple travels as the symbol, so a decoder need not repeat the division.
            const float f = static_cast<float>(cur) / static_cast<float>(diff_[last_]);
            const auto multi = static_cast<std::int32_t>(f >= 0 ? f + 0.5f : f - 0.5f);
            // A step near the reference proves it still holds, so the count of bad steps starts
            // again. Other multiples leave the count as it is.
            if (multi == 1) {
                enc.encode_symbol(multi_, 1);
                ic_.compress(enc, diff_[last_], cur, 1);
                extreme_[last_] = 0;
            } else if (multi > 0) {
                if (multi < d::kGpsMulti) {
                    enc.encode_symbol(multi_, static_cast<std::uint32_t>(multi));
                    ic_.compress(enc, d::wrap_mul(multi, diff_[last_]), cur, multi < 10 ? 2 : 3);
                } else {
                    // All larger multiples share this symbol and are predicted at the limit; the
                    // corrector carries the rest.
                    enc.encode_symbol(multi_, d::kGpsMulti);
                    ic_.compress(enc, d::wrap_mul(d::kGpsMulti, diff_[last_]), cur, 4);
                    bump(cur);
                }
            } else if (multi < 0) {
                if (multi > d::kGpsMultiMinus) {
                    // Negative multiples take the symbols above kGpsMulti: -1 becomes kGpsMulti +
                    // 1.
                    enc.encode_symbol(multi_, static_cast<std::uint32_t>(d::kGpsMulti - multi));
                    ic_.compress(enc, d::wrap_mul(multi, diff_[last_]), cur, 5);
                } else {
                    enc.encode_symbol(multi_,
                                      static_cast<std::uint32_t>(d::kGpsMulti - d::kGpsMultiMinus));
                    ic_.compress(enc, d::wrap_mul(d::kGpsMultiMinus, diff_[last_]), cur, 6);
                    bump(cur);
                }
            } else {
                // The step is less than half the reference, so 0 is the better prediction: 30
                // against 100 rounds to 0.
                enc.encode_symbol(multi_, 0);
                ic_.compress(enc, 0, cur, 7);
                bump(cur);
            }
        } else {
            for (std::uint32_t i = 1; i < 4; ++i) {
                if (fits(static_cast<std::int64_t>(t - time_[(last_ + i) & 3]))) {
                    enc.encode_symbol(multi_, static_cast<std::uint32_t>(d::kGpsMultiCodeFull) + i);
                    last_ = (last_ + i) & 3;
                    write_time(enc, t);
                    return;
                }
            }
            enc.encode_symbol(multi_, d::kGpsMultiCodeFull);
            full(enc, t);
        }
        time_[last_] = t;
    }
    // Sends the upper half as a difference from the current slot and the lower half raw. Only then
    // does it move on, as the prediction needs the old slot. Slots are opened in rotation, so a
    // fifth sequence overwrites an old one. The caller stores the time.
    void full(ArithmeticEncoder& enc, std::uint64_t t) {
        ic_.compress(enc, static_cast<std::int32_t>(time_[last_] >> 32),
                     static_cast<std::int32_t>(t >> 32), 8);
        enc.write_int(static_cast<std::uint32_t>(t));
        next_ = (next_ + 1) & 3;
        last_ = next_;
        diff_[last_] = 0;
        extreme_[last_] = 0;
    }

    std::uint32_t last_ = 0, next_ = 0;
    std::int32_t diff_[4] = {};
    std::int32_t extreme_[4] = {};
    std::uint64_t time_[4] = {};
    ArithmeticModel multi_, zero_diff_;
    IntegerCompressor ic_;
};

// Codes three 16-bit colours byte by byte. A seven-bit mask comes first: bits 0 to 5 flag the
// changed low and high bytes of each channel, and bit 6 says that the channels differ from each
// other.
class Rgb12Encoder final : public ItemEncoder {
  public:
    Rgb12Encoder()
        : used_(128, true), diff_{ArithmeticModel(256, true), ArithmeticModel(256, true),
                                  ArithmeticModel(256, true), ArithmeticModel(256, true),
                                  ArithmeticModel(256, true), ArithmeticModel(256, true)} {}
    void init(const std::uint8_t* item) override {
        used_.init();
        for (auto& m : diff_) m.init();
        for (int i = 0; i < 3; ++i) last_[i] = get16(item + 2 * i);
    }
    void write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
        std::int32_t c[3];
        for (int i = 0; i < 3; ++i) c[i] = get16(item + 2 * i);
        const std::int32_t l[3] = {last_[0], last_[1], last_[2]};
        std::uint32_t sym = 0;
        sym |= std::uint32_t((l[0] & 0xFF) != (c[0] & 0xFF)) << 0;
        sym |= std::uint32_t((l[0] & 0xFF00) != (c[0] & 0xFF00)) << 1;
        sym |= std::uint32_t((l[1] & 0xFF) != (c[1] & 0xFF)) << 2;
        sym |= std::uint32_t((l[1] & 0xFF00) != (c[1] & 0xFF00)) << 3;
        sym |= std::uint32_t((l[2] & 0xFF) != (c[2] & 0xFF)) << 4;
        sym |= std::uint32_t((l[2] & 0xFF00) != (c[2] & 0xFF00)) << 5;
        // When all three channels are equal, bit 6 stays clear and green and blue are not coded,
        // since they can be copied from red.
        sym |=
            std::uint32_t((c[0] & 0xFF) != (c[1] & 0xFF) || (c[0] & 0xFF) != (c[2] & 0xFF) ||
                          (c[0] & 0xFF00) != (c[1] & 0xFF00) || (c[0] & 0xFF00) != (c[2] & 0xFF00))
            << 6;
        enc.encode_symbol(used_, sym);
        std::int32_t diff_l = 0, diff_h = 0;
        if (sym & 1) {
            diff_l = (c[0] & 255) - (l[0] & 255);
            enc.encode_symbol(diff_[0], fold(diff_l));
        }
        if (sym & 2) {
            diff_h = (c[0] >> 8) - (l[0] >> 8);
            enc.encode_symbol(diff_[1], fold(diff_h));
        }
        // The change in red predicts green, and the mean of both changes predicts blue, clamped to
        // a byte. If red's low byte goes from 10 to 14 and green's from 20 to 23, green is
        // predicted as 24 and blue as its old value plus (4 + 3) / 2 = 3. An unchanged byte counts
        // as a change of 0. Both low bytes precede the high ones.
        if (sym & 64) {
            if (sym & 4)
                enc.encode_symbol(diff_[2],
                                  fold((c[1] & 255) - d::clamp_u8(diff_l + (l[1] & 255))));
            if (sym & 16) {
                diff_l = (diff_l + (c[1] & 255) - (l[1] & 255)) / 2;
                enc.encode_symbol(diff_[4],
                                  fold((c[2] & 255) - d::clamp_u8(diff_l + (l[2] & 255))));
            }
            if (sym & 8)
                enc.encode_symbol(diff_[3], fold((c[1] >> 8) - d::clamp_u8(diff_h + (l[1] >> 8))));
            if (sym & 32) {
                diff_h = (diff_h + (c[1] >> 8) - (l[1] >> 8)) / 2;
                enc.encode_symbol(diff_[5], fold((c[2] >> 8) - d::clamp_u8(diff_h + (l[2] >> 8))));
            }
        }
        for (int i = 0; i < 3; ++i) last_[i] = static_cast<std::uint16_t>(c[i]);
    }

  private:
    std::uint16_t last_[3] = {};
    ArithmeticModel used_;
    ArithmeticModel diff_[6];
};

// Codes the extra bytes at the end of a record. Each position has its own model and is predicted
// by the same position in the previous record, so unrelated fields do not mix their statistics.
class ByteEncoder final : public ItemEncoder {
  public:
    explicit ByteEncoder(std::size_t count) : last_(count) {
        for (std::size_t i = 0; i < count; ++i) models_.emplace_back(256, true);
    }
    void init(const std::uint8_t* item) override {
        for (auto& m : models_) m.init();
        std::copy(item, item + last_.size(), last_.begin());
    }
    void write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
        for (std::size_t i = 0; i < last_.size(); ++i) {
            enc.encode_symbol(models_[i], fold(std::int32_t(item[i]) - last_[i]));
            last_[i] = item[i];
        }
    }

  private:
    std::vector<std::uint8_t> last_;
    std::vector<ArithmeticModel> models_;
};

// Codes the 29-byte wave packet item. The leading index byte is coded as it is, so last_ holds
// only the 28 bytes after it: offset at 0, size at 8, then four more 32-bit words.
class WavePacket13Encoder final : public ItemEncoder {
  public:
    WavePacket13Encoder()
        : index_(256, true),
          offset_diff_{ArithmeticModel(4, true), ArithmeticModel(4, true), ArithmeticModel(4, true),
                       ArithmeticModel(4, true)},
          ic_offset_(32),
          ic_size_(32),
          ic_return_(32),
          ic_xyz_(32, 3) {}
    void init(const std::uint8_t* item) override {
        last_diff_ = 0;
        sym_ = 0;
        index_.init();
        for (auto& m : offset_diff_) m.init();
        ic_offset_.init();
        ic_size_.init();
        ic_return_.init();
        ic_xyz_.init();
        std::copy(item + 1, item + 29, last_);
    }
    void write(ArithmeticEncoder& enc, const std::uint8_t* item) override {
        enc.encode_symbol(index_, item[0]);
        const std::uint8_t* cur = item + 1;
        const std::uint64_t offset = get64(cur), last_offset = get64(last_);
        const auto diff64 = static_cast<std::int64_t>(offset - last_offset);
        const auto diff32 = static_cast<std::int32_t>(diff64);
        std::uint32_t sym;
        // The order of the tests matters: an unchanged offset is 0 even if the last size was 0.
        // With a last offset of 1000 and size of 256, offset 1256 gives 1 and needs nothing more,
        // because the packet directly follows the last one.
        if (diff64 == diff32) {
            if (diff32 == 0) {
                sym = 0;
            } else if (diff32 == get32(last_ + 8)) {
                sym = 1;
            } else {
                sym = 2;
            }
        } else {
            sym = 3;
        }
        // The previous record's case picks the model, so runs of one case get cheap.
        enc.encode_symbol(offset_diff_[sym_], sym);
        sym_ = sym;
        if (sym == 2) {
            // last_diff_ changes only in this case; the others neither use nor disturb it.
            ic_offset_.compress(enc, last_diff_, diff32);
            last_diff_ = diff32;
        } else if (sym == 3) {
            enc.write_int64(offset);
        }
        ic_size_.compress(enc, get32(last_ + 8), get32(cur + 8));
        ic_return_.compress(enc, get32(last_ + 12), get32(cur + 12));
        // The last three words are coded as plain integers, each in its own context.
        for (std::uint32_t a = 0; a < 3; ++a)
            ic_xyz_.compress(enc, get32(last_ + 16 + 4 * a), get32(cur + 16 + 4 * a), a);
        std::copy(cur, cur + 28, last_);
    }

  private:
    std::uint8_t last_[28] = {};
    std::int32_t last_diff_ = 0;
    std::uint32_t sym_ = 0;
    ArithmeticModel index_;
    ArithmeticModel offset_diff_[4];
    IntegerCompressor ic_offset_, ic_size_, ic_return_, ic_xyz_;
};

struct ItemLayout {
    std::uint16_t type, size, version;
};

// Lists the items in the order of their bytes in the record, for formats 0 to 5. The sizes must
// add up to the record length, as offsets are summed from them: format 3 gives 20 + 8 + 6 = 34,
// and extra bytes follow as one more item.
std::vector<ItemLayout> items_of(std::uint8_t format, std::uint16_t extra) {
    std::vector<ItemLayout> items = {{6, 20, 2}};
    if (format == 1 || format == 3 || format == 4 || format == 5) items.push_back({7, 8, 2});
    if (format == 2 || format == 3 || format == 5) items.push_back({8, 6, 2});
    if (format == 4 || format == 5) items.push_back({9, 29, 1});
    if (extra > 0) items.push_back({0, extra, 2});
    return items;
}

std::vector<std::unique_ptr<ItemEncoder>> encoders_of(const std::vector<ItemLayout>& items) {
    std::vector<std::unique_ptr<ItemEncoder>> out;
    for (const auto& it : items) {
        switch (it.type) {
            case 6:
                out.push_back(std::make_unique<Point10Encoder>());
                break;
            case 7:
                out.push_back(std::make_unique<GpsTime11Encoder>());
                break;
            case 8:
                out.push_back(std::make_unique<Rgb12Encoder>());
                break;
            case 9:
                out.push_back(std::make_unique<WavePacket13Encoder>());
                break;
            default:
                out.push_back(std::make_unique<ByteEncoder>(it.size));
                break;
        }
    }
    return out;
}

// Needs begin < end, since the first record is copied unconditionally. New encoders and a new
// ArithmeticEncoder make the chunk decodable without its neighbours. A chunk of one record is that
// record plus the four bytes from done().
Bytes encode_chunk(const std::vector<ItemLayout>& items, const std::vector<Bytes>& records,
                   std::size_t begin, std::size_t end) {
    Bytes out(records[begin].begin(), records[begin].end());
    auto encoders = encoders_of(items);
    std::vector<std::size_t> at;
    std::size_t total = 0;
    // Offset of each item within a record: 0, 20 and 28 for format 3.
    for (const auto& it : items) at.push_back(total), total += it.size;
    for (std::size_t i = 0; i < encoders.size(); ++i)
        encoders[i]->init(records[begin].data() + at[i]);
    ArithmeticEncoder enc;
    // Item by item within each record: all items share one stream, so their order is part of the
    // format.
    for (std::size_t p = begin + 1; p < end; ++p) {
        for (std::size_t i = 0; i < encoders.size(); ++i)
            encoders[i]->write(enc, records[p].data() + at[i]);
    }
    enc.done();
    out.insert(out.end(), enc.bytes().begin(), enc.bytes().end());
    return out;
}

}  // namespace

// Record length without extra bytes. A format above 10 falls back to 20.
std::uint16_t min_record_length(std::uint8_t format) {
    constexpr std::uint16_t kMin[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format <= 10 ? kMin[format] : 20;
}

// length must cover the fields written here. Bytes that RecordFields has no value for stay 0, and
// the colour is ignored in formats without one.
Bytes make_record(std::uint8_t format, std::uint16_t length, const RecordFields& f) {
    Bytes r(length, 0);
    put32(r, 0, static_cast<std::uint32_t>(f.x));
    put32(r, 4, static_cast<std::uint32_t>(f.y));
    put32(r, 8, static_cast<std::uint32_t>(f.z));
    put16(r, 12, f.intensity);
    r[14] = f.flags;
    if (format <= 5) {
        r[15] = f.classification;
    } else {
        r[16] = f.classification;
    }
    // Colour follows the core and, where present, the time: 20 + 8 = 28 in format 3. The core of
    // formats 6 and up is 30 bytes.
    std::size_t colour = 0;
    if (format == 2) colour = 20;
    if (format == 3 || format == 5) colour = 28;
    if (format == 7 || format == 8 || format == 10) colour = 30;
    if (colour != 0) {
        for (int i = 0; i < 3; ++i) put16(r, colour + 2 * i, f.rgb[i]);
    }
    return r;
}

// The description of the compression that a reader needs before the points: 34 fixed bytes and 6
// per item, so 52 for format 3 without extra bytes.
Bytes laszip_payload(std::uint8_t format, std::uint16_t extra, std::uint32_t chunk_size) {
    const auto items = items_of(format, extra);
    Bytes p(34 + 6 * items.size(), 0);
    put16(p, 0, 2);  // point-wise, chunked
    put16(p, 2, 0);
    p[4] = 2, p[5] = 2;
    put16(p, 6, 0);
    put32(p, 8, 0);
    put32(p, 12, chunk_size);
    put64(p, 16, ~std::uint64_t(0));
    put64(p, 24, ~std::uint64_t(0));
    put16(p, 32, static_cast<std::uint32_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        put16(p, 34 + 6 * i, items[i].type);
        put16(p, 36 + 6 * i, items[i].size);
        put16(p, 38 + 6 * i, items[i].version);
    }
    return p;
}

// Sizes the front of the file first, fills it by fixed offsets, and then appends the points. A
// record_length of 0 means the shortest for the format. Records should have that length, as they
// are not checked against it.
Bytes write_las(const LasSpec& spec, const std::vector<Bytes>& records) {
    const std::uint16_t rl =
        spec.record_length ? spec.record_length : min_record_length(spec.format);
    const std::uint16_t header_size = spec.minor >= 4 ? 375 : 227;
    std::vector<TestVlr> vlrs = spec.vlrs;
    if (spec.compressed) {
        // Whatever the record holds beyond the format's minimum is described as extra bytes, so
        // the length must not be below that minimum.
        vlrs.push_back(
            {"laszip encoded", 22204,
             laszip_payload(spec.format,
                            static_cast<std::uint16_t>(rl - min_record_length(spec.format)),
                            spec.chunk_size)});
    }
    std::size_t vlr_bytes = 0;
    for (const auto& v : vlrs) vlr_bytes += 54 + v.payload.size();
    Bytes out(header_size + vlr_bytes, 0);
    std::memcpy(out.data(), "LASF", 4);
    out[24] = 1;
    out[25] = spec.minor;
    put16(out, 94, header_size);
    // Where point data starts, right after the VLRs. In a compressed file the chunk table pointer
    // sits there.
    put32(out, 96, static_cast<std::uint32_t>(header_size + vlr_bytes));
    put32(out, 100, static_cast<std::uint32_t>(vlrs.size()));
    // The top bit marks compressed points: format 3 becomes 131.
    out[104] = static_cast<std::uint8_t>(spec.format | (spec.compressed ? 128 : 0));
    put16(out, 105, rl);
    // An override of 0 or more puts a count in the header that need not match the records; a
    // negative one means the real count.
    const std::uint64_t count = spec.point_count_override >= 0
                                    ? static_cast<std::uint64_t>(spec.point_count_override)
                                    : records.size();
    // From minor version 4 on, the 32-bit count is 0 for formats above 5 or when the count does
    // not fit; the 64-bit field at 247 then holds it.
    put32(out, 107,
          spec.minor >= 4 && (spec.format > 5 || count > 0xFFFFFFFFu)
              ? 0
              : static_cast<std::uint32_t>(count));
    for (int i = 0; i < 3; ++i) {
        putf64(out, 131 + 8 * i, spec.scale[i]);
        putf64(out, 155 + 8 * i, spec.offset[i]);
    }
    // The bounds go axis by axis with the maximum first, unlike the scales and offsets.
    putf64(out, 179, spec.max[0]);
    putf64(out, 187, spec.min[0]);
    putf64(out, 195, spec.max[1]);
    putf64(out, 203, spec.min[1]);
    putf64(out, 211, spec.max[2]);
    putf64(out, 219, spec.min[2]);
    if (spec.minor >= 4) put64(out, 247, count);
    std::size_t at = header_size;
    for (const auto& v : vlrs) {
        // The name field has 16 bytes. A longer name is cut, and a shorter one is padded by the
        // zeros already there.
        const std::size_t n = std::min<std::size_t>(v.user_id.size(), 16);
        std::memcpy(out.data() + at + 2, v.user_id.data(), n);
        put16(out, at + 18, v.record_id);
        put16(out, at + 20, static_cast<std::uint32_t>(v.payload.size()));
        std::copy(v.payload.begin(), v.payload.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(at + 54));
        at += 54 + v.payload.size();
    }
    if (!spec.compressed) {
        for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
        return out;
    }
    // Compressed: the table pointer, the chunks, the table.
    const std::size_t pointer_at = out.size();
    // The table's position is known only after the chunks are written, so eight bytes are held
    // free for it.
    out.resize(out.size() + 8, 0);
    const auto items =
        items_of(spec.format, static_cast<std::uint16_t>(rl - min_record_length(spec.format)));
    std::vector<std::uint32_t> chunk_points, chunk_bytes;
    std::size_t begin = 0, k = 0;
    while (begin < records.size()) {
        // 0xFFFFFFFF means chunks of varying size: the listed sizes are used in turn, and one last
        // chunk takes what remains. Otherwise chunk_size applies, cut short at the end: 25 records
        // by 10 give 10, 10 and 5. Sizes must be at least 1, as the loop ends only when begin
        // advances.
        std::size_t n = spec.chunk_size == 0xFFFFFFFFu
                            ? (k < spec.variable_chunks.size() ? spec.variable_chunks[k]
                                                               : records.size() - begin)
                            : spec.chunk_size;
        n = std::min(n, records.size() - begin);
        const Bytes chunk = encode_chunk(items, records, begin, begin + n);
        out.insert(out.end(), chunk.begin(), chunk.end());
        chunk_points.push_back(static_cast<std::uint32_t>(n));
        chunk_bytes.push_back(static_cast<std::uint32_t>(chunk.size()));
        begin += n;
        ++k;
    }
    const std::uint64_t table_at = out.size();
    if (spec.table == TablePlacement::Missing) {
        put64(out, pointer_at, 0);
        return out;
    }
    // For a table whose place is given at the end of the file, all ones stand here instead of a
    // position.
    put64(out, pointer_at,
          spec.table == TablePlacement::AfterChunks ? table_at : ~std::uint64_t(0));
    Bytes head(8, 0);
    put32(head, 0, 0);
    put32(head, 4, static_cast<std::uint32_t>(chunk_points.size()));
    out.insert(out.end(), head.begin(), head.end());
    ArithmeticEncoder enc;
    // The table is an arithmetic stream of its own, each entry predicted by the one before and the
    // first by 0: chunks of 900 and 950 bytes leave 900 and 50. Point counts, in context 0, are
    // written only for varying chunks, as a fixed size is already in the VLR.
    IntegerCompressor ic(32, 2);
    ic.init();
    for (std::size_t i = 0; i < chunk_points.size(); ++i) {
        if (spec.chunk_size == 0xFFFFFFFFu) {
            ic.compress(enc, i ? std::int32_t(chunk_points[i - 1]) : 0,
                        std::int32_t(chunk_points[i]), 0);
        }
        ic.compress(enc, i ? std::int32_t(chunk_bytes[i - 1]) : 0, std::int32_t(chunk_bytes[i]), 1);
    }
    enc.done();
    out.insert(out.end(), enc.bytes().begin(), enc.bytes().end());
    if (spec.table == TablePlacement::AtEndWithPointer) {
        Bytes tail(8, 0);
        put64(tail, 0, table_at);
        out.insert(out.end(), tail.begin(), tail.end());
    }
    return out;
}

// The same arguments give the same records, since all variation comes from one seeded generator.
// Each value depends on the draws before it, so adding, dropping or moving a draw changes the data
// that follows.
std::vector<Bytes> sample_records(std::uint8_t format, std::uint16_t length, std::size_t count,
                                  std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Bytes> out;
    out.reserve(count);
    std::int32_t x = 100000, y = -50000, z = 2000;
    double gps = 1000.0 + seed;
    std::uint64_t wave_offset = 1000;
    for (std::size_t i = 0; i < count; ++i) {
        // x steps by -90 to 109 and so drifts upward, while y and z wander around their start.
        x += static_cast<std::int32_t>(rng() % 200) - 90;
        y += static_cast<std::int32_t>(rng() % 120) - 60;
        z += static_cast<std::int32_t>(rng() % 50) - 25;
        // Happens at record 500, 1497 and so on. The x corrector then has size class 22, beyond
        // the cap of 20 for y contexts and far beyond bits_high, so raw bits are used as well.
        if (i % 997 == 500) x += 3000000;  // a large jump
        RecordFields f;
        f.x = x, f.y = y, f.z = z;
        f.intensity =
            static_cast<std::uint16_t>(rng() % 4 == 0 ? 1 + rng() % 65535 : 300 + rng() % 20);
        // r never exceeds n, so each record names a return that exists.
        const std::uint32_t n = 1 + rng() % 4, r = 1 + rng() % n;
        f.flags = static_cast<std::uint8_t>(r | (n << 3) | ((rng() % 8 == 0) << 6) |
                                            ((i % 100 == 0) << 7));
        f.classification = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 32 : 2);
        // Red holds for ten records and then rises by 37, so its bits in the colour mask are often
        // clear. Green equals it about half the time.
        const std::uint16_t base = static_cast<std::uint16_t>((i / 10) * 37);
        f.rgb[0] = base;
        f.rgb[1] = static_cast<std::uint16_t>(rng() % 2 ? base : base + rng() % 700);
        f.rgb[2] = static_cast<std::uint16_t>(rng() % 5 == 0 ? rng() : base + 10);
        Bytes rec = make_record(format, length, f);
        if (format <= 5) {
            rec[16] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : 0);
            rec[17] = static_cast<std::uint8_t>(i % 50 == 0 ? rng() : 7);
            put16(rec, 18, static_cast<std::uint16_t>(i / 300));
        }
        if (format == 1 || format == 3 || format == 4 || format == 5) {
            // Mixes the cases of the time encoder. Near 1000, a step of 0.00001 is about 88
            // million in the bit pattern and fits in 32 bits, while 0.0003 is about 2.6 billion
            // and does not.
            const std::uint32_t kind = rng() % 20;
            if (kind == 0) {
                gps += 1e6;  // a jump that needs the full value
            } else if (kind == 1) {
                // same time again
            } else if (kind == 2) {
                gps -= 0.0001 * (rng() % 50);
            } else {
                gps += 0.00001 * (1 + rng() % 30);
            }
            putf64(rec, 20, gps);
        }
        if (format == 4 || format == 5) {
            // The wave packet follows the time in format 4 and the colour in format 5.
            const std::size_t w = format == 4 ? 28 : 34;
            rec[w] = static_cast<std::uint8_t>(rng() % 3);
            const std::uint32_t size = 256 + (rng() % 3 == 0 ? rng() % 64 : 0);
            // Values 6 and 9 keep the offset. Below 6 it grows by this record's size, which the
            // encoder sees as a directly following packet when the last size was the same. Value 7
            // nearly always needs the full 64 bits.
            const std::uint32_t how = rng() % 10;
            if (how < 6) {
                wave_offset += size;
            } else if (how == 7) {
                wave_offset += std::uint64_t(rng()) << 20;
            } else if (how == 8) {
                wave_offset += rng() % 1000;
            }
            put64(rec, w + 1, wave_offset);
            put32(rec, w + 9, size);
            for (int a = 0; a < 4; ++a)
                put32(rec, w + 13 + 4 * a, rng() % 4 == 0 ? rng() : 0x3F800000u + a);
        }
        const std::uint16_t min_len = min_record_length(format);
        // Extra bytes change slowly, every seven records, with random noise in about a third of
        // them.
        for (std::size_t e = min_len; e < length; ++e)
            rec[e] = static_cast<std::uint8_t>(e + (i / 7) + (rng() % 3 == 0 ? rng() : 0));
        out.push_back(std::move(rec));
    }
    return out;
}

}  // namespace orvella::data::las::lazenc

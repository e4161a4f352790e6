// Point-wise LAZ chunks (point formats 0 to 5): each chunk begins with its
// first point stored raw, then one arithmetic-coded stream in which every
// following point is coded item by item against the point before it.
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "data/las/arithmetic.hpp"
#include "data/las/laz.hpp"
#include "data/las/laz_internal.hpp"

namespace orvella::data::las::detail {

// Indexed by number of returns, then return number, each 0 to 7. The result, 0 to 15, picks the
// intensity history and the X/Y medians a point uses: a single return [1][1] gives 0, the first of
// two [2][1] gives 1. The table is part of the coding, so a changed entry would pair points with
// the wrong history.
const std::uint8_t kNumberReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// The distance between number of returns and return number, which picks the height a point's Z is
// predicted from: [3][1] gives 2.
const std::uint8_t kNumberReturnLevel[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6},
                                               {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
                                               {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
                                               {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// Keeps five values sorted with the median in s[2], and drops one end for each value added: the
// top while high is set, the bottom otherwise. From five zeros with high set, adding 10, 12 and 11
// gives 0,0,0,0,10, then 0,0,0,10,12, then 0,0,10,11,12, so a lone outlier doesn't move the median
// but a run of them does.
void Median5::add(std::int32_t v) {
    auto& s = values;
    if (high) {
        if (v < s[2]) {
            s[4] = s[3];
            s[3] = s[2];
            if (v < s[0]) {
                s[2] = s[1];
                s[1] = s[0];
                s[0] = v;
            } else if (v < s[1]) {
                s[2] = s[1];
                s[1] = v;
            } else {
                s[2] = v;
            }
        } else {
            if (v < s[3]) {
                s[4] = s[3];
                s[3] = v;
            } else {
                s[4] = v;
            }
            // The flag turns only when the value lands on the side that lost its end. While values
            // keep falling below the median, the top goes on being dropped and the median follows
            // them down.
            high = false;
        }
    } else {
        if (s[2] < v) {
            s[0] = s[1];
            s[1] = s[2];
            if (s[4] < v) {
                s[2] = s[3];
                s[3] = s[4];
                s[4] = v;
            } else if (s[3] < v) {
                s[2] = s[3];
                s[3] = v;
            } else {
                s[2] = v;
            }
        } else {
            if (s[1] < v) {
                s[0] = s[1];
                s[1] = v;
            } else {
                s[0] = v;
            }
            high = true;
        }
    }
}

namespace {

// One item's decoder: started on the raw first point, then each later
// point's bytes are decoded in place of the previous ones.
class ItemDecoder {
  public:
    // The chunk decode owns the decoders through base pointers, so the destructor must be virtual.
    virtual ~ItemDecoder() = default;
    virtual void init(const std::uint8_t* item) = 0;
    // All items draw on the same arithmetic stream, so the reads must run in item order and each
    // must take exactly its own symbols. One symbol too many or too few spoils everything after
    // it.
    virtual void read(ArithmeticDecoder& dec, std::uint8_t* item) = 0;
};

// A symbol model per previous byte value, made when first needed.
class ModelsByByte {
  public:
    // A fresh model is initialised at once, so one made late starts in the same state as one made
    // up front. The models sit on the heap, so a returned reference stays valid when others are
    // added.
    ArithmeticModel& at(std::uint8_t previous) {
        auto& m = models_[previous];
        if (!m) {
            m = std::make_unique<ArithmeticModel>(256);
            m->init();
        }
        return *m;
    }

  private:
    std::unique_ptr<ArithmeticModel> models_[256];
};

// Codes the 20-byte core of a point: X, Y and Z at 0, 4 and 8, intensity at 12, the return byte at
// 14, classification at 15, scan angle at 16, user data at 17 and point source at 18. Fields are
// updated in place in last_, and the finished record is copied out.
class Point10Decoder final : public ItemDecoder {
  public:
    Point10Decoder()
        : changed_(64),
          scan_angle_{ArithmeticModel(256), ArithmeticModel(256)},
          ic_intensity_(16, 4),
          ic_source_(16),
          ic_dx_(32, 2),
          ic_dy_(32, 22),
          ic_z_(32, 20) {}
    // Resets the fixed models and the last record only. The medians, heights, intensities and
    // per-byte models get their starting state from construction, so a decoder serves a single
    // chunk.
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
    void read(ArithmeticDecoder& dec, std::uint8_t* item) override {
        // A bit mask of the fields that are coded: 32 return byte, 16 intensity, 8 classification,
        // 4 scan angle, 2 user data, 1 point source. A value of 36 means that only the return byte
        // and the scan angle follow, before the coordinates.
        const std::uint32_t changed = dec.decode_symbol(changed_);
        std::uint32_t r, n, m, l;
        if (changed != 0) {
            // The return byte has to come first, since m and l are taken from its new value and
            // choose the history for all that follows.
            if (changed & 32)
                last_[14] = static_cast<std::uint8_t>(dec.decode_symbol(bit_byte_.at(last_[14])));
            r = last_[14] & 7;
            n = (last_[14] >> 3) & 7;
            m = kNumberReturnMap[n][r];
            l = kNumberReturnLevel[n][r];
            // Intensity is predicted from the last one with the same m, not from the point before.
            // Maps 0, 1 and 2 have a context each and the other thirteen share context 3.
            if (changed & 16) {
                const std::int32_t v =
                    ic_intensity_.decompress(dec, last_intensity_[m], m < 3 ? m : 3);
                base::store_le<std::uint16_t>(last_ + 12, static_cast<std::uint32_t>(v));
                // Read back from the record so that the history holds the 16-bit value, not the
                // wider decoded one.
                last_intensity_[m] = base::load_le<std::uint16_t>(last_ + 12);
            } else {
                base::store_le<std::uint16_t>(last_ + 12, last_intensity_[m]);
            }
            if (changed & 8)
                last_[15] =
                    static_cast<std::uint8_t>(dec.decode_symbol(classification_.at(last_[15])));
            // Bit 6 of the return byte picks one of two models, so the angle steps of the two scan
            // directions are learnt apart.
            if (changed & 4) {
                const std::int32_t v =
                    static_cast<std::int32_t>(dec.decode_symbol(scan_angle_[(last_[14] >> 6) & 1]));
                last_[16] = static_cast<std::uint8_t>(fold_u8(v + last_[16]));
            }
            if (changed & 2)
                last_[17] = static_cast<std::uint8_t>(dec.decode_symbol(user_data_.at(last_[17])));
            if (changed & 1) {
                const std::int32_t v =
                    ic_source_.decompress(dec, base::load_le<std::uint16_t>(last_ + 18));
                base::store_le<std::uint16_t>(last_ + 18, static_cast<std::uint32_t>(v));
            }
        } else {
            r = last_[14] & 7;
            n = (last_[14] >> 3) & 7;
            m = kNumberReturnMap[n][r];
            l = kNumberReturnLevel[n][r];
        }
        // The X difference is predicted by the median of recent differences with the same m, with
        // a context of its own for single returns. The median is updated only after use, because
        // the prediction may rest on earlier points alone.
        std::int32_t diff = ic_dx_.decompress(dec, dx_[m].get(), n == 1);
        base::store_le<std::int32_t>(last_, wrap_add(base::load_le<std::int32_t>(last_), diff));
        dx_[m].add(diff);

        // Read after X is decoded, so that the size of the X correction sets the context for Y.
        // The low bit is cleared to make room for the single-return flag: k of 7 with n of 1 gives
        // 6 + 1 = 7. From 20 up it is capped, so the highest context is 21 of 22.
        std::uint32_t k_bits = ic_dx_.k();
        diff =
            ic_dy_.decompress(dec, dy_[m].get(), (n == 1) + (k_bits < 20 ? (k_bits & ~1u) : 20u));
        base::store_le<std::int32_t>(last_ + 4,
                                     wrap_add(base::load_le<std::int32_t>(last_ + 4), diff));
        dy_[m].add(diff);

        // Z uses the mean of both sizes: 8 and 5 give 6, so context 6 or 7, capped at 18 or 19.
        // Unlike X and Y, it is predicted as a whole value from the last height at the same level
        // l, so nothing is added to the previous Z.
        k_bits = (ic_dx_.k() + ic_dy_.k()) / 2;
        const std::int32_t z =
            ic_z_.decompress(dec, height_[l], (n == 1) + (k_bits < 18 ? (k_bits & ~1u) : 18u));
        base::store_le<std::int32_t>(last_ + 8, z);
        height_[l] = z;
        std::copy(last_, last_ + 20, item);
    }

  private:
    std::uint8_t last_[20] = {};
    std::uint16_t last_intensity_[16] = {};
    std::int32_t height_[8] = {};
    Median5 dx_[16], dy_[16];
    ArithmeticModel changed_;
    ArithmeticModel scan_angle_[2];
    ModelsByByte bit_byte_, classification_, user_data_;
    IntegerDecompressor ic_intensity_, ic_source_, ic_dx_, ic_dy_, ic_z_;
};

// Follows up to four interleaved time sequences, each with its own last time, last difference and
// count of extreme steps. A code moves the current sequence on, leaves its time as it is, opens a
// new sequence with a full time, or switches to another.
class GpsTime11Decoder final : public ItemDecoder {
  public:
    GpsTime11Decoder() : multi_(kGpsMultiTotal), zero_diff_(6), ic_(32, 9) {}
    void init(const std::uint8_t* item) override {
        last_ = next_ = 0;
        for (int i = 0; i < 4; ++i) diff_[i] = 0, extreme_[i] = 0, time_[i] = 0;
        multi_.init();
        zero_diff_.init();
        ic_.init();
        // Only sequence 0 starts from the raw time; the others stay at zero until full_time fills
        // them.
        time_[0] = base::load_le<std::uint64_t>(item);
    }
    void read(ArithmeticDecoder& dec, std::uint8_t* item) override {
        // A switch to another of the four sequences is followed by the code
        // of that sequence; damaged bytes could switch without end, so a
        // few switches in a row end the point as it stands.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (!read_once(dec)) break;
        }
        base::store_le<std::uint64_t>(item, time_[last_]);
    }

  private:
    // Decodes one code; true when it only switched sequence.
    bool read_once(ArithmeticDecoder& dec) {
        // Without a known difference there is nothing to multiply, so a smaller alphabet serves: 0
        // keeps the time, 1 brings a first difference, 2 a full time, and 3 to 5 move on by one to
        // three sequences. From sequence 3, symbol 4 leads to (3 + 4 - 2) & 3 = 1.
        if (diff_[last_] == 0) {
            const auto multi = static_cast<std::int32_t>(dec.decode_symbol(zero_diff_));
            if (multi == 1) {
                diff_[last_] = ic_.decompress(dec, 0, 0);
                // The widening to 64 bits keeps the sign, so a negative difference steps the
                // unsigned time back through wraparound.
                time_[last_] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff_[last_]));
                extreme_[last_] = 0;
            } else if (multi == 2) {
                full_time(dec);
            } else if (multi > 2) {
                last_ = (last_ + static_cast<std::uint32_t>(multi) - 2) & 3;
                return true;
            }
            return false;
        }
        auto multi = static_cast<std::int32_t>(dec.decode_symbol(multi_));
        // The common case of a steady pulse rate: the last difference is the prediction. The small
        // deviation goes into the time but not into diff_.
        if (multi == 1) {
            time_[last_] += static_cast<std::uint64_t>(
                static_cast<std::int64_t>(ic_.decompress(dec, diff_[last_], 1)));
            extreme_[last_] = 0;
        } else if (multi < kGpsMultiUnchanged) {
            std::int32_t d;
            if (multi == 0) {
                d = ic_.decompress(dec, 0, 7);
                // An extreme step replaces the stored difference only on the fourth occurrence
                // since the count was last cleared, so a few gaps don't lose the regular spacing.
                if (++extreme_[last_] > 3) diff_[last_] = d, extreme_[last_] = 0;
            } else if (multi < kGpsMulti) {
                // The prediction is a multiple of the stored difference: a difference of 20 and a
                // symbol of 3 predict 60, in context 2.
                d = ic_.decompress(dec, wrap_mul(multi, diff_[last_]), multi < 10 ? 2 : 3);
            } else if (multi == kGpsMulti) {
                d = ic_.decompress(dec, wrap_mul(kGpsMulti, diff_[last_]), 4);
                if (++extreme_[last_] > 3) diff_[last_] = d, extreme_[last_] = 0;
            } else {
                // Symbols above kGpsMulti stand for negative multiples, the first of them for -1.
                // They are used as they are down to kGpsMultiMinus, where the multiple stops and
                // the step counts as extreme.
                multi = kGpsMulti - multi;
                if (multi > kGpsMultiMinus) {
                    d = ic_.decompress(dec, wrap_mul(multi, diff_[last_]), 5);
                } else {
                    d = ic_.decompress(dec, wrap_mul(kGpsMultiMinus, diff_[last_]), 6);
                    if (++extreme_[last_] > 3) diff_[last_] = d, extreme_[last_] = 0;
                }
            }
            time_[last_] += static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
        } else if (multi == kGpsMultiCodeFull) {
            full_time(dec);
        } else if (multi > kGpsMultiCodeFull) {
            last_ = (last_ + static_cast<std::uint32_t>(multi - kGpsMultiCodeFull)) & 3;
            return true;
        }
        return false;
    }
    // Opens the next slot in rotation, whichever sequence is current, and so overwrites the one
    // opened longest ago. The high half is predicted from the current time and must be decoded
    // before the low half, which is stored raw. The zero difference sends the next code to the
    // small alphabet.
    void full_time(ArithmeticDecoder& dec) {
        next_ = (next_ + 1) & 3;
        const std::int32_t high =
            ic_.decompress(dec, static_cast<std::int32_t>(time_[last_] >> 32), 8);
        time_[next_] = (std::uint64_t(static_cast<std::uint32_t>(high)) << 32) | dec.read_int();
        last_ = next_;
        diff_[last_] = 0;
        extreme_[last_] = 0;
    }

    std::uint32_t last_ = 0, next_ = 0;
    std::int32_t diff_[4] = {};
    std::int32_t extreme_[4] = {};
    std::uint64_t time_[4] = {};
    ArithmeticModel multi_, zero_diff_;
    IntegerDecompressor ic_;
};

// The symbol's low six bits tell which bytes changed, low then high for each channel in turn, and
// bit 64 whether the second and third channels differ from the first. The stream order is both
// bytes of channel 0, the low bytes of 1 and 2, then their high bytes.
class Rgb12Decoder final : public ItemDecoder {
  public:
    Rgb12Decoder()
        : used_(128), diff_{ArithmeticModel(256), ArithmeticModel(256), ArithmeticModel(256),
                            ArithmeticModel(256), ArithmeticModel(256), ArithmeticModel(256)} {}
    void init(const std::uint8_t* item) override {
        used_.init();
        for (auto& m : diff_) m.init();
        for (int i = 0; i < 3; ++i) last_[i] = base::load_le<std::uint16_t>(item + 2 * i);
    }
    void read(ArithmeticDecoder& dec, std::uint8_t* item) override {
        const std::uint32_t sym = dec.decode_symbol(used_);
        std::uint32_t c[3];
        const auto sym8 = [&](int i) {
            return static_cast<std::int32_t>(dec.decode_symbol(diff_[i]));
        };
        c[0] = (sym & 1) ? std::uint32_t(fold_u8(sym8(0) + (last_[0] & 255))) : (last_[0] & 0xFFu);
        c[0] |= (sym & 2) ? std::uint32_t(fold_u8(sym8(1) + (last_[0] >> 8))) << 8
                          : (last_[0] & 0xFF00u);
        if (sym & 64) {
            // The change in the first channel predicts that in the second: a step from 100 to 110
            // moves a prediction of 50 to 60. Clamping keeps it a byte, so 240 raised by 30
            // predicts 255.
            std::int32_t diff = std::int32_t(c[0] & 0xFF) - std::int32_t(last_[0] & 0xFF);
            c[1] = (sym & 4) ? std::uint32_t(fold_u8(sym8(2) + clamp_u8(diff + (last_[1] & 255))))
                             : (last_[1] & 0xFFu);
            if (sym & 16) {
                const std::int32_t corr = sym8(4);
                // The third channel is predicted from the mean change of the other two: 10 and 6
                // give 8. The division truncates towards zero, so a sum of -3 gives -1; a shift
                // would give -2 and break the decoding.
                diff = (diff + (std::int32_t(c[1] & 0xFF) - std::int32_t(last_[1] & 0xFF))) / 2;
                c[2] = std::uint32_t(fold_u8(corr + clamp_u8(diff + (last_[2] & 255))));
            } else {
                c[2] = last_[2] & 0xFFu;
            }
            diff = std::int32_t(c[0] >> 8) - std::int32_t(last_[0] >> 8);
            c[1] |= (sym & 8)
                        ? std::uint32_t(fold_u8(sym8(3) + clamp_u8(diff + (last_[1] >> 8)))) << 8
                        : (last_[1] & 0xFF00u);
            if (sym & 32) {
                const std::int32_t corr = sym8(5);
                diff = (diff + (std::int32_t(c[1] >> 8) - std::int32_t(last_[1] >> 8))) / 2;
                c[2] |= std::uint32_t(fold_u8(corr + clamp_u8(diff + (last_[2] >> 8)))) << 8;
            } else {
                c[2] |= last_[2] & 0xFF00u;
            }
        } else {
            c[1] = c[0];
            c[2] = c[0];
        }
        for (int i = 0; i < 3; ++i) {
            last_[i] = static_cast<std::uint16_t>(c[i]);
            base::store_le<std::uint16_t>(item + 2 * i, c[i]);
        }
    }

  private:
    std::uint16_t last_[3] = {};
    ArithmeticModel used_;
    ArithmeticModel diff_[6];
};

// Extra bytes: one model per byte of the item, made as the byte is first
// decoded (the chunk decode bounds how many bytes a record may code).
class ByteDecoder final : public ItemDecoder {
  public:
    explicit ByteDecoder(std::size_t count) : last_(count), models_(count) {}
    void init(const std::uint8_t* item) override {
        // Models not made yet need no reset, since read initialises them on creation.
        for (auto& m : models_) {
            if (m) m->init();
        }
        std::copy(item, item + last_.size(), last_.begin());
    }
    void read(ArithmeticDecoder& dec, std::uint8_t* item) override {
        // Stops once the stream has run out, so a long record costs no further work. The item may
        // then be partly updated, but the chunk decode drops that point.
        for (std::size_t i = 0; i < last_.size() && !dec.overrun(); ++i) {
            auto& m = models_[i];
            if (!m) {
                m = std::make_unique<ArithmeticModel>(256);
                m->init();
            }
            last_[i] = static_cast<std::uint8_t>(
                fold_u8(last_[i] + static_cast<std::int32_t>(dec.decode_symbol(*m))));
            item[i] = last_[i];
        }
    }

  private:
    std::vector<std::uint8_t> last_;
    std::vector<std::unique_ptr<ArithmeticModel>> models_;
};

// Codes a 29-byte item: an index byte with no prediction, then 28 bytes predicted from the
// previous packet, made up of a 64-bit offset, a size, a return value and three components.
class WavePacket13Decoder final : public ItemDecoder {
  public:
    WavePacket13Decoder()
        : index_(256),
          offset_diff_{ArithmeticModel(4), ArithmeticModel(4), ArithmeticModel(4),
                       ArithmeticModel(4)},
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
    void read(ArithmeticDecoder& dec, std::uint8_t* item) override {
        item[0] = static_cast<std::uint8_t>(dec.decode_symbol(index_));
        std::uint8_t* out = item + 1;
        // The previous symbol, 0 to 3, picks the model for this one, so runs of the same kind of
        // offset code cheaply.
        sym_ = dec.decode_symbol(offset_diff_[sym_]);
        const std::uint64_t last_offset = base::load_le<std::uint64_t>(last_);
        const std::uint32_t last_size =
            static_cast<std::uint32_t>(base::load_le<std::int32_t>(last_ + 8));
        std::uint64_t offset;
        if (sym_ == 0) {
            offset = last_offset;
        } else if (sym_ == 1) {
            // The packet follows directly on the last one: offset 1000 with size 256 gives 1256.
            // The size was made unsigned above so that a large one isn't sign-extended in this
            // sum.
            offset = last_offset + last_size;
        } else if (sym_ == 2) {
            // The difference is predicted from the last one coded this way; the other symbols
            // leave last_diff_ alone.
            last_diff_ = ic_offset_.decompress(dec, last_diff_);
            offset =
                last_offset + static_cast<std::uint64_t>(static_cast<std::int64_t>(last_diff_));
        } else {
            offset = dec.read_int64();
        }
        base::store_le<std::uint64_t>(out, offset);
        base::store_le<std::int32_t>(
            out + 8, ic_size_.decompress(dec, static_cast<std::int32_t>(last_size)));
        base::store_le<std::int32_t>(
            out + 12, ic_return_.decompress(dec, base::load_le<std::int32_t>(last_ + 12)));
        for (std::uint32_t a = 0; a < 3; ++a)
            base::store_le<std::int32_t>(
                out + 16 + 4 * a,
                ic_xyz_.decompress(dec, base::load_le<std::int32_t>(last_ + 16 + 4 * a), a));
        // Copied only at the end, because the predictions above still read the previous packet
        // from last_.
        std::copy(out, out + 28, last_);
    }

  private:
    std::uint8_t last_[28] = {};
    std::int32_t last_diff_ = 0;
    std::uint32_t sym_ = 0;
    ArithmeticModel index_;
    ArithmeticModel offset_diff_[4];
    IntegerDecompressor ic_offset_, ic_size_, ic_return_, ic_xyz_;
};

// Returns null for a type that has no point-wise decoder, which the caller turns into an error.
std::unique_ptr<ItemDecoder> make_decoder(const LazItem& item) {
    switch (static_cast<LazItemType>(item.type)) {
        case LazItemType::Point10:
            return std::make_unique<Point10Decoder>();
        case LazItemType::GpsTime11:
            return std::make_unique<GpsTime11Decoder>();
        case LazItemType::Rgb12:
            return std::make_unique<Rgb12Decoder>();
        case LazItemType::Byte:
            return std::make_unique<ByteDecoder>(item.size);
        case LazItemType::WavePacket13:
            return std::make_unique<WavePacket13Decoder>();
        default:
            return nullptr;
    }
}

}  // namespace

// Returns the number of points decoded, or an error text if the items can't be handled. Running
// out of bytes is not an error but a smaller count. consumed is set only when all points were
// decoded and is 0 otherwise, also when points is 0.
std::variant<std::uint64_t, std::string> decode_pointwise_chunk_measured(
    const LazInfo& info, std::span<const std::uint8_t> chunk, std::uint64_t first,
    std::uint64_t points, std::uint16_t record_length, std::uint64_t stride, const PointSink& keep,
    std::uint64_t& consumed) {
    consumed = 0;
    // A stride of 0 would divide by zero in the position tests below.
    if (stride == 0) stride = 1;
    std::vector<std::unique_ptr<ItemDecoder>> decoders;
    std::vector<std::size_t> at;
    std::size_t total = 0;
    for (const auto& item : info.items) {
        auto d = make_decoder(item);
        if (!d)
            return std::string("an item of type ") + std::to_string(item.type) +
                   " in a point-wise chunk";
        decoders.push_back(std::move(d));
        at.push_back(total);
        total += item.size;
    }
    // The items lie end to end in one record buffer at the offsets in at, so their sizes must add
    // up to exactly one record.
    if (total != record_length) return std::string("the items don't fill the point record");
    std::size_t extra_bytes = 0;
    for (const auto& item : info.items)
        if (static_cast<LazItemType>(item.type) == LazItemType::Byte) extra_bytes += item.size;
    if (extra_bytes > kMaxCodedExtraBytes) return std::string(kTooManyExtraBytes);
    if (points == 0) return std::uint64_t(0);
    if (chunk.size() < record_length) return std::uint64_t(0);
    std::vector<std::uint8_t> record(chunk.begin(), chunk.begin() + record_length);
    // Thinning goes by position in the whole file, not in the chunk, so that the spacing holds
    // across chunks: with first 10 and stride 4, positions 12 and 16 are kept. Skipped points are
    // decoded all the same, as each is the base for the next.
    if (first % stride == 0) keep(first, record);
    for (std::size_t i = 0; i < decoders.size(); ++i) decoders[i]->init(record.data() + at[i]);
    ArithmeticDecoder dec;
    dec.init(chunk.subspan(record_length));
    for (std::uint64_t j = 1; j < points; ++j) {
        for (std::size_t i = 0; i < decoders.size(); ++i)
            decoders[i]->read(dec, record.data() + at[i]);
        // Past the end of the chunk's bytes the points are no longer real.
        if (dec.overrun()) return j;
        const std::uint64_t position = first + j;
        if (position % stride == 0) keep(position, record);
    }
    // The raw first point plus what the arithmetic decoder has taken.
    consumed = record_length + dec.position();
    return points;
}

// The same decode for callers that don't need the number of bytes used.
std::variant<std::uint64_t, std::string> decode_pointwise_chunk(
    const LazInfo& info, std::span<const std::uint8_t> chunk, std::uint64_t first,
    std::uint64_t points, std::uint16_t record_length, std::uint64_t stride,
    const PointSink& keep) {
    std::uint64_t consumed = 0;
    return decode_pointwise_chunk_measured(info, chunk, first, points, record_length, stride, keep,
                                           consumed);
}

}  // namespace orvella::data::las::detail

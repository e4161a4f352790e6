// The token stream of a reply. A token is tried only once enough bytes are
// pending for the point where the last try stopped; a row cut across packets
// is first measured (resuming where the measure stopped) and decoded into
// cells only once it is whole, so a large row costs one pass over its bytes
// however many packets carry it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "data/codepage.hpp"
#include "data/sqlserver/tds/wire.hpp"

namespace orvella::data::sqlserver::tds {

namespace {

// Ok means the item was read, Short that more bytes must arrive (Cur::want says how many), and Bad
// that the stream cannot be understood (Cur::bad says why).
enum class St : std::uint8_t { Ok, Short, Bad };

// A read position over the bytes pending from the token's start. A read
// past the end records how many bytes the token needs at least.
struct Cur {
    const std::uint8_t* p;
    std::size_t n;
    std::size_t pos = 0;
    // Counted from the token's first byte, not from pos, so next() can compare it directly with
    // the number of pending bytes.
    std::size_t want = 0;
    std::string bad;

    // Compares by subtraction, so a huge k cannot overflow; this needs pos <= n. With n = 12, pos
    // = 10 and k = 4 it fails and sets want to 14. A k above kMaxValueBytes sets want just past
    // that limit, which next() turns into an error instead of waiting for the bytes.
    bool has(std::size_t k) {
        if (n - pos >= k) return true;
        want = k > kMaxValueBytes ? kMaxValueBytes + 1 : pos + k;
        return false;
    }
    // The readers from here to bytes() do not check the end themselves: the caller must have asked
    // has() or TDS_NEED for the bytes first.
    std::uint8_t u8() { return p[pos++]; }
    // The argument is loaded from the old position before the body runs, so pos moves on after the
    // read.
    template <class T>
    T take(T v, std::size_t size) {
        pos += size;
        return v;
    }
    std::uint16_t u16() { return take(base::load_le<std::uint16_t>(p + pos), 2); }
    std::uint32_t u32() { return take(base::load_le<std::uint32_t>(p + pos), 4); }
    std::uint64_t u64() { return take(base::load_le<std::uint64_t>(p + pos), 8); }
    std::uint32_t be32() { return take(base::load_be<std::uint32_t>(p + pos), 4); }
    // A view into the decoder's buffer, not a copy. It must not outlive the current next() call,
    // because feed() may move the buffer.
    std::span<const std::uint8_t> bytes(std::size_t k) {
        std::span<const std::uint8_t> s(p + pos, k);
        pos += k;
        return s;
    }
    St fail(std::string why) {
        bad = std::move(why);
        return St::Bad;
    }
};

// Returns from the enclosing function or lambda, which must therefore return St. Nothing is
// undone: the next try starts over with a new Cur.
#define TDS_NEED(c, k) \
    if (!(c).has(k)) return St::Short

// The high half of the byte picks the first digit: 0xA5 gives index 10, 'A', then index 5, '5'.
std::string hex2(std::uint8_t b) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'0', 'x', kHex[b >> 4], kHex[b & 0xF]};
}

// A B_VARCHAR (u8 count) or US_VARCHAR (u16 count) of UTF-16 units.
St read_text(Cur& c, bool wide_count, std::string* out) {
    TDS_NEED(c, wide_count ? 2 : 1);
    const std::size_t units = wide_count ? c.u16() : c.u8();
    TDS_NEED(c, units * 2);
    const auto b = c.bytes(units * 2);
    if (out) base::text::append_utf16le(*out, b);
    return St::Ok;
}

// Unscoped, so the values can be compared with the plain byte in Column::type.
enum Type : std::uint8_t {
    kNull = 0x1F,
    kInt1 = 0x30,
    kBit = 0x32,
    kInt2 = 0x34,
    kInt4 = 0x38,
    kDateTim4 = 0x3A,
    kFlt4 = 0x3B,
    kMoney = 0x3C,
    kDateTime = 0x3D,
    kFlt8 = 0x3E,
    kMoney4 = 0x7A,
    kInt8 = 0x7F,
    kGuid = 0x24,
    kIntN = 0x26,
    kBitN = 0x68,
    kFltN = 0x6D,
    kMoneyN = 0x6E,
    kDateTimN = 0x6F,
    kDecimal = 0x37,
    kNumeric = 0x3F,
    kDecimalN = 0x6A,
    kNumericN = 0x6C,
    kDateN = 0x28,
    kTimeN = 0x29,
    kDateTime2N = 0x2A,
    kDateTimeOffsetN = 0x2B,
    kVarBinary = 0x25,
    kBinary = 0x2D,
    kVarChar = 0x27,
    kChar = 0x2F,
    kBigVarBinary = 0xA5,
    kBigBinary = 0xAD,
    kBigVarChar = 0xA7,
    kBigChar = 0xAF,
    kNVarChar = 0xE7,
    kNChar = 0xEF,
    kImage = 0x22,
    kText = 0x23,
    kNText = 0x63,
    kVariant = 0x62,
    kXml = 0xF1,
    kUdt = 0xF0
};

// How a value in a row tells its length. Fixed has no prefix, Byte has a one-byte count, UShort a
// two-byte count, Long a pointer block before a four-byte count, Variant a four-byte count, and
// Plp an 8-byte total followed by chunks. skip_value() and read_value() both switch on this and
// must step over exactly the same bytes.
enum class Form : std::uint8_t { Fixed, Byte, UShort, Long, Plp, Variant };

Form form_of(const Column& col) {
    switch (col.type) {
        case kNull:
        case kInt1:
        case kBit:
        case kInt2:
        case kInt4:
        case kDateTim4:
        case kFlt4:
        case kMoney:
        case kDateTime:
        case kFlt8:
        case kMoney4:
        case kInt8:
            return Form::Fixed;
        case kBigVarBinary:
        case kBigBinary:
        case kBigVarChar:
        case kBigChar:
        case kNVarChar:
        case kNChar:
        case kUdt:
            // A declared length of 0xFFFF marks a "max" type, whose values come in chunks instead
            // of behind a two-byte count.
            return col.max_length == 0xFFFF ? Form::Plp : Form::UShort;
        case kXml:
            return Form::Plp;
        case kImage:
        case kText:
        case kNText:
            return Form::Long;
        case kVariant:
            return Form::Variant;
        // The remaining types carry a one-byte count. Unknown type bytes do not get this far in
        // the decoder, since read_type_info() refuses them.
        default:
            return Form::Byte;
    }
}

// The code page of a collation, as far as the 8-bit texts are read by it:
// 65001 (a UTF-8 collation), 1252 (the Latin-1 sort orders and the Western
// European locales), else 0 (read as Latin-1).
std::uint32_t code_page_of(std::span<const std::uint8_t> c) {
    // The span must hold 5 bytes: four of locale and flags, then the sort order. The UTF-8 flag is
    // tested first and wins over both.
    const std::uint32_t info = base::load_le<std::uint32_t>(c.data());
    if ((info & (1u << 26)) != 0) return 65001;
    const std::uint8_t sort = c[4];
    // A sort order other than 0 decides alone and the locale is not looked at: 52 lies in 50 to 61
    // and gives 1252, while 80 is in no range and gives 0.
    if (sort != 0)
        return (sort >= 50 && sort <= 61) || sort == 71 || (sort >= 183 && sort <= 186) ? 1252 : 0;
    // The low ten bits are the primary language without its region: US English, 0x0409, gives
    // 0x009, and British English, 0x0809, gives the same.
    switch (info & 0x3FF) {
        case 0x03:
        case 0x06:
        case 0x07:
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0F:
        case 0x10:
        case 0x13:
        case 0x14:
        case 0x16:
        case 0x1D:
        case 0x21:
        case 0x2D:
        case 0x36:
        case 0x38:
        case 0x3E:
        case 0x41:
        case 0x56:
            return 1252;
        default:
            return 0;
    }
}

St read_collation(Cur& c, Column& col) {
    TDS_NEED(c, 5);
    // The UTF-16 types carry a collation too. There it is read to get past its bytes, since
    // to_cell() uses the code page for 8-bit text alone.
    col.code_page = code_page_of(c.bytes(5));
    return St::Ok;
}

// TYPE_INFO, and for the old large types their table name.
St read_type_info(Cur& c, Column& col) {
    TDS_NEED(c, 1);
    col.type = c.u8();
    switch (col.type) {
        case kNull:
            col.max_length = 0;
            return St::Ok;
        case kInt1:
        case kBit:
            col.max_length = 1;
            return St::Ok;
        case kInt2:
            col.max_length = 2;
            return St::Ok;
        case kInt4:
        case kDateTim4:
        case kFlt4:
        case kMoney4:
            col.max_length = 4;
            return St::Ok;
        case kMoney:
        case kDateTime:
        case kFlt8:
        case kInt8:
            col.max_length = 8;
            return St::Ok;
        case kGuid:
        case kIntN:
        case kBitN:
        case kFltN:
        case kMoneyN:
        case kDateTimN:
        case kVarBinary:
        case kBinary:
        case kVarChar:
        case kChar:
            // For these types the length is a maximum. Each value in a row brings its own count,
            // where 0 stands for NULL.
            TDS_NEED(c, 1);
            col.max_length = c.u8();
            return St::Ok;
        case kDecimal:
        case kNumeric:
        case kDecimalN:
        case kNumericN:
            TDS_NEED(c, 3);
            col.max_length = c.u8();
            col.precision = c.u8();
            col.scale = c.u8();
            return St::Ok;
        // No length or scale follows the type byte of a date, so the 3 bytes are set here.
        case kDateN:
            col.max_length = 3;
            return St::Ok;
        case kTimeN:
        case kDateTime2N:
        case kDateTimeOffsetN:
            TDS_NEED(c, 1);
            col.scale = c.u8();
            if (col.scale > 7) return c.fail("a time scale above 7");
            // One bound for the three types: the largest, a datetimeoffset of scale 7, takes 5
            // bytes of time, 3 of date and 2 of offset. Shorter values pass, as read_value()
            // refuses just the longer ones.
            col.max_length = 10;
            return St::Ok;
        case kBigVarBinary:
        case kBigBinary:
            TDS_NEED(c, 2);
            col.max_length = c.u16();
            return St::Ok;
        case kBigVarChar:
        case kBigChar:
        case kNVarChar:
        case kNChar:
            TDS_NEED(c, 2);
            col.max_length = c.u16();
            return read_collation(c, col);
        case kImage:
        case kText:
        case kNText: {
            TDS_NEED(c, 4);
            col.max_length = c.u32();
            // An image holds bytes, not text, so it has no collation. Trying to read one would
            // take 5 bytes of the table name.
            if (col.type != kImage) {
                if (const St s = read_collation(c, col); s != St::Ok) return s;
            }
            TDS_NEED(c, 1);
            const std::size_t parts = c.u8();
            // The table name comes in several parts, each with a two-byte count. They are stepped
            // over, not kept.
            for (std::size_t i = 0; i < parts; ++i) {
                if (const St s = read_text(c, true, nullptr); s != St::Ok) return s;
            }
            return St::Ok;
        }
        case kVariant:
            TDS_NEED(c, 4);
            col.max_length = c.u32();
            return St::Ok;
        case kXml: {
            col.max_length = 0xFFFF;
            TDS_NEED(c, 1);
            // The three schema names are present when this byte is not 0. The first two have a
            // one-byte count and the last a two-byte count.
            if (c.u8() != 0) {
                for (bool wide : {false, false, true}) {
                    if (const St s = read_text(c, wide, nullptr); s != St::Ok) return s;
                }
            }
            return St::Ok;
        }
        case kUdt: {
            TDS_NEED(c, 2);
            col.max_length = c.u16();
            // Four names follow the length, the last with a two-byte count. They must be stepped
            // over, because the column's name comes right after them.
            for (bool wide : {false, false, false, true}) {
                if (const St s = read_text(c, wide, nullptr); s != St::Ok) return s;
            }
            return St::Ok;
        }
        default:
            // Without knowing the type there is no way to tell where its description ends, so the
            // rest of the stream could not be read either.
            return c.fail("unknown data type " + hex2(col.type));
    }
}

// The two highest 64-bit values are marks, not lengths: all bits set for NULL, and one less for a
// total that is not given. They have to be tested before the total is compared with a limit.
constexpr std::uint64_t kPlpNull = ~std::uint64_t{0};
constexpr std::uint64_t kPlpUnknown = ~std::uint64_t{0} - 1;

// Measures one value; `scan` holds where a cut PLP value stopped.
St skip_value(Cur& c, const Column& col, std::size_t& chunk_at, std::uint64_t& chunk_sum) {
    switch (form_of(col)) {
        case Form::Fixed:
            TDS_NEED(c, col.max_length);
            c.pos += col.max_length;
            return St::Ok;
        case Form::Byte: {
            TDS_NEED(c, 1);
            const std::size_t len = c.u8();
            TDS_NEED(c, len);
            c.pos += len;
            return St::Ok;
        }
        case Form::UShort: {
            TDS_NEED(c, 2);
            const std::size_t len = c.u16();
            // 0xFFFF is NULL here and no bytes follow, while a count of 0 is an empty value.
            if (len == 0xFFFF) return St::Ok;
            TDS_NEED(c, len);
            c.pos += len;
            return St::Ok;
        }
        case Form::Long: {
            TDS_NEED(c, 1);
            const std::size_t ptr = c.u8();
            if (ptr == 0) return St::Ok;
            // Asks for the pointer, the 8 bytes behind it and the 4-byte length at once: a 16-byte
            // pointer needs 28 bytes.
            TDS_NEED(c, ptr + 8 + 4);
            c.pos += ptr + 8;
            const std::size_t len = c.u32();
            if (len > kMaxValueBytes) return c.fail("a value larger than 256 MiB");
            TDS_NEED(c, len);
            c.pos += len;
            return St::Ok;
        }
        case Form::Variant: {
            TDS_NEED(c, 4);
            const std::size_t len = c.u32();
            if (len > kMaxValueBytes) return c.fail("a value larger than 256 MiB");
            TDS_NEED(c, len);
            c.pos += len;
            return St::Ok;
        }
        case Form::Plp: {
            const std::size_t start = c.pos;
            TDS_NEED(c, 8);
            const std::uint64_t total = c.u64();
            if (total == kPlpNull) return St::Ok;
            const bool known = total != kPlpUnknown;
            if (known && total > kMaxValueBytes) return c.fail("a value larger than 256 MiB");
            // The first try begins behind the 8-byte total; a later one begins at the chunk where
            // the last try stopped, with the sum of the chunks before it.
            std::size_t at = chunk_at != 0 ? chunk_at : start + 8;
            std::uint64_t sum = chunk_at != 0 ? chunk_sum : 0;
            for (;;) {
                c.pos = at;
                if (!c.has(4)) {
                    // The next chunk's header is cut. What was summed so far is complete, so it is
                    // saved as it is.
                    chunk_at = at;
                    chunk_sum = sum;
                    return St::Short;
                }
                const std::uint32_t len = c.u32();
                if (len == 0) break;
                sum += len;
                // When the total is not given, this running sum is what limits the value's size.
                if (sum > kMaxValueBytes) return c.fail("a value larger than 256 MiB");
                if (known && sum > total) return c.fail("PLP chunks longer than their value");
                // Widened before adding 4, because a length near 2^32 would wrap in 32 bits and
                // pass as a tiny need.
                if (!c.has(std::size_t{len} + 4)) {
                    // Wait for this chunk and the next header; the next try
                    // starts at this chunk, not at the value's start.
                    chunk_at = at;
                    // The next try reads this chunk's header again and adds its length again. With
                    // 8000 bytes summed before a cut chunk of 4000, sum is 12000 here and 8000 is
                    // saved.
                    chunk_sum = sum - len;
                    return St::Short;
                }
                // Goes to the next header: a chunk of 100 bytes with its header at 28 puts the
                // next header at 132.
                at += 4 + std::size_t{len};
            }
            if (known && sum != total) return c.fail("PLP chunks shorter than their value");
            // Cleared so that the next chunked value of the row starts from its own first chunk.
            chunk_at = 0;
            chunk_sum = 0;
            return St::Ok;
        }
    }
    return St::Ok;
}

// Empty input counts as ASCII.
bool is_ascii(std::span<const std::uint8_t> b) {
    for (std::uint8_t x : b)
        if (x >= 0x80) return false;
    return true;
}

// `out` has to be empty on entry, since the Latin-1 branch appends to it. ASCII bytes read the
// same in the code pages handled here, so such text is copied without conversion.
void eight_bit_text(std::span<const std::uint8_t> b, std::uint32_t code_page, std::string& out) {
    if (is_ascii(b)) {
        out.assign(reinterpret_cast<const char*>(b.data()), b.size());
    } else if (code_page == 65001) {
        out = base::text::decode_lossy(
            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    } else if (code_page == 1252) {
        windows1252_to_text(b, out);
    } else {
        // A Latin-1 byte is its own code point, and those from 0x80 take two bytes in UTF-8: 0xE9
        // becomes C3 A9. Twice the input is therefore the upper bound.
        out.reserve(b.size() * 2);
        for (std::uint8_t x : b) base::text::append_utf8(out, x);
    }
}

// A value whose bytes are whole, as a cell of its type. A length its type
// cannot have gives false and `why`.
bool to_cell(const Column& col, std::span<const std::uint8_t> b, Cell& out, std::string& why) {
    switch (col.type) {
        case kInt1:
        case kInt2:
        case kInt4:
        case kInt8:
        case kIntN:
            // The value's size decides, because a nullable integer column shares one type byte for
            // the four widths. One byte is unsigned and the others are signed: FF is 255, FF FF is
            // -1.
            switch (b.size()) {
                case 1:
                    out = static_cast<std::uint8_t>(b[0]);
                    return true;
                case 2:
                    out = base::load_le<std::int16_t>(b.data());
                    return true;
                case 4:
                    out = base::load_le<std::int32_t>(b.data());
                    return true;
                case 8:
                    out = base::load_le<std::int64_t>(b.data());
                    return true;
                default:
                    why = "an integer of " + std::to_string(b.size()) + " bytes";
                    return false;
            }
        case kFlt4:
        case kFlt8:
        case kFltN:
            if (b.size() == 4) {
                out = base::load_le<float>(b.data());
                return true;
            }
            if (b.size() == 8) {
                out = base::load_le<double>(b.data());
                return true;
            }
            why = "a float of " + std::to_string(b.size()) + " bytes";
            return false;
        case kBit:
        case kBitN:
            if (b.size() != 1) {
                why = "a bit of " + std::to_string(b.size()) + " bytes";
                return false;
            }
            out = BitCell{b[0] != 0};
            return true;
        case kGuid: {
            if (b.size() != 16) {
                why = "a uniqueidentifier of " + std::to_string(b.size()) + " bytes";
                return false;
            }
            GuidCell g;
            // The first three groups of a GUID travel in little-endian order and the last 8 bytes
            // as they are written. Cell byte 0 comes from wire byte 3, so 33 22 11 00 is stored as
            // 00 11 22 33.
            static constexpr std::uint8_t kOrder[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                                        8, 9, 10, 11, 12, 13, 14, 15};
            for (std::size_t i = 0; i < 16; ++i) g.bytes[i] = b[kOrder[i]];
            out = g;
            return true;
        }
        case kNVarChar:
        case kNChar:
        case kNText: {
            // A UTF-16 unit takes two bytes, so an odd size means the value is damaged.
            if (b.size() % 2 != 0) {
                why = "UTF-16 text of an odd number of bytes";
                return false;
            }
            std::string s;
            // Enough for ASCII text, with one output byte per unit. Other text makes the string
            // grow.
            s.reserve(b.size() / 2);
            base::text::append_utf16le(s, b);
            out = std::move(s);
            return true;
        }
        case kBigVarChar:
        case kBigChar:
        case kText:
        case kVarChar:
        case kChar: {
            std::string s;
            eight_bit_text(b, col.code_page, s);
            out = std::move(s);
            return true;
        }
        case kBigVarBinary:
        case kBigBinary:
        case kImage:
        case kVarBinary:
        case kBinary:
        case kUdt:
            out = BytesCell{std::vector<std::uint8_t>(b.begin(), b.end())};
            return true;
        case kNull:
            out = NullCell{};
            return true;
        default:
            // Types without a case above, such as money, decimals, dates, XML and variants, are
            // marked as present but their content is not kept.
            out = OtherCell{};
            return true;
    }
}

// Decodes one value the measure found whole.
bool read_value(Cur& c, const Column& col, Cell& out, std::string& why,
                std::vector<std::uint8_t>& joined) {
    std::size_t len = 0;
    switch (form_of(col)) {
        case Form::Fixed:
            len = col.max_length;
            if (len == 0) {
                out = NullCell{};
                return true;
            }
            break;
        case Form::Byte:
            len = c.u8();
            if (len == 0) {
                out = NullCell{};
                return true;
            }
            if (len > col.max_length) {
                why = "a value longer than its column";
                // Steps over the value before giving up on it, so the columns behind it still
                // decode from the right place.
                c.pos += len;
                return false;
            }
            break;
        case Form::UShort:
            len = c.u16();
            if (len == 0xFFFF) {
                out = NullCell{};
                return true;
            }
            if (len > col.max_length) {
                why = "a value longer than its column";
                c.pos += len;
                return false;
            }
            break;
        case Form::Long: {
            const std::size_t ptr = c.u8();
            if (ptr == 0) {
                out = NullCell{};
                return true;
            }
            // Skips the pointer and the 8 bytes behind it, which brings the cursor to the length.
            c.pos += ptr + 8;
            len = c.u32();
            break;
        }
        case Form::Variant:
            len = c.u32();
            if (len == 0) {
                out = NullCell{};
                return true;
            }
            break;
        case Form::Plp: {
            const std::uint64_t total = c.u64();
            if (total == kPlpNull) {
                out = NullCell{};
                return true;
            }
            // One chunk (the usual case) is read in place; several are joined.
            const std::size_t first = c.pos;
            std::size_t chunks = 0, sum = 0;
            // Counts and sums the chunks and leaves the cursor behind the closing zero length,
            // where the next column begins.
            for (;;) {
                const std::uint32_t n = c.u32();
                if (n == 0) break;
                ++chunks;
                sum += n;
                c.pos += n;
            }
            if (chunks <= 1) {
                const std::size_t n = chunks == 0 ? 0 : sum;
                // The data starts 4 bytes after the chunk's header. With no chunk at all the span
                // has length 0, which gives an empty value and not NULL.
                return to_cell(col, std::span<const std::uint8_t>(c.p + first + 4, n), out, why);
            }
            joined.clear();
            joined.reserve(sum);
            // Second walk over the same headers, now copying. Chunks of 4000, 4000 and 100 bytes
            // become one run of 8100, so a character split between two chunks is whole again
            // before decoding.
            for (std::size_t at = first;;) {
                const auto n = base::load_le<std::uint32_t>(c.p + at);
                if (n == 0) break;
                joined.insert(joined.end(), c.p + at + 4, c.p + at + 4 + n);
                at += 4 + std::size_t{n};
            }
            return to_cell(col, joined, out, why);
        }
    }
    const auto b = c.bytes(len);
    return to_cell(col, b, out, why);
}

// Reads the list from its start on every try, so a list cut across packets is parsed again from
// the first column.
St read_columns(Cur& c, std::vector<Column>& cols) {
    TDS_NEED(c, 2);
    const std::size_t count = c.u16();
    cols.clear();
    // A count of 0xFFFF says there is no metadata. The list stays empty, and next() then refuses a
    // row that follows.
    if (count == 0xFFFF) return St::Ok;
    for (std::size_t i = 0; i < count; ++i) {
        TDS_NEED(c, 6);
        c.pos += 6;  // user type, flags
        Column col;
        if (const St s = read_type_info(c, col); s != St::Ok) return s;
        // A column of no bytes per value would let a few bytes of rows
        // stand for any number of cells.
        if (col.type == kNull) return c.fail("a column of type NULL");
        if (const St s = read_text(c, false, &col.name); s != St::Ok) return s;
        cols.push_back(std::move(col));
    }
    return St::Ok;
}

// A token of a u16 length whose body is read by `body` within that length.
template <class F>
St with_length(Cur& c, std::size_t length_bytes, F&& body) {
    TDS_NEED(c, length_bytes);
    const std::size_t len = length_bytes == 2 ? c.u16() : c.u32();
    if (len > kMaxValueBytes) return c.fail("a token larger than 256 MiB");
    TDS_NEED(c, len);
    Cur inner{c.p + c.pos, len};
    const St s = body(inner);
    // More input cannot help at this point: the declared bytes are all present, so running short
    // means the length and the contents disagree.
    if (s == St::Short) return c.fail("a token shorter than its contents");
    if (s == St::Bad) return c.fail(std::move(inner.bad));
    // Moves by the declared length and not by what the body read, so contents the body left unread
    // are stepped over.
    c.pos += len;
    return St::Ok;
}

St read_message(Cur& c, MessageToken& m) {
    return with_length(c, 2, [&](Cur& in) {
        // Four bytes of number, then one each for state and severity.
        TDS_NEED(in, 6);
        m.number = static_cast<std::int32_t>(in.u32());
        m.state = in.u8();
        m.severity = in.u8();
        if (const St s = read_text(in, true, &m.message); s != St::Ok) return s;
        // Two further names with a one-byte count, stepped over to reach the end of the message.
        if (const St s = read_text(in, false, nullptr); s != St::Ok) return s;
        if (const St s = read_text(in, false, nullptr); s != St::Ok) return s;
        // Checks that the closing 4 bytes exist but does not read them; with_length() moves past
        // them.
        TDS_NEED(in, 4);
        return St::Ok;
    });
}

St read_login_ack(Cur& c, LoginAckToken& t) {
    return with_length(c, 2, [&](Cur& in) {
        TDS_NEED(in, 5);
        in.pos += 1;  // interface
        // The two versions are big-endian, unlike the other numbers of the stream read here.
        t.tds_version = in.be32();
        if (const St s = read_text(in, false, &t.program); s != St::Ok) return s;
        TDS_NEED(in, 4);
        t.program_version = in.be32();
        return St::Ok;
    });
}

St read_env_change(Cur& c, EnvChangeToken& t) {
    return with_length(c, 2, [&](Cur& in) {
        TDS_NEED(in, 1);
        t.type = in.u8();
        // A value counted in bytes and kept as raw bytes in a string, where read_text() counts
        // UTF-16 units and converts them. The count itself takes 1, 2 or 4 bytes.
        auto raw = [&](std::size_t count_bytes, std::string& out) {
            TDS_NEED(in, count_bytes);
            const std::size_t n = count_bytes == 1   ? in.u8()
                                  : count_bytes == 2 ? in.u16()
                                                     : in.u32();
            TDS_NEED(in, n);
            const auto b = in.bytes(n);
            out.assign(reinterpret_cast<const char*>(b.data()), b.size());
            return St::Ok;
        };
        // The change's type decides how both values are laid out, and the new value comes before
        // the old one. Reading one with the wrong layout would take the wrong bytes or run past
        // the token, which with_length() reports as damage.
        switch (t.type) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            case 6:
            case 13:
            case 19: {
                if (const St s = read_text(in, false, &t.new_value); s != St::Ok) return s;
                return read_text(in, false, &t.old_value);
            }
            case 7:
            case 8:
            case 9:
            case 10:
            case 11:
            case 12:
            case 16:
            case 17:
            case 18: {
                if (const St s = raw(1, t.new_value); s != St::Ok) return s;
                return raw(1, t.old_value);
            }
            case 15: {
                // The new value has a four-byte count here, but the old one still has a one-byte
                // count.
                if (const St s = raw(4, t.new_value); s != St::Ok) return s;
                return raw(1, t.old_value);
            }
            case 20: {
                if (const St s = raw(2, t.new_value); s != St::Ok) return s;
                return raw(2, t.old_value);
            }
            default:
                return St::Ok;  // a change this client has no use for
        }
    });
}

// The value is measured and dropped. Its chunk position is local, so a value cut across packets is
// measured from its start on the next try.
St read_return_value(Cur& c) {
    TDS_NEED(c, 2);
    c.pos += 2;  // ordinal
    if (const St s = read_text(c, false, nullptr); s != St::Ok) return s;
    TDS_NEED(c, 7);
    c.pos += 7;  // status, user type, flags
    Column col;
    if (const St s = read_type_info(c, col); s != St::Ok) return s;
    std::size_t chunk_at = 0;
    std::uint64_t chunk_sum = 0;
    return skip_value(c, col, chunk_at, chunk_sum);
}

// This token has no length of its own: entries of an id byte, a four-byte length and the data
// follow one another until an id of 0xFF ends the list.
St read_feature_ack(Cur& c) {
    for (;;) {
        TDS_NEED(c, 1);
        if (c.u8() == 0xFF) return St::Ok;
        TDS_NEED(c, 4);
        const std::size_t len = c.u32();
        if (len > kMaxValueBytes) return c.fail("a token larger than 256 MiB");
        TDS_NEED(c, len);
        c.pos += len;
    }
}

Error protocol_error(std::string text) {
    return Error{Error::Kind::Protocol, {}, 0, std::move(text)};
}

}  // namespace

// Adds a packet's payload behind the bytes not yet consumed. Payload that comes after a failure is
// dropped, since next() keeps returning that failure.
void TokenDecoder::feed(std::span<const std::uint8_t> payload) {
    if (failed_) return;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        // Used bytes are cut off once they are more than half of the buffer, so fewer bytes are
        // moved than are freed: with 6000 of 10000 used, 4000 move. scan_ and need_ count from the
        // token's start and stay valid.
        offset_ = 0;
    } else if (offset_ > buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset_));
        offset_ = 0;
    }
    buffer_.insert(buffer_.end(), payload.begin(), payload.end());
}

std::size_t TokenDecoder::pending() const {
    return buffer_.size() - offset_;
}

// Makes the error final: the stream has no point from which reading could go on, so the buffer is
// emptied and later calls of next() return the same error.
base::Outcome<std::optional<Token>, Error> TokenDecoder::fail(Error e) {
    failed_ = e;
    buffer_.clear();
    offset_ = 0;
    return e;
}

// Returns the next token, or an empty optional when more bytes must be fed first. The caller calls
// it again after each token, as one payload may hold several.
base::Outcome<std::optional<Token>, Error> TokenDecoder::next() {
    using Result = base::Outcome<std::optional<Token>, Error>;
    if (failed_) return *failed_;
    const std::size_t avail = pending();
    // need_ is what the last try asked for. If it wanted 8004 bytes and 4096 are pending, nothing
    // is parsed again.
    if (avail == 0 || avail < need_) return Result(std::optional<Token>{});
    Cur c{buffer_.data() + offset_, avail};
    const std::uint8_t tok = c.u8();
    std::optional<Token> token;
    std::optional<Error> value_error;
    St st = St::Ok;
    switch (tok) {
        case 0x81: {
            std::vector<Column> cols;
            st = read_columns(c, cols);
            if (st == St::Ok) {
                // A copy stays here because later rows are decoded by it, while the token with its
                // own list goes to the caller.
                columns_ = cols;
                token = ColumnsToken{std::move(cols)};
            }
            break;
        }
        case 0xD1:
        case 0xD2: {
            const bool nbc = tok == 0xD2;
            const std::size_t ncols = columns_.size();
            // Without columns a row would take no bytes beyond its token byte and say nothing
            // about where it ends.
            if (ncols == 0) {
                st = c.fail("a row without column metadata");
                break;
            }
            // One bit per column, rounded up to whole bytes: 10 columns take (10 + 7) / 8 = 2
            // bytes.
            const std::size_t bitmap = nbc ? (ncols + 7) / 8 : 0;
            if (!c.has(bitmap)) {
                st = St::Short;
                break;
            }
            auto is_null = [&](std::size_t i) {
                // The 1 skips the token byte. Column 9 is bit 1 of the bitmap's second byte,
                // c.p[2].
                return nbc && (c.p[1 + i / 8] & (1u << (i % 8))) != 0;
            };
            // Measure the row, going on from where the last try stopped.
            if (scan_.at == 0) {
                // `at` is 0 when no row is under way, as offset 0 holds the token byte. A new row
                // starts at column 0, behind the bitmap.
                scan_ = RowScan{0, 1 + bitmap, 0, 0};
            }
            while (scan_.column < ncols) {
                // A NULL marked in the bitmap has no bytes in the row, not even a length, so it
                // must not be measured.
                if (is_null(scan_.column)) {
                    ++scan_.column;
                    continue;
                }
                // Goes back to the start of the column being measured, which after a cut is the
                // one that was not whole.
                c.pos = scan_.at;
                st = skip_value(c, columns_[scan_.column], scan_.chunk_at, scan_.chunk_sum);
                if (st != St::Ok) break;
                // skip_value() limits single values; this limits the row they add up to.
                if (c.pos > kMaxValueBytes) {
                    st = c.fail("a row larger than 256 MiB");
                    break;
                }
                // Saved after the value proved whole, so a later try does not measure the finished
                // columns again.
                scan_.at = c.pos;
                ++scan_.column;
            }
            if (st != St::Ok) break;
            const std::size_t end = scan_.at;
            // Cleared before decoding, so that the next row starts its own measure.
            scan_ = RowScan{};
            // Whole: decode it.
            c.pos = 1 + bitmap;
            RowToken row;
            row.cells.resize(ncols);
            std::string why;
            std::vector<std::uint8_t> joined;
            for (std::size_t i = 0; i < ncols; ++i) {
                if (is_null(i)) continue;  // NullCell already
                // read_value() is called first in the condition, so the remaining columns are
                // still decoded after an error. The first error is the one kept.
                if (!read_value(c, columns_[i], row.cells[i], why, joined) && !value_error) {
                    value_error = Error{Error::Kind::Conversion,
                                        {},
                                        0,
                                        "column " + std::to_string(i + 1) + " (" +
                                            columns_[i].name.substr(0, 64) + "): " + why};
                }
            }
            // The measured end is where the next token starts.
            c.pos = end;
            token = std::move(row);
            break;
        }
        case 0xFD:
        case 0xFE:
        case 0xFF:
            // Two bytes of status, two of the command and eight of row count.
            if (!c.has(12)) {
                st = St::Short;
                break;
            }
            {
                DoneToken d;
                d.token = tok;
                d.status = c.u16();
                c.pos += 2;  // the current command
                d.row_count = c.u64();
                token = d;
            }
            break;
        case 0xAA:
        case 0xAB: {
            MessageToken m;
            m.error = tok == 0xAA;
            st = read_message(c, m);
            if (st == St::Ok) token = std::move(m);
            break;
        }
        case 0xAD: {
            LoginAckToken t;
            st = read_login_ack(c, t);
            if (st == St::Ok) token = std::move(t);
            break;
        }
        case 0xE3: {
            EnvChangeToken t;
            st = read_env_change(c, t);
            if (st == St::Ok) token = std::move(t);
            break;
        }
        case 0xED: {
            // Read without with_length(), because the whole body is the token's data and is copied
            // out as it stands.
            if (!c.has(2)) {
                st = St::Short;
                break;
            }
            const std::size_t len = c.u16();
            if (!c.has(len)) {
                st = St::Short;
                break;
            }
            const auto b = c.bytes(len);
            token = SspiToken{std::vector<std::uint8_t>(b.begin(), b.end())};
            break;
        }
        case 0x79:
            if (!c.has(4)) {
                st = St::Short;
                break;
            }
            // This token has no length field; its body is 4 bytes.
            c.pos += 4;
            token = SkippedToken{tok};
            break;
        case 0xAC:
            st = read_return_value(c);
            if (st == St::Ok) token = SkippedToken{tok};
            break;
        case 0xA9:
        case 0xA4:
        case 0xA5:
            // The body reads nothing and reports Ok, so with_length() waits for the whole token
            // and steps over it.
            st = with_length(c, 2, [](Cur&) { return St::Ok; });
            if (st == St::Ok) token = SkippedToken{tok};
            break;
        case 0xE4:
        case 0xEE:
            // The same, for tokens whose length takes four bytes.
            st = with_length(c, 4, [](Cur&) { return St::Ok; });
            if (st == St::Ok) token = SkippedToken{tok};
            break;
        case 0xAE:
            st = read_feature_ack(c);
            if (st == St::Ok) token = SkippedToken{tok};
            break;
        default:
            // An unknown token cannot be skipped, since it is not known whether or where it gives
            // its length.
            st = c.fail("unknown token " + hex2(tok));
            break;
    }
    if (st == St::Short) {
        // has() puts want above the limit for an oversized need, and a token's own position can
        // carry it there too. Waiting would mean buffering that much.
        if (c.want > kMaxValueBytes) return fail(protocol_error("a token larger than 256 MiB"));
        // The token's bytes stay in the buffer and offset_ does not move, so the next try sees the
        // same token from its first byte.
        need_ = c.want;
        return Result(std::optional<Token>{});
    }
    if (st == St::Bad) {
        scan_ = RowScan{};
        return fail(protocol_error("the server's reply is damaged: " + c.bad));
    }
    need_ = 0;
    // Consumes the token, which happens before a value error is returned as well.
    offset_ += c.pos;
    // A value that could not be converted costs its row but not the stream: failed_ stays unset
    // and the next call goes on with the token behind this row.
    if (value_error) return *value_error;
    return Result(std::move(token));
}

}  // namespace orvella::data::sqlserver::tds

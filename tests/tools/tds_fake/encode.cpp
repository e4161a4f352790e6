// Text conversions and the token encoder of the fake TDS server.
#include <cmath>
#include <cstring>
#include <regex>

#include "base/text.hpp"
#include "data/codepage.hpp"
#include "fake.hpp"

namespace tdsfake {

namespace {

// Reads one code point from UTF-8 at `i` (U+FFFD for a bad sequence).
char32_t next_cp(std::string_view s, std::size_t& i) {
    // `i` moves past the bytes the decoder used, which is what brings the callers' loops to their
    // end.
    const auto d = orvella::base::text::decode_one(s.substr(i));
    i += d.len;
    return d.cp;
}

// Code page 1252's characters at 0x80..0x9F (0 where it has none).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Code points from U+10000 up become a surrogate pair. U+1F600 leaves 0xF600 after the
// subtraction, whose upper bits (0x3D) give 0xD83D and lower ten bits (0x200) give 0xDE00. The
// result is in bytes, so callers halve its size to count units.
Bytes utf16(std::string_view s) {
    Bytes out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = next_cp(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u16(out, 0xD800 + (cp >> 10));
            put_u16(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_u16(out, cp);
        }
    }
    return out;
}

std::string utf8(std::string_view u) {
    std::string out;
    orvella::base::text::append_utf16le(
        out, {reinterpret_cast<const std::uint8_t*>(u.data()), u.size()});
    return out;
}

Bytes cp1252(std::string_view s) {
    Bytes out;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = next_cp(s, i);
        char b = '?';
        // In these two ranges the code page's byte equals the code point. Anything else is looked
        // up in the table, where U+20AC at index 0 becomes 0x80, and stays '?' when it is not
        // found.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            b = static_cast<char>(cp);
        } else {
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] != 0 && kCp1252High[k] == cp) b = static_cast<char>(0x80 + k);
        }
        out.push_back(b);
    }
    return out;
}

std::string from_cp1252(std::string_view bytes) {
    std::string out;
    orvella::data::windows1252_to_text(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, out);
    return out;
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (char ch : bytes) {
        out.push_back(digits[(static_cast<unsigned char>(ch) >> 4) & 0xF]);
        out.push_back(digits[static_cast<unsigned char>(ch) & 0xF]);
    }
    return out;
}

Bytes unhex(std::string_view t) {
    auto digit = [](char c) {
        const int d = orvella::base::text::hex_digit(c);
        if (d < 0) throw std::runtime_error("bad hex digit in script");
        return d;
    };
    // The check also keeps t[i + 1] below within the text. Empty text passes and gives no bytes.
    if (t.size() % 2) throw std::runtime_error("odd hex length in script");
    Bytes out;
    for (std::size_t i = 0; i < t.size(); i += 2)
        out.push_back(static_cast<char>(digit(t[i]) * 16 + digit(t[i + 1])));
    return out;
}

std::string first_chars(std::string_view s, std::size_t n) {
    return std::string(orvella::base::text::first_chars(s, n));
}

// --- Columns ------------------------------------------------------------------

Column parse_column(const json& c) {
    Column col;
    col.name = c.value("name", "");
    std::string t = c.at("type").get<std::string>();
    // Type names match in any letter case, since the comparisons and patterns below are in lower
    // case.
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::smatch m;
    static const std::regex sized(R"(^(nvarchar|varchar|varbinary)\((\d+|max)\)$)");
    // For "decimal(10, 2)" group 3 is 10 and group 5 is 2. Groups that did not match leave the
    // Column defaults, so "decimal" means (18, 0) and "decimal(10)" means (10, 0).
    static const std::regex dec(R"(^(decimal|numeric)(\((\d+)(,\s*(\d+))?\))?$)");
    if (t == "tinyint" || t == "smallint" || t == "int" || t == "bigint") {
        col.kind = Kind::Int;
        col.size = t == "tinyint" ? 1 : t == "smallint" ? 2 : t == "int" ? 4 : 8;
    } else if (t == "real" || t == "float") {
        col.kind = Kind::Float;
        col.size = t == "real" ? 4 : 8;
    } else if (t == "bit") {
        col.kind = Kind::Bit;
        col.size = 1;
    } else if (t == "uniqueidentifier") {
        col.kind = Kind::Guid;
        col.size = 16;
    } else if (t == "datetime2") {
        // Only the bare name is accepted. "datetime2(3)" matches no branch and ends as an unknown
        // type, because values are always encoded with seven fraction digits.
        col.kind = Kind::DateTime2;
    } else if (std::regex_match(t, m, dec)) {
        col.kind = Kind::Decimal;
        if (m[3].matched) col.precision = std::stoi(m[3]);
        if (m[5].matched) col.scale = std::stoi(m[5]);
        if (col.precision < 1 || col.precision > 38 || col.scale > col.precision)
            throw std::runtime_error("bad decimal type: " + t);
    } else if (std::regex_match(t, m, sized)) {
        col.kind = m[1] == "nvarchar"  ? Kind::NVarChar
                   : m[1] == "varchar" ? Kind::VarChar
                                       : Kind::VarBinary;
        col.max = m[2] == "max";
        // encode_metadata writes a varchar's size without looking at `max`, so the unbounded form
        // has to be stopped here.
        if (col.kind == Kind::VarChar && col.max)
            throw std::runtime_error("varchar(max) is not served");
        col.size = col.max ? 0 : std::stoi(m[2]);
        // The size counts characters for nvarchar and bytes for the other two. At two bytes per
        // UTF-16 unit, 4000 characters come to the same 8000 bytes.
        const int limit = col.kind == Kind::NVarChar ? 4000 : 8000;
        if (!col.max && (col.size < 1 || col.size > limit))
            throw std::runtime_error("bad column size: " + t);
    } else {
        throw std::runtime_error("unknown column type in script: " + t);
    }
    return col;
}

std::vector<Column> parse_columns(const json& cols) {
    std::vector<Column> out;
    for (const json& c : cols) out.push_back(parse_column(c));
    return out;
}

namespace {

// The length prefix is a single byte that counts UTF-16 units, not bytes, so the text must stay
// within 255 units.
void put_bvarchar(Bytes& b, std::string_view text) {
    const Bytes u = utf16(text);
    put_u8(b, u.size() / 2);
    b += u;
}

void put_collation(Bytes& b) {
    b.append(reinterpret_cast<const char*>(kCollation), 5);
}

// PLP: total length, then the value in up to three chunks, then a zero chunk.
void put_plp(Bytes& b, std::string_view v, bool even) {
    put_u64(b, v.size());
    // Rounding up keeps the count at three chunks or fewer: 10 bytes go as 4, 4 and 2. With
    // `even`, 14 bytes would give chunks of 5, raised to 6, and go as 6, 6 and 2, so no UTF-16
    // unit is split. The minimum of 1 keeps the step from being zero; an empty value writes only
    // its total and the closing zero.
    std::size_t chunk = std::max<std::size_t>(1, (v.size() + 2) / 3);
    if (even && chunk % 2) ++chunk;
    for (std::size_t at = 0; at < v.size(); at += chunk) {
        const std::size_t n = std::min(chunk, v.size() - at);
        put_u32(b, static_cast<std::uint32_t>(n));
        b.append(v.substr(at, n));
    }
    put_u32(b, 0);
}

// Braces and dashes are dropped wherever they stand, and what remains must be exactly 32 hex
// digits. The text 00112233-4455-6677-8899-AABBCCDDEEFF becomes 33 22 11 00 55 44 77 66, followed
// by the last eight bytes unchanged.
Bytes guid_bytes(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != '-' && c != '{' && c != '}') digits.push_back(c);
    const Bytes raw = unhex(digits);
    if (raw.size() != 16) throw std::runtime_error("bad uniqueidentifier in script: " + text);
    Bytes out = raw;
    // The first three groups travel little-endian.
    for (int i = 0; i < 4; ++i) out[i] = raw[3 - i];
    out[4] = raw[5];
    out[5] = raw[4];
    out[6] = raw[7];
    out[7] = raw[6];
    return out;
}

// A plain string gives its UTF-8 bytes as they stand and is not read as hex; hex digits need the
// object form.
Bytes binary_value(const json& v) {
    if (v.is_object() && v.contains("hex")) return unhex(v["hex"].get<std::string>());
    if (v.is_string()) return v.get<std::string>();
    throw std::runtime_error("binary values are {\"hex\":...} or text");
}

// Days from 0001-01-01 (proleptic Gregorian) to y-m-d.
std::int64_t days_from_civil(int y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // makes the month formula regular. For 0001-01-01 the year becomes 0, `doy` and `doe` are 306,
    // and 306 - 719468 + 719162 gives day 0.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468 + 719162;
}

Bytes datetime2_value(const std::string& text) {
    static const std::regex re(
        R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})(\.(\d{1,7}))?$)");
    std::smatch m;
    if (!std::regex_match(text, m, re))
        throw std::runtime_error("bad datetime2 in script: " + text);
    std::string frac = m[8].matched ? m[8].str() : "";
    // Padding on the right turns the fraction into 100 ns ticks: ".5" becomes 5000000, not 5. A
    // missing fraction becomes seven zeros.
    frac.resize(7, '0');
    const std::uint64_t ticks =
        ((std::stoull(m[4]) * 60 + std::stoull(m[5])) * 60 + std::stoull(m[6])) * 10000000ULL +
        std::stoull(frac);
    const std::int64_t days = days_from_civil(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
    Bytes out;
    // The time goes first, then the date, both little-endian. A day has 864,000,000,000 ticks,
    // which fits in five bytes, and the days up to year 9999 fit in three. 00:00:01.5 is
    // 15,000,000 ticks, sent as C0 E1 E4 00 00.
    for (int i = 0; i < 5; ++i) put_u8(out, static_cast<unsigned>(ticks >> (8 * i)));
    for (int i = 0; i < 3; ++i) put_u8(out, static_cast<unsigned>(days >> (8 * i)));
    return out;
}

// The size includes the sign byte, so the magnitude takes 4, 8, 12 or 16 bytes, each just wide
// enough for 9, 19, 28 or 38 digits.
int decimal_size(int precision) {
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

Bytes decimal_value(const json& v, const Column& col) {
    // A JSON number is taken through its printed form, so 5.0 has one fraction digit and is
    // refused at scale 0, and exponent notation is refused too. A string keeps the digits exactly
    // as the script wrote them.
    std::string t = v.is_string() ? v.get<std::string>() : v.dump();
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.erase(0, 1);
    }
    const auto dot = t.find('.');
    std::string whole = t.substr(0, dot), frac = dot == std::string::npos ? "" : t.substr(dot + 1);
    if (frac.size() > static_cast<std::size_t>(col.scale))
        throw std::runtime_error("decimal value with more digits than its scale: " + t);
    // The magnitude is the value scaled to an integer, so the fraction is filled up to the full
    // scale. With scale 2, "-12.3" becomes the digits 1230 and a sign byte of 0.
    frac.resize(col.scale, '0');
    // 128 bits are needed for the 38 digits that parse_column allows, as 10^38 is still below
    // 2^128.
    unsigned __int128 mag = 0;
    for (char c : whole + frac) {
        if (c < '0' || c > '9') throw std::runtime_error("bad decimal value in script: " + t);
        mag = mag * 10 + static_cast<unsigned>(c - '0');
    }
    Bytes out;
    put_u8(out, negative ? 0 : 1);
    for (int i = 0; i < decimal_size(col.precision) - 1; ++i)
        put_u8(out, static_cast<unsigned>(mag >> (8 * i)));
    return out;
}

// Writes a length and then the value: one length byte for the fixed-size kinds, two for bounded
// text and binary, and the chunked PLP form for max columns. This must agree with what
// encode_metadata announced for the column. Nulls never get here, as encode_row leaves them out. A
// JSON value of the wrong type throws.
void encode_value(Bytes& b, const Column& col, const json& v) {
    switch (col.kind) {
        case Kind::Int: {
            put_u8(b, col.size);
            // A script may give true or false for an integer column. Negative numbers go out in
            // two's complement, low byte first: -2 in a smallint is FE FF.
            const std::int64_t n = v.is_boolean() ? v.get<bool>() : v.get<std::int64_t>();
            for (int i = 0; i < col.size; ++i)
                put_u8(b, static_cast<unsigned>(static_cast<std::uint64_t>(n) >> (8 * i)));
            return;
        }
        case Kind::Float: {
            put_u8(b, col.size);
            const double d = v.get<double>();
            if (col.size == 4) {
                // The value is narrowed before its bits are copied, because the first four bytes
                // of a double are not a float.
                const float f = static_cast<float>(d);
                std::uint32_t u;
                std::memcpy(&u, &f, 4);
                put_u32(b, u);
            } else {
                std::uint64_t u;
                std::memcpy(&u, &d, 8);
                put_u64(b, u);
            }
            return;
        }
        case Kind::Bit:
            put_u8(b, 1);
            put_u8(b, v.is_boolean() ? v.get<bool>() : v.get<int>() != 0);
            return;
        case Kind::Guid: {
            const std::string text =
                v.is_object() ? v.at("guid").get<std::string>() : v.get<std::string>();
            put_u8(b, 16);
            b += guid_bytes(text);
            return;
        }
        case Kind::DateTime2: {
            const Bytes d = datetime2_value(v.get<std::string>());
            put_u8(b, d.size());
            b += d;
            return;
        }
        case Kind::Decimal: {
            const Bytes d = decimal_value(v, col);
            put_u8(b, d.size());
            b += d;
            return;
        }
        case Kind::NVarChar:
        case Kind::VarChar:
        case Kind::VarBinary: {
            const Bytes data = col.kind == Kind::NVarChar  ? utf16(v.get<std::string>())
                               : col.kind == Kind::VarChar ? cp1252(v.get<std::string>())
                                                           : binary_value(v);
            if (col.max) {
                put_plp(b, data, col.kind == Kind::NVarChar);
                return;
            }
            // The limit is in bytes, like data.size(): nvarchar(10) allows 20, and a character
            // outside the basic plane uses four of them. Longer values are refused rather than
            // cut, so the client never sees data that differs from the script.
            const std::size_t cap = col.kind == Kind::NVarChar ? col.size * 2u : col.size;
            if (data.size() > cap)
                throw std::runtime_error("value longer than its column " + col.name);
            put_u16(b, data.size());
            b += data;
            return;
        }
    }
}

}  // namespace

// Describes the columns in the order in which encode_row writes their values. The sizes given here
// tell the client how to read each value, so a change to a kind must be made both here and in
// encode_value.
Bytes encode_metadata(const std::vector<Column>& cols) {
    Bytes b;
    put_u8(b, 0x81);
    put_u16(b, cols.size());
    for (const Column& c : cols) {
        put_u32(b, 0);       // user type
        put_u16(b, 0x0001);  // nullable
        switch (c.kind) {
            case Kind::Int:
                put_u8(b, 0x26);
                put_u8(b, c.size);
                break;
            case Kind::Float:
                put_u8(b, 0x6D);
                put_u8(b, c.size);
                break;
            case Kind::Bit:
                put_u8(b, 0x68);
                put_u8(b, 1);
                break;
            case Kind::Guid:
                put_u8(b, 0x24);
                put_u8(b, 16);
                break;
            case Kind::DateTime2:
                put_u8(b, 0x2A);
                // Seven is the number of fraction digits that datetime2_value pads to.
                put_u8(b, 7);
                break;
            case Kind::Decimal:
                put_u8(b, 0x6A);
                // decimal_size counts the sign byte, so this equals the length that encode_value
                // puts before each value.
                put_u8(b, decimal_size(c.precision));
                put_u8(b, c.precision);
                put_u8(b, c.scale);
                break;
            case Kind::NVarChar:
                put_u8(b, 0xE7);
                // The size is sent in bytes, so nvarchar(4000) is announced as 8000. 0xFFFF marks
                // a max column, whose values then come through put_plp.
                put_u16(b, c.max ? 0xFFFF : c.size * 2);
                put_collation(b);
                break;
            case Kind::VarChar:
                put_u8(b, 0xA7);
                put_u16(b, c.size);
                put_collation(b);
                break;
            case Kind::VarBinary:
                put_u8(b, 0xA5);
                put_u16(b, c.max ? 0xFFFF : c.size);
                break;
        }
        put_bvarchar(b, c.name);
    }
    return b;
}

// The row's shape is checked before anything is written, but a bad value throws once the bytes
// before it are already in `out`. A row without nulls takes the plain form, and a single null
// switches the whole row to the form with a bitmap.
void encode_row(Bytes& out, const std::vector<Column>& cols, const json& row) {
    if (!row.is_array() || row.size() != cols.size())
        throw std::runtime_error("a scripted row does not have one value per column");
    bool nulls = false;
    for (const json& v : row) nulls = nulls || v.is_null();
    if (!nulls) {
        put_u8(out, 0xD1);
        for (std::size_t i = 0; i < cols.size(); ++i) encode_value(out, cols[i], row[i]);
        return;
    }
    put_u8(out, 0xD2);
    // One bit per column, rounded up to whole bytes, lowest bit first. With 9 columns the bitmap
    // has 2 bytes, and a null in the last column sets bit 0 of the second. Null columns write
    // nothing after it, so the client needs the bitmap to match values to columns.
    Bytes bitmap((cols.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (row[i].is_null()) bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | (1 << (i % 8)));
    out += bitmap;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (!row[i].is_null()) encode_value(out, cols[i], row[i]);
}

// `token` is the caller's choice, so one layout serves each kind of done token. `status` combines
// the kDone flags. The command code is the same whatever was run.
void put_done(Bytes& b, unsigned token, unsigned status, std::uint64_t count) {
    put_u8(b, token);
    put_u16(b, status);
    put_u16(b, 0xC1);  // SELECT
    put_u64(b, count);
}

// The body is built apart because its byte length must come before it; that length leaves out the
// token and itself. The message text has a two-byte unit count, while the server name has the
// one-byte count of put_bvarchar.
void put_message(Bytes& b, unsigned token, std::uint32_t number, unsigned state, unsigned severity,
                 std::string_view text, std::string_view server) {
    Bytes body;
    put_u32(body, number);
    put_u8(body, state);
    put_u8(body, severity);
    const Bytes t = utf16(text);
    put_u16(body, t.size() / 2);
    body += t;
    put_bvarchar(body, server);
    put_bvarchar(body, "");
    put_u32(body, 1);
    put_u8(b, token);
    put_u16(b, body.size());
    b += body;
}

// The new value comes before the old one. Changing from "master" to "db1" gives a body of 1 + 7 +
// 13 = 21 bytes: the type, then each name as a count byte and two bytes per character.
void put_env_text(Bytes& b, unsigned type, std::string_view now, std::string_view before) {
    Bytes body;
    put_u8(body, type);
    put_bvarchar(body, now);
    put_bvarchar(body, before);
    put_u8(b, 0xE3);
    put_u16(b, body.size());
    b += body;
}

}  // namespace tdsfake

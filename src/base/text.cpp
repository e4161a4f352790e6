/*
 * Decodes, checks, trims, case-maps, searches and shortens UTF-8 text that may be malformed.
 * decode_one is the base: the routines that go by character call it on the remaining bytes and
 * advance by the length it returns, which is at least 1 for non-empty input, so their loops end.
 * Invalid bytes raise no error; depending on the routine they are replaced by U+FFFD, copied,
 * escaped or counted as one unit. ICU supplies Unicode properties and case mapping beyond ASCII.
 * Functions that return a view point into the caller's bytes, which must outlive the result.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

namespace orvella::base::text {

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass as ASCII without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

// For malformed input, len covers the bytes that fitted before the mismatch. The byte that broke
// the sequence is left to be read as a possible start: E2 82 41 gives an invalid unit of length 2,
// then 'A'.
Decoded decode_one(std::string_view s) {
    Decoded d;
    if (s.empty()) return d;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return Decoded{b0, 1, true};

    // Well-formed sequences: the lead byte fixes the length and the range of the
    // second byte; later bytes are always 80..BF.
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return Decoded{kReplacement, 1, false};  // stray continuation, C0, C1, F5..FF
    }
    std::size_t i = 1;
    for (; i < need; ++i) {
        // The text ends inside the sequence, so the unit is what is there: F0 9F at the end is one
        // invalid unit of length 2.
        if (i >= n) return Decoded{kReplacement, i, false};
        const unsigned char b = p[i];
        const unsigned char l = (i == 1) ? lo : 0x80;
        const unsigned char h = (i == 1) ? hi : 0xBF;
        if (b < l || b > h) return Decoded{kReplacement, i, false};
        // Each later byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    return Decoded{cp, need, true};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Runs of ASCII, the bulk of most texts, eight bytes at a time.
        while (n - i >= 8) {
            std::uint64_t word;
            // memcpy because the position need not be aligned for a 64-bit read.
            std::memcpy(&word, bytes.data() + i, 8);
            // The mask picks the top bit of each of the eight bytes, so the byte order of the
            // machine does not matter.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        // The word test tells that one of the next eight bytes is not ASCII, but not which, so
        // ASCII bytes before it are passed singly. The last few bytes of the text, fewer than
        // eight, come here too.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_one(bytes.substr(i));
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above U+10FFFF have no UTF-8 form. Replacing them here keeps the
    // appended bytes valid whatever the caller passes.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Units are put together from two bytes, low byte first, so the span needs no alignment. An odd
// last byte is dropped: five bytes give two units.
void append_utf16le(std::string& out, std::span<const std::uint8_t> units) {
    const std::size_t n = units.size() / 2;
    const auto unit = [&](std::size_t i) {
        return char32_t(units[2 * i]) | (char32_t(units[2 * i + 1]) << 8);
    };
    // One byte per unit is exact for ASCII; other text makes the string grow further.
    out.reserve(out.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t u = unit(i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The index then steps
                // over the low half, which would otherwise be appended again as a lone surrogate.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, u);  // a lone surrogate becomes U+FFFD there
    }
}

// Comparing limit with a quarter of the size, rather than multiplying first, keeps limit * 4 from
// overflowing. With 10 bytes, a limit of 2 decodes 8 of them and a limit of 3 takes all 10.
std::string lossy_first_chars(std::string_view bytes, std::size_t limit) {
    // A character takes at most four bytes and an invalid subpart (one
    // replacement character) at most three, so the first `limit` characters
    // lie within the first 4 * limit bytes; a sequence cut at that end can
    // only change what comes after them.
    const std::size_t span = limit > bytes.size() / 4 ? bytes.size() : limit * 4;
    std::string out = decode_lossy(bytes.substr(0, span));
    keep_first_chars(out, limit);
    return out;
}

// The result is valid UTF-8 and can be longer than the input, since a single bad byte becomes the
// three bytes of U+FFFD.
std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Copy runs of valid text in one go; only invalid units are rewritten.
        std::size_t run = i;
        while (run < n) {
            if (static_cast<unsigned char>(bytes[run]) < 0x80) {
                ++run;
                continue;
            }
            const Decoded d = decode_one(bytes.substr(run));
            if (!d.valid) break;
            run += d.len;
        }
        out.append(bytes.data() + i, run - i);
        i = run;
        // The run stopped before the end, so an invalid unit starts here. It is replaced as a
        // whole: 'a' E2 82 'z' gives 'a', one U+FFFD and 'z'.
        if (i < n) {
            const Decoded d = decode_one(bytes.substr(i));
            append_utf8(out, kReplacement);
            i += d.len;
        }
    }
    return out;
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return is_ascii_white_space(static_cast<unsigned char>(cp));
    // Refused before the cast, because ICU's UChar32 is a signed type.
    if (cp > 0x10FFFF) return false;
    return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool is_alphabetic(char32_t cp) {
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

// Wider than the decimal digits: the fraction ½ and the Roman numeral Ⅷ are numeric as well.
bool is_numeric(char32_t cp) {
    const auto type = u_charType(static_cast<UChar32>(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) {
        const char c = static_cast<char>(cp);
        return is_ascii_letter(c) || is_ascii_digit(c);
    }
    return is_alphabetic(cp) || is_numeric(cp);
}

std::string_view skip_bom(std::string_view s) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    return s.starts_with(kBom) ? s.substr(kBom.size()) : s;
}

std::string_view skip_boms(std::string_view s) {
    // Each pass drops one mark. An unchanged size means that none was left, which ends the loop.
    for (std::string_view rest = skip_bom(s); rest.size() != s.size(); rest = skip_bom(s)) s = rest;
    return s;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!is_ascii_white_space(b)) break;
            ++i;
            continue;
        }
        const Decoded d = decode_one(s.substr(i));
        // An invalid unit counts as content, so trimming stops there and keeps it.
        if (!d.valid || !is_white_space(d.cp)) break;
        i += d.len;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(s[end - 1]);
        if (last < 0x80) {
            if (!is_ascii_white_space(last)) break;
            --end;
            continue;
        }
        // Find the lead byte of the last character: at most three continuation
        // bytes back. A lead byte always starts a new character for a forward
        // decoder too, so reading from there agrees with decoding the whole text.
        std::size_t start = end - 1;
        std::size_t back = 0;
        while (start > 0 && back < 3 && is_continuation(static_cast<unsigned char>(s[start]))) {
            --start;
            ++back;
        }
        const Decoded d = decode_one(s.substr(start, end - start));
        // The length test catches stray bytes after a complete character. For C2 A0 80 the search
        // goes back to C2 and decodes a no-break space of length 2, but three bytes were spanned,
        // so nothing is trimmed.
        if (!d.valid || d.len != end - start || !is_white_space(d.cp)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

std::string trimmed(std::string s) {
    const std::string_view t = trim(s);
    if (t.size() == s.size()) return s;
    // The view t points into s, so its offset and size are taken before erase moves the bytes. For
    // "  ab " both are 2: erase leaves "ab " and resize cuts the last space.
    const std::size_t start = static_cast<std::size_t>(t.data() - s.data());
    const std::size_t size = t.size();
    s.erase(0, start);
    s.resize(size);
    return s;
}

namespace {

// Full case mapping in the root locale; ASCII text takes the short road.
std::string map_case(std::string_view s, bool upper) {
    if (is_ascii(s)) return upper ? ascii_uppercase(s) : ascii_lowercase(s);
    // ICU is handed valid UTF-8; invalid units become U+FFFD and do not come back in the result.
    // Pure ASCII text has already returned above.
    const std::string valid = is_valid_utf8(s) ? std::string(s) : decode_lossy(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    if (upper) {
        // Naming the root locale makes the result independent of the process's default; under
        // Turkish rules 'i' would become a dotted capital. The number of characters can change:
        // "ß" becomes "SS".
        u.toUpper(icu::Locale::getRoot());
    } else {
        u.toLower(icu::Locale::getRoot());
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
    return map_case(s, false);
}

std::string to_upper(std::string_view s) {
    return map_case(s, true);
}

// ASCII letters are changed where they stand. Other text is replaced by a newly built string whose
// size may differ, so views into s must not be kept across the call.
void lower_in_place(std::string& s) {
    if (is_ascii(s)) {
        for (char& ch : s) ch = ascii_lower(ch);
    } else {
        s = map_case(s, false);
    }
}

std::string collapse_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pending = false;
    while (!s.empty()) {
        const Decoded d = decode_one(s);
        if (d.valid && is_white_space(d.cp)) {
            pending = true;
        } else {
            // The space is written when the next kept unit arrives, and not at the start of the
            // output. Leading and trailing white space thus vanishes: " a \t b " gives "a b".
            // Invalid units are copied unchanged.
            if (pending && !out.empty()) out.push_back(' ');
            pending = false;
            out.append(s.substr(0, d.len));
        }
        s.remove_prefix(d.len);
    }
    return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
    // Folding ASCII letters keeps the length, so different sizes settle the answer. Letters beyond
    // ASCII must match byte for byte: "É" and "é" differ.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_case(std::string_view s, std::string_view suffix) {
    // The size test must come first: it keeps the subtraction below from wrapping when the suffix
    // is longer than s.
    return s.size() >= suffix.size() &&
           eq_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string ascii_uppercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

// Appends to out without clearing it. Characters other than ASCII letters and digits are dropped:
// "ab-12 é" adds "AB12".
void alnum_upper(std::string_view s, std::string& out) {
    for (char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += c;
        } else if (c >= 'a' && c <= 'z') {
            out += ascii_upper(c);
        }
    }
}

std::string alnum_upper(std::string_view s) {
    std::string out;
    alnum_upper(s, out);
    return out;
}

// The result may be shorter than max_bytes, but does not split a valid character. For "a€" and a
// limit of 3, the cut would fall inside the euro sign, which starts at 1 and ends at 4, so "a" is
// returned.
std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes) {
    if (max_bytes >= s.size()) return s;
    const std::size_t p = max_bytes;
    if (!is_continuation(static_cast<unsigned char>(s[p]))) return s.substr(0, p);
    // s[p] continues something. Look back (at most three bytes) for the byte
    // that starts its unit; when that unit reaches past p, cut before it.
    std::size_t q = p;
    std::size_t back = 0;
    while (q > 0 && back < 3 && is_continuation(static_cast<unsigned char>(s[q]))) {
        --q;
        ++back;
    }
    if (is_continuation(static_cast<unsigned char>(s[q]))) return s.substr(0, p);  // stray bytes
    const Decoded d = decode_one(s.substr(q));
    if (q + d.len > p) return s.substr(0, q);
    // The unit found ends at or before p, so s[p] is a stray byte outside it and the cut at p
    // splits nothing.
    return s.substr(0, p);
}

// An invalid unit counts as one, as in first_chars, so the count equals the number of characters
// decode_lossy would produce for the same bytes.
std::size_t char_count(std::string_view s) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
        } else {
            i += decode_one(s.substr(i)).len;
        }
        ++count;
    }
    return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < limit && at < text.size(); ++n) {
        const auto d = decode_one(text.substr(at));
        at += d.len == 0 ? 1 : d.len;
    }
    return text.substr(0, at);
}

void keep_first_chars(std::string& text, std::size_t limit) {
    // Fewer bytes than the limit can only be fewer characters.
    if (text.size() <= limit) return;
    // first_chars returns a view from the start of text, so its size is the number of bytes to
    // keep. It is worked out before resize changes the string.
    text.resize(first_chars(text, limit).size());
}

// The limit counts characters of the source, not of the output: a line feed uses up one but is
// written as two.
std::string quoted_prefix(std::string_view text, std::size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto hex_byte = [](std::string& out, unsigned char b) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    };
    std::string out;
    std::size_t at = 0;
    for (std::size_t n = 0; n < limit && at < text.size(); ++n) {
        const Decoded d = decode_one(text.substr(at));
        const std::size_t len = d.len == 0 ? 1 : d.len;
        const std::string_view one = text.substr(at, len);
        at += len;
        if (!d.valid) {
            // Each byte of an invalid unit is shown, so E2 82 cut short reads \xe2\x82 and still
            // uses up one of the limit.
            for (char c : one) hex_byte(out, static_cast<unsigned char>(c));
        } else if (d.cp == '\n') {
            out += "\\n";
        } else if (d.cp == '\r') {
            out += "\\r";
        } else if (d.cp == '\t') {
            out += "\\t";
        } else if (d.cp < 0x80 && is_control(d.cp)) {
            hex_byte(out, static_cast<unsigned char>(d.cp));
        } else if (is_control(d.cp)) {
            out += "\\u00";
            out += kHex[d.cp >> 4];
            out += kHex[d.cp & 0xF];
        } else {
            out += one;
        }
    }
    // The mark appears when something was left out; a text of exactly limit characters goes
    // without it.
    if (at < text.size()) out += "…";
    return out;
}

std::string one_line(std::string_view text, std::size_t limit) {
    std::string out;
    // Taking the smaller of the two keeps a very large limit from reserving memory that a short
    // text does not need.
    out.reserve(std::min(text.size(), limit));
    for (std::size_t n = 0; n < limit && !text.empty(); ++n) {
        const Decoded d = decode_one(text);
        const std::size_t len = d.len == 0 ? 1 : d.len;
        if (!d.valid) {
            append_utf8(out, kReplacement);
        } else if (is_control(d.cp) || d.cp == 0x2028 || d.cp == 0x2029) {
            out.push_back(' ');
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

bool has_control(std::string_view s, bool white_space_too) {
    while (!s.empty()) {
        const auto d = decode_one(s);
        // Invalid units are passed over and do not count as control characters. With
        // white_space_too, an ordinary space is enough for true.
        if (d.valid && (is_control(d.cp) || (white_space_too && is_white_space(d.cp)))) return true;
        s.remove_prefix(d.len);
    }
    return false;
}

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
    // This test comes before the subtraction below, which would wrap for a larger from. A from
    // equal to the size is allowed: an empty needle is found there.
    if (from > haystack.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    if (needle.size() > haystack.size() - from) return std::string_view::npos;
    // glibc's memmem is the two-way search: no quadratic worst case.
    const void* at =
        ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (!at) return std::string_view::npos;
    // Measured from the start of haystack, not from the position where the search began.
    return static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data());
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    // An empty from would match at start again and again without moving forward, and the loop
    // would not end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        // The search goes on after the match and does not look at inserted text: replacing "aa" by
        // "a" in "aaa" gives "aa".
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

}  // namespace orvella::base::text

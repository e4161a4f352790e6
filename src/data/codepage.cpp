/*
 * Turns bytes in older character encodings into UTF-8 and finds an encoding from its label. The
 * decode function handles UTF-8, windows-1252, the replacement encoding and x-user-defined
 * directly, sends the other single-byte encodings through a 128-entry table, and gives the
 * multi-byte ones and UTF-16 to ICU. Those tables are built once per process, nearly all by
 * running the ICU path on one byte at a time, while ICU converters are kept per thread because
 * they carry state. The DOS code pages have a separate entry point and fixed tables. Every decoder
 * appends to the caller's string and leaves what was already there.
 */
#include "data/codepage.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "base/text.hpp"

namespace orvella::data {

namespace {

// The characters of bytes 0x80 to 0x9F; the unassigned ones keep their number.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

// Each byte gives exactly one character, so nothing can fail and there is no result to check. Byte
// 0x80 takes entry 0 of the table, U+20AC, which is three bytes in UTF-8; byte 0xE9 is U+00E9 and
// becomes two.
void windows1252_to_text(std::span<const std::uint8_t> bytes, std::string& out) {
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else if (b < 0xA0) {
            // Here b is 0x80 to 0x9F, so the index stays within 0 to 31, the whole of the table.
            base::text::append_utf8(out, kWindows1252High[b - 0x80]);
        } else {
            // From 0xA0 up, windows-1252 agrees with Latin-1, where the byte value is the code
            // point itself.
            base::text::append_utf8(out, b);
        }
    }
}

namespace codepage {

namespace {

using E = Encoding;

// Every label of the standard and the encoding it names.
constexpr std::pair<std::string_view, Encoding> kLabels[] = {
    {"unicode-1-1-utf-8", E::Utf8},
    {"unicode11utf8", E::Utf8},
    {"unicode20utf8", E::Utf8},
    {"utf8", E::Utf8},
    {"utf-8", E::Utf8},
    {"x-unicode20utf8", E::Utf8},
    {"866", E::Ibm866},
    {"cp866", E::Ibm866},
    {"csibm866", E::Ibm866},
    {"ibm866", E::Ibm866},
    {"csisolatin2", E::Iso8859_2},
    {"iso-8859-2", E::Iso8859_2},
    {"iso-ir-101", E::Iso8859_2},
    {"iso8859-2", E::Iso8859_2},
    {"iso88592", E::Iso8859_2},
    {"iso_8859-2", E::Iso8859_2},
    {"iso_8859-2:1987", E::Iso8859_2},
    {"l2", E::Iso8859_2},
    {"latin2", E::Iso8859_2},
    {"csisolatin3", E::Iso8859_3},
    {"iso-8859-3", E::Iso8859_3},
    {"iso-ir-109", E::Iso8859_3},
    {"iso8859-3", E::Iso8859_3},
    {"iso88593", E::Iso8859_3},
    {"iso_8859-3", E::Iso8859_3},
    {"iso_8859-3:1988", E::Iso8859_3},
    {"l3", E::Iso8859_3},
    {"latin3", E::Iso8859_3},
    {"csisolatin4", E::Iso8859_4},
    {"iso-8859-4", E::Iso8859_4},
    {"iso-ir-110", E::Iso8859_4},
    {"iso8859-4", E::Iso8859_4},
    {"iso88594", E::Iso8859_4},
    {"iso_8859-4", E::Iso8859_4},
    {"iso_8859-4:1988", E::Iso8859_4},
    {"l4", E::Iso8859_4},
    {"latin4", E::Iso8859_4},
    {"csisolatincyrillic", E::Iso8859_5},
    {"cyrillic", E::Iso8859_5},
    {"iso-8859-5", E::Iso8859_5},
    {"iso-ir-144", E::Iso8859_5},
    {"iso8859-5", E::Iso8859_5},
    {"iso88595", E::Iso8859_5},
    {"iso_8859-5", E::Iso8859_5},
    {"iso_8859-5:1988", E::Iso8859_5},
    {"arabic", E::Iso8859_6},
    {"asmo-708", E::Iso8859_6},
    {"csiso88596e", E::Iso8859_6},
    {"csiso88596i", E::Iso8859_6},
    {"csisolatinarabic", E::Iso8859_6},
    {"ecma-114", E::Iso8859_6},
    {"iso-8859-6", E::Iso8859_6},
    {"iso-8859-6-e", E::Iso8859_6},
    {"iso-8859-6-i", E::Iso8859_6},
    {"iso-ir-127", E::Iso8859_6},
    {"iso8859-6", E::Iso8859_6},
    {"iso88596", E::Iso8859_6},
    {"iso_8859-6", E::Iso8859_6},
    {"iso_8859-6:1987", E::Iso8859_6},
    {"csisolatingreek", E::Iso8859_7},
    {"ecma-118", E::Iso8859_7},
    {"elot_928", E::Iso8859_7},
    {"greek", E::Iso8859_7},
    {"greek8", E::Iso8859_7},
    {"iso-8859-7", E::Iso8859_7},
    {"iso-ir-126", E::Iso8859_7},
    {"iso8859-7", E::Iso8859_7},
    {"iso88597", E::Iso8859_7},
    {"iso_8859-7", E::Iso8859_7},
    {"iso_8859-7:1987", E::Iso8859_7},
    {"sun_eu_greek", E::Iso8859_7},
    {"csiso88598e", E::Iso8859_8},
    {"csisolatinhebrew", E::Iso8859_8},
    {"hebrew", E::Iso8859_8},
    {"iso-8859-8", E::Iso8859_8},
    {"iso-8859-8-e", E::Iso8859_8},
    {"iso-ir-138", E::Iso8859_8},
    {"iso8859-8", E::Iso8859_8},
    {"iso88598", E::Iso8859_8},
    {"iso_8859-8", E::Iso8859_8},
    {"iso_8859-8:1988", E::Iso8859_8},
    {"visual", E::Iso8859_8},
    {"csiso88598i", E::Iso8859_8I},
    {"iso-8859-8-i", E::Iso8859_8I},
    {"logical", E::Iso8859_8I},
    {"csisolatin6", E::Iso8859_10},
    {"iso-8859-10", E::Iso8859_10},
    {"iso-ir-157", E::Iso8859_10},
    {"iso8859-10", E::Iso8859_10},
    {"iso885910", E::Iso8859_10},
    {"l6", E::Iso8859_10},
    {"latin6", E::Iso8859_10},
    {"iso-8859-13", E::Iso8859_13},
    {"iso8859-13", E::Iso8859_13},
    {"iso885913", E::Iso8859_13},
    {"iso-8859-14", E::Iso8859_14},
    {"iso8859-14", E::Iso8859_14},
    {"iso885914", E::Iso8859_14},
    {"csisolatin9", E::Iso8859_15},
    {"iso-8859-15", E::Iso8859_15},
    {"iso8859-15", E::Iso8859_15},
    {"iso885915", E::Iso8859_15},
    {"iso_8859-15", E::Iso8859_15},
    {"l9", E::Iso8859_15},
    {"iso-8859-16", E::Iso8859_16},
    {"cskoi8r", E::Koi8R},
    {"koi", E::Koi8R},
    {"koi8", E::Koi8R},
    {"koi8-r", E::Koi8R},
    {"koi8_r", E::Koi8R},
    {"koi8-ru", E::Koi8U},
    {"koi8-u", E::Koi8U},
    {"csmacintosh", E::Macintosh},
    {"mac", E::Macintosh},
    {"macintosh", E::Macintosh},
    {"x-mac-roman", E::Macintosh},
    {"dos-874", E::Windows874},
    {"iso-8859-11", E::Windows874},
    {"iso8859-11", E::Windows874},
    {"iso885911", E::Windows874},
    {"tis-620", E::Windows874},
    {"windows-874", E::Windows874},
    {"cp1250", E::Windows1250},
    {"windows-1250", E::Windows1250},
    {"x-cp1250", E::Windows1250},
    {"cp1251", E::Windows1251},
    {"windows-1251", E::Windows1251},
    {"x-cp1251", E::Windows1251},
    {"ansi_x3.4-1968", E::Windows1252},
    {"ascii", E::Windows1252},
    {"cp1252", E::Windows1252},
    {"cp819", E::Windows1252},
    {"csisolatin1", E::Windows1252},
    {"ibm819", E::Windows1252},
    {"iso-8859-1", E::Windows1252},
    {"iso-ir-100", E::Windows1252},
    {"iso8859-1", E::Windows1252},
    {"iso88591", E::Windows1252},
    {"iso_8859-1", E::Windows1252},
    {"iso_8859-1:1987", E::Windows1252},
    {"l1", E::Windows1252},
    {"latin1", E::Windows1252},
    {"us-ascii", E::Windows1252},
    {"windows-1252", E::Windows1252},
    {"x-cp1252", E::Windows1252},
    {"cp1253", E::Windows1253},
    {"windows-1253", E::Windows1253},
    {"x-cp1253", E::Windows1253},
    {"cp1254", E::Windows1254},
    {"csisolatin5", E::Windows1254},
    {"iso-8859-9", E::Windows1254},
    {"iso-ir-148", E::Windows1254},
    {"iso8859-9", E::Windows1254},
    {"iso88599", E::Windows1254},
    {"iso_8859-9", E::Windows1254},
    {"iso_8859-9:1989", E::Windows1254},
    {"l5", E::Windows1254},
    {"latin5", E::Windows1254},
    {"windows-1254", E::Windows1254},
    {"x-cp1254", E::Windows1254},
    {"cp1255", E::Windows1255},
    {"windows-1255", E::Windows1255},
    {"x-cp1255", E::Windows1255},
    {"cp1256", E::Windows1256},
    {"windows-1256", E::Windows1256},
    {"x-cp1256", E::Windows1256},
    {"cp1257", E::Windows1257},
    {"windows-1257", E::Windows1257},
    {"x-cp1257", E::Windows1257},
    {"cp1258", E::Windows1258},
    {"windows-1258", E::Windows1258},
    {"x-cp1258", E::Windows1258},
    {"x-mac-cyrillic", E::XMacCyrillic},
    {"x-mac-ukrainian", E::XMacCyrillic},
    {"chinese", E::Gbk},
    {"csgb2312", E::Gbk},
    {"csiso58gb231280", E::Gbk},
    {"gb2312", E::Gbk},
    {"gb_2312", E::Gbk},
    {"gb_2312-80", E::Gbk},
    {"gbk", E::Gbk},
    {"iso-ir-58", E::Gbk},
    {"x-gbk", E::Gbk},
    {"gb18030", E::Gb18030},
    {"big5", E::Big5},
    {"big5-hkscs", E::Big5},
    {"cn-big5", E::Big5},
    {"csbig5", E::Big5},
    {"x-x-big5", E::Big5},
    {"cseucpkdfmtjapanese", E::EucJp},
    {"euc-jp", E::EucJp},
    {"x-euc-jp", E::EucJp},
    {"csiso2022jp", E::Iso2022Jp},
    {"iso-2022-jp", E::Iso2022Jp},
    {"csshiftjis", E::ShiftJis},
    {"ms932", E::ShiftJis},
    {"ms_kanji", E::ShiftJis},
    {"shift-jis", E::ShiftJis},
    {"shift_jis", E::ShiftJis},
    {"sjis", E::ShiftJis},
    {"windows-31j", E::ShiftJis},
    {"x-sjis", E::ShiftJis},
    {"cseuckr", E::EucKr},
    {"csksc56011987", E::EucKr},
    {"euc-kr", E::EucKr},
    {"iso-ir-149", E::EucKr},
    {"korean", E::EucKr},
    {"ks_c_5601-1987", E::EucKr},
    {"ks_c_5601-1989", E::EucKr},
    {"ksc5601", E::EucKr},
    {"ksc_5601", E::EucKr},
    {"windows-949", E::EucKr},
    {"csiso2022kr", E::Replacement},
    {"hz-gb-2312", E::Replacement},
    {"iso-2022-cn", E::Replacement},
    {"iso-2022-cn-ext", E::Replacement},
    {"iso-2022-kr", E::Replacement},
    {"replacement", E::Replacement},
    {"unicodefffe", E::Utf16Be},
    {"utf-16be", E::Utf16Be},
    {"csunicode", E::Utf16Le},
    {"iso-10646-ucs-2", E::Utf16Le},
    {"ucs-2", E::Utf16Le},
    {"unicode", E::Utf16Le},
    {"unicodefeff", E::Utf16Le},
    {"utf-16le", E::Utf16Le},
    {"utf-16", E::Utf16Le},
    {"x-user-defined", E::XUserDefined},

};

// The canonical name of each encoding. The length of this list also sizes the per-encoding arrays
// of converters, once-flags and tables below, which are indexed by the enumerator's value. A new
// encoding therefore needs an entry here, or its value could fall outside those arrays. Each name
// is also found in kLabels when case is ignored, so a name can be turned back into its encoding.
constexpr std::pair<Encoding, std::string_view> kNames[] = {
    {E::Utf8, "UTF-8"},
    {E::Ibm866, "IBM866"},
    {E::Iso8859_2, "ISO-8859-2"},
    {E::Iso8859_3, "ISO-8859-3"},
    {E::Iso8859_4, "ISO-8859-4"},
    {E::Iso8859_5, "ISO-8859-5"},
    {E::Iso8859_6, "ISO-8859-6"},
    {E::Iso8859_7, "ISO-8859-7"},
    {E::Iso8859_8, "ISO-8859-8"},
    {E::Iso8859_8I, "ISO-8859-8-I"},
    {E::Iso8859_10, "ISO-8859-10"},
    {E::Iso8859_13, "ISO-8859-13"},
    {E::Iso8859_14, "ISO-8859-14"},
    {E::Iso8859_15, "ISO-8859-15"},
    {E::Iso8859_16, "ISO-8859-16"},
    {E::Koi8R, "KOI8-R"},
    {E::Koi8U, "KOI8-U"},
    {E::Macintosh, "macintosh"},
    {E::Windows874, "windows-874"},
    {E::Windows1250, "windows-1250"},
    {E::Windows1251, "windows-1251"},
    {E::Windows1252, "windows-1252"},
    {E::Windows1253, "windows-1253"},
    {E::Windows1254, "windows-1254"},
    {E::Windows1255, "windows-1255"},
    {E::Windows1256, "windows-1256"},
    {E::Windows1257, "windows-1257"},
    {E::Windows1258, "windows-1258"},
    {E::XMacCyrillic, "x-mac-cyrillic"},
    {E::Gbk, "GBK"},
    {E::Gb18030, "gb18030"},
    {E::Big5, "Big5"},
    {E::EucJp, "EUC-JP"},
    {E::Iso2022Jp, "ISO-2022-JP"},
    {E::ShiftJis, "Shift_JIS"},
    {E::EucKr, "EUC-KR"},
    {E::Replacement, "replacement"},
    {E::Utf16Be, "UTF-16BE"},
    {E::Utf16Le, "UTF-16LE"},
    {E::XUserDefined, "x-user-defined"},
};

// The ICU converter whose decoding is the standard's for each encoding that
// is not decoded here by hand. The browsers' choices differ from ICU's
// default converter for several names: GBK decodes as GB 18030, Big5 as
// Big5-HKSCS, EUC-KR as the unified Hangul code (code page 949), Shift_JIS as
// Windows-31J.
constexpr std::pair<Encoding, const char*> kConverters[] = {
    {E::Ibm866, "ibm-866_P100-1995"},
    {E::Iso8859_2, "ISO-8859-2"},
    {E::Iso8859_3, "ISO-8859-3"},
    {E::Iso8859_4, "ISO-8859-4"},
    {E::Iso8859_5, "ISO-8859-5"},
    {E::Iso8859_6, "ISO-8859-6"},
    {E::Iso8859_7, "ISO-8859-7"},
    {E::Iso8859_8, "ISO-8859-8"},
    {E::Iso8859_8I, "ISO-8859-8"},
    {E::Iso8859_10, "iso-8859_10-1998"},
    {E::Iso8859_13, "ISO-8859-13"},
    {E::Iso8859_14, "iso-8859_14-1998"},
    {E::Iso8859_15, "ISO-8859-15"},
    {E::Koi8R, "ibm-878_P100-1996"},
    {E::Koi8U, "ibm-1168_P100-2002"},
    {E::Macintosh, "macos-0_2-10.2"},
    {E::Windows874, "windows-874-2000"},
    {E::Windows1250, "windows-1250"},
    {E::Windows1251, "windows-1251"},
    {E::Windows1253, "windows-1253"},
    {E::Windows1254, "windows-1254"},
    {E::Windows1255, "windows-1255"},
    {E::Windows1256, "windows-1256"},
    {E::Windows1257, "windows-1257"},
    {E::Windows1258, "windows-1258"},
    {E::XMacCyrillic, "macos-7_3-10.2"},
    {E::Gbk, "gb18030"},
    {E::Gb18030, "gb18030"},
    {E::Big5, "ibm-1375_P100-2008"},
    {E::EucJp, "euc-jp-2007"},
    {E::Iso2022Jp, "ISO_2022,locale=ja,version=0"},
    {E::ShiftJis, "ibm-943_P15A-2003"},
    {E::EucKr, "windows-949-2000"},
    {E::Utf16Be, "UTF-16BE"},
    {E::Utf16Le, "UTF-16LE"},
};

// Gives null for the encodings that have no ICU converter listed: UTF-8, windows-1252,
// ISO-8859-16, replacement and x-user-defined. The names are string literals and so end in a zero
// byte, which ucnv_open needs.
const char* converter_name(Encoding e) {
    for (const auto& [enc, name] : kConverters) {
        if (enc == e) return name;
    }
    return nullptr;
}

// Defined by exclusion: an encoding not named here is decoded byte by byte through a table, so a
// new multi-byte encoding has to be added to this list. Windows-1252 and x-user-defined also use
// one byte per character, but are excluded because decode handles them before it asks.
constexpr bool is_single_byte(Encoding e) {
    return e != E::Utf8 && e != E::Gbk && e != E::Gb18030 && e != E::Big5 && e != E::EucJp &&
           e != E::Iso2022Jp && e != E::ShiftJis && e != E::EucKr && e != E::Replacement &&
           e != E::Utf16Be && e != E::Utf16Le && e != E::XUserDefined && e != E::Windows1252;
}

// Marks a byte without a character. It lies far above U+10FFFF, the last code point, so it can't
// be mistaken for a real table entry.
constexpr char32_t kUnmapped = 0xFFFFFFFF;

// One private use code point from the converter and the two characters written in its place.
struct Big5Pair {
    char32_t pua;
    char32_t letter;
    // Written after the letter, since a combining mark applies to the character before it.
    char32_t mark;
};
// For example, U+F325 coming out of the converter is written as U+00CA followed by U+0304.
constexpr Big5Pair kBig5Pairs[] = {{0xF325, 0x00CA, 0x0304},
                                   {0xF327, 0x00CA, 0x030C},
                                   {0xF344, 0x00EA, 0x0304},
                                   {0xF346, 0x00EA, 0x030C}};

// What a converter's malformed or unmapped input becomes: always U+FFFD (ICU
// would give U+001A for single-byte IBM tables), noting that it happened.
// GB 18030 as browsers read it also takes the lone byte 0x80 as the euro sign.
struct ErrorNote {
    // Set by the callback for bad sequences, and by decode_icu itself for C1 controls and for
    // conversion errors the callback did not clear. decode_icu returns its negation.
    bool replaced = false;
    // Switched on for both GBK and GB 18030, which share one converter.
    bool euro_for_0x80 = false;
};

// ICU calls this for each sequence it can't convert. Clearing the error lets the conversion go on
// with the bytes after the sequence; otherwise ucnv_toUnicode would stop there. A bad sequence
// becomes one U+FFFD however many bytes it has.
void note_bad_input(const void* context, UConverterToUnicodeArgs* args, const char* code_units,
                    int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    // These calls report an event of the converter and not a bad sequence, so there is nothing to
    // replace and neither the note nor the error is touched.
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone
    // ICU passes the context as a pointer to const, but it points to the non-const ErrorNote local
    // to decode_icu, so writing through it is allowed.
    auto* note = static_cast<ErrorNote*>(const_cast<void*>(context));
    *err = U_ZERO_ERROR;
    // The length test keeps the euro rule to a byte standing alone; an 0x80 inside a longer bad
    // sequence is still replaced. The cast matters where char is signed, as 0x80 would otherwise
    // compare as -128.
    if (note->euro_for_0x80 && length == 1 && static_cast<unsigned char>(code_units[0]) == 0x80) {
        const UChar euro = 0x20AC;
        // Returning right after this leaves the replaced mark unset, so a euro byte does not count
        // as malformed input.
        ucnv_cbToUWriteUChars(args, &euro, 1, 0, err);
        return;
    }
    note->replaced = true;
    const UChar sub = 0xFFFD;
    // When the output buffer is full, ICU keeps the character back and reports an overflow through
    // err; the loop in decode_icu then fetches it on its next round.
    ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

// Lets unique_ptr close a converter. The converters sit in thread-local storage, so this runs for
// each open one when its thread ends.
struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// One open converter per encoding and thread, reset before each use.
UConverter* thread_converter(Encoding e) {
    // A converter holds conversion state and the callback, so two threads can't share one. Keeping
    // a set per thread needs no lock and saves opening a converter for every string.
    thread_local std::array<ConverterPtr, std::size(kNames)> converters;
    auto& slot = converters[static_cast<std::size_t>(e)];
    // A slot left empty by an earlier failure is tried again on the next call; only a converter
    // that opened is kept.
    if (!slot) {
        const char* name = converter_name(e);
        // An encoding without a listed converter ends here, and decode_icu takes the null as
        // having no means of reading the input.
        if (!name) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(ucnv_open(name, &status));
        // U_FAILURE is false for ICU's warnings, such as the one for an ambiguous alias, so a
        // converter opened with a warning is kept.
        if (U_FAILURE(status)) slot.reset();
    }
    // Drops what the previous input left behind, such as the shift state of ISO-2022-JP or half a
    // character. Without it one string could change how the next is read.
    if (slot) ucnv_reset(slot.get());
    return slot.get();
}

// Decodes through ICU; false when a sequence was replaced.
bool decode_icu(Encoding e, std::span<const std::uint8_t> bytes, std::string& out) {
    // The pointer belongs to this thread's slot and must not be closed or handed to another
    // thread.
    UConverter* cnv = thread_converter(e);
    if (!cnv) {
        // No converter in this ICU build: nothing can be read, so every byte
        // is a malformed one.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            base::text::append_utf8(out, base::text::kReplacement);
        // With empty input nothing was lost, so even without a converter the decoding counts as
        // successful.
        return bytes.empty();
    }
    ErrorNote note;
    note.euro_for_0x80 = e == E::Gbk || e == E::Gb18030;
    UErrorCode status = U_ZERO_ERROR;
    // Installed anew on every call, because the context must point to this call's own note.
    ucnv_setToUCallBack(cnv, note_bad_input, &note, nullptr, nullptr, &status);
    // UTF-16 output is taken in pieces of up to 1024 units, so long input needs no large temporary
    // buffer.
    std::array<UChar, 1024> buffer;
    const char* source = reinterpret_cast<const char*>(bytes.data());
    const char* const source_end = source + bytes.size();
    // These decoders never give a C1 control: a lone byte 0x80 to 0x9F is
    // malformed there, though ICU passes it through.
    const bool c1_is_error = e == E::Big5 || e == E::EucJp || e == E::EucKr;
    // Every character formed from the converter's output passes through here, which makes it the
    // place to correct ICU's result for single encodings before it is written as UTF-8.
    auto put = [&](char32_t cp) {
        if (c1_is_error && cp >= 0x80 && cp <= 0x9F) {
            note.replaced = true;
            cp = base::text::kReplacement;
        } else if (e == E::Big5) {
            // Four Hong Kong characters are a letter and a combining mark,
            // which ICU's table keeps in the private use area.
            for (const auto& [pua, letter, mark] : kBig5Pairs) {
                // Only the letter is written inside the loop. cp then becomes the mark, which the
                // shared append after the branches writes, so the two come out in the right order.
                if (cp == pua) {
                    base::text::append_utf8(out, letter);
                    cp = mark;
                    break;
                }
            }
        }
        base::text::append_utf8(out, cp);
    };
    // A surrogate pair split across two buffer fills is joined here.
    UChar pending_high = 0;
    // Joins UTF-16 units into code points. The waiting high surrogate is kept outside the lambda,
    // so it survives from one buffer to the next: 0xD83D as the last unit of one fill and 0xDE00
    // as the first of the next give U+1F600.
    auto emit = [&](const UChar* from, const UChar* to) {
        for (const UChar* p = from; p != to; ++p) {
            const UChar u = *p;
            if (pending_high != 0) {
                if (U16_IS_TRAIL(u)) {
                    put(U16_GET_SUPPLEMENTARY(pending_high, u));
                    pending_high = 0;
                    continue;
                }
                // The high surrogate had no partner and becomes U+FFFD. The current unit has not
                // been used yet, so it goes on to the test below, where it may itself start a new
                // pair.
                put(base::text::kReplacement);
                pending_high = 0;
            }
            if (U16_IS_LEAD(u)) {
                // Nothing is written yet; the next unit decides what this one becomes.
                pending_high = u;
            } else {
                // A lone low surrogate comes out of append_utf8 as U+FFFD.
                put(u);
            }
        }
    };
    bool flush = false;
    // Each round fills the buffer, and ICU moves source forward, so the next round continues where
    // this one stopped. An overflow means more output is waiting: 3000 characters of one unit each
    // come in rounds of 1024, 1024 and 952.
    do {
        UChar* target = buffer.data();
        // ICU functions return at once when given a status that already holds a failure, and
        // overflow is one. Without this reset the second round would do nothing.
        status = U_ZERO_ERROR;
        // The whole input is present from the start, so flush is true in every round. It makes ICU
        // treat a sequence cut off at the end as malformed instead of waiting for more bytes.
        ucnv_toUnicode(cnv, &target, buffer.data() + buffer.size(), &source, source_end, nullptr,
                       /*flush=*/true, &status);
        // Done before the status is examined, so characters converted ahead of an error still
        // reach the output. target now points just past the last unit written.
        emit(buffer.data(), target);
        flush = status != U_BUFFER_OVERFLOW_ERROR;
        // The callback clears the error for bad sequences, so what arrives here is some other
        // failure. The text decoded so far is kept and the rest of the input is given up.
        if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
            note.replaced = true;
            break;
        }
    } while (!flush);
    // The output ended on a high surrogate, and no later unit can complete it.
    if (pending_high != 0) base::text::append_utf8(out, base::text::kReplacement);
    // The note lives on this stack frame only.
    status = U_ZERO_ERROR;
    // The converter stays open in its thread's slot after this call returns, so it must not keep
    // the address of the note.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    return !note.replaced;
}

// Single-byte encodings: bytes 0x80 to 0xFF through a table made once from
// the converter (kUnmapped where it has no character), with the browsers'
// additions to the IBM and ISO tables.
using HighTable = std::array<char32_t, 128>;

// ISO-8859-16 (South-Eastern European), bytes 0xA0 to 0xFF; ICU's data has
// no converter for it. Bytes 0x80 to 0x9F are the C1 controls.
constexpr std::array<char16_t, 96> kIso8859_16High{
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,  // A0
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,  // A8
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,  // B0
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,  // D0
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,  // F0
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,  // F8
};

// Entry i stands for byte 0x80 + i. The table is filled by decoding each of the 128 bytes alone,
// which works because a byte of these encodings means the same whatever comes before it.
HighTable make_table(Encoding e) {
    HighTable t;
    // Starting with every entry unmapped means the loop below can simply skip bytes that don't
    // decode. If the converter is missing, all 128 stay unmapped.
    t.fill(kUnmapped);
    // Byte 0xA4, for example, is entry 36: 32 places for the C1 controls, then element 4 of the
    // array, U+20AC.
    if (e == E::Iso8859_16) {
        for (std::size_t i = 0; i < 32; ++i) t[i] = static_cast<char32_t>(0x80 + i);
        for (std::size_t i = 0; i < 96; ++i) t[32 + i] = kIso8859_16High[i];
        return t;
    }
    for (std::size_t i = 0; i < 128; ++i) {
        const std::uint8_t b = static_cast<std::uint8_t>(0x80 + i);
        std::string text;
        // A false result means the byte was malformed or has no character. The U+FFFD then in text
        // must not enter the table, or the byte would later pass for a mapped one.
        if (!decode_icu(e, std::span<const std::uint8_t>(&b, 1), text)) continue;
        const auto d = base::text::decode_one(text);
        // Accepted only when one valid character takes up the whole text, as an entry has room for
        // a single code point.
        if (d.valid && d.len == text.size()) t[i] = d.cp;
    }
    // These two assignments come after the loop so that they override what the converter gave for
    // the same bytes.
    if (e == E::Koi8U) {
        // Browsers read KOI8-U as KOI8-RU, with the Belarusian short U.
        t[0xAE - 0x80] = 0x045E;
        // 0xBE - 0x80 is entry 62, the capital letter; the small one above is entry 46.
        t[0xBE - 0x80] = 0x040E;
    }
    return t;
}

// Returns a reference into storage that lives until the process ends, so callers may keep it. The
// tables are shared by all threads and are only read once built.
const HighTable& high_table(Encoding e) {
    // Built on first use and never destroyed: decoding threads may still run
    // while the process exits.
    static std::array<std::once_flag, std::size(kNames)>* flags =
        new std::array<std::once_flag, std::size(kNames)>;
    // Space for every encoding is set aside together, but a table is filled only when its encoding
    // is first asked for.
    static std::array<HighTable, std::size(kNames)>* tables =
        new std::array<HighTable, std::size(kNames)>;
    const auto index = static_cast<std::size_t>(e);
    // Each encoding has its own flag, so building one table doesn't hold up threads that need
    // another. Threads asking for the same one wait until it is complete, which is why the read
    // below needs no lock. If building throws, the flag stays unset and the next call tries again.
    // make_table must not call back into this function for the same encoding, or it would wait for
    // itself.
    std::call_once((*flags)[index], [&] { (*tables)[index] = make_table(e); });
    return (*tables)[index];
}

// One byte in gives one character out, with no state between bytes. In ISO-8859-16, byte 0xAA
// reads entry 42 and gives U+0218.
bool decode_single_byte(Encoding e, std::span<const std::uint8_t> bytes, std::string& out) {
    const HighTable& t = high_table(e);
    bool clean = true;
    for (const std::uint8_t b : bytes) {
        // The table has no entries for this half; ASCII is copied as it is, which also keeps the
        // index below from going negative.
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            continue;
        }
        const char32_t cp = t[b - 0x80];
        // The mark has to be caught before appending, since it is not a code point. Each unmapped
        // byte gets its own U+FFFD, even when several follow one another.
        if (cp == kUnmapped) {
            clean = false;
            base::text::append_utf8(out, base::text::kReplacement);
        } else {
            base::text::append_utf8(out, cp);
        }
    }
    return clean;
}

// Valid input, the common case, is copied byte for byte after a single check, a leading byte order
// mark included. Only invalid input takes the lossy route, and the result is then false.
bool decode_utf8(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::string_view text = base::text::as_chars(bytes);
    if (base::text::is_valid_utf8(text)) {
        out.append(text);
        return true;
    }
    out += base::text::decode_lossy(text);
    return false;
}

// The IBM DOS code pages, bytes 0x80 to 0xFF.
constexpr std::array<std::array<char16_t, 128>, 5> kDosTables{{
    // 437
    {{
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
    }},
    // 850
    {{
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
        0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
        0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
        0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
        0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
        0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
        0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
        0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
        0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
        0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
    }},
    // 852
    {{
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,  // 80
        0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,  // 88
        0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,  // 90
        0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,  // 98
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,  // A0
        0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,  // A8
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,  // B0
        0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,  // B8
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
        0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,  // D0
        0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,  // D8
        0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,  // E0
        0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,  // E8
        0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,  // F0
        0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,  // F8
    }},
    // 861
    {{
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
        0x00EA, 0x00EB, 0x00E8, 0x00D0, 0x00F0, 0x00DE, 0x00C4, 0x00C5,  // 88
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00FE, 0x00FB, 0x00DD,  // 90
        0x00FD, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192,  // 98
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00C1, 0x00CD, 0x00D3, 0x00DA,  // A0
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
    }},
    // 865
    {{
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
        0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192,  // 98
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00A4,  // A8
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
        0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
        0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
        0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
    }},
}};

// The numbers are positions in kDosTables, so a table added or moved there has to be matched here.
constexpr std::size_t dos_index(DosCodePage cp) {
    switch (cp) {
        case DosCodePage::Cp437:
            return 0;
        case DosCodePage::Cp850:
            return 1;
        case DosCodePage::Cp852:
            return 2;
        case DosCodePage::Cp861:
            return 3;
        case DosCodePage::Cp865:
            return 4;
    }
    // Reached only by a value that is none of the enumerators; it reads as code page 437, which
    // keeps the index within the array.
    return 0;
}

}  // namespace

// Ignores ASCII case and surrounding blanks, so " Latin1\n" is trimmed to "Latin1" and found as
// windows-1252. Only the view is shortened; the caller's text stays unchanged. An empty or blank
// label matches nothing.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    // These five characters are the whole set trimmed. Other blanks, such as a vertical tab or a
    // no-break space, stay in the label and keep it from matching.
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
    while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
    // The whole label has to match, never just a part, so the order of the list has no effect on
    // the answer.
    for (const auto& [name, enc] : kLabels) {
        if (base::text::eq_ignore_ascii_case(label, name)) return enc;
    }
    // No default is chosen for an unknown label; that is left to the caller.
    return std::nullopt;
}

// The view covers a constant array, so it stays valid for the whole run. An encoding appears once
// for each of its labels, so anyone wanting a list of encodings has to drop the repeats.
std::span<const std::pair<std::string_view, Encoding>> all_labels() {
    return kLabels;
}

std::string_view encoding_name(Encoding e) {
    for (const auto& [enc, name] : kNames) {
        if (enc == e) return name;
    }
    // Only a value outside the table gets here, as every encoding listed above has returned its
    // own name.
    return "UTF-8";
}

// Appends to out without clearing it, so pieces can be gathered in one string. Each call starts
// afresh, though: a multi-byte character divided between two calls is not joined. A false result
// reports input that could not be read in full, but out still holds the readable part.
bool decode(Encoding e, std::span<const std::uint8_t> bytes, std::string& out) {
    switch (e) {
        case E::Utf8:
            return decode_utf8(bytes, out);
        // Every byte has a character in this encoding, so the answer is true for any input.
        case E::Windows1252:
            windows1252_to_text(bytes, out);
            return true;
        case E::Replacement:
            // The whole input is one malformed sequence.
            if (bytes.empty()) return true;
            base::text::append_utf8(out, base::text::kReplacement);
            return false;
        // High bytes move into the private use area, 0x80 to U+F780 and 0xFF to U+F7FF, so the
        // original byte can be recovered from the character.
        case E::XUserDefined:
            for (const std::uint8_t b : bytes) {
                if (b < 0x80) {
                    out.push_back(static_cast<char>(b));
                } else {
                    base::text::append_utf8(out, char32_t{0xF780} + (b - 0x80u));
                }
            }
            return true;
        default:
            break;
    }
    // The four encodings handled above have already returned, so is_single_byte only separates the
    // table-driven ones from those ICU must read as a stream: the Chinese, Japanese and Korean
    // encodings and UTF-16.
    if (is_single_byte(e)) return decode_single_byte(e, bytes, out);
    return decode_icu(e, bytes, out);
}

// Returns nothing because each of the five tables has a character for all 128 high bytes. The page
// matters: byte 0x9B is entry 27, which is U+00A2 in page 437 but U+00F8 in page 850.
void decode_dos(DosCodePage cp, std::span<const std::uint8_t> bytes, std::string& out) {
    // Chosen once before the loop and held by reference, so the table is not copied.
    const auto& table = kDosTables[dos_index(cp)];
    for (const std::uint8_t b : bytes) {
        // The low half is the same for all five pages here, and control bytes pass through
        // unchanged instead of becoming the symbols DOS screens showed for them.
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            base::text::append_utf8(out, table[b - 0x80]);
        }
    }
}

}  // namespace codepage

}  // namespace orvella::data

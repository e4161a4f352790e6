#pragma once
// Text in legacy code pages decoded to UTF-8, as the WHATWG Encoding Standard
// decodes it (the decoders of web browsers), plus the IBM DOS code pages that
// old dBase files name by number.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvella::data {

// Appends the Windows-1252 text of `bytes` to `out` as UTF-8: bytes 0x00 to
// 0x7F and 0xA0 to 0xFF are the characters of the same number, bytes 0x80 to
// 0x9F go through the code page's table, and its five unassigned bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) stay the control characters of the same number.
// Every byte decodes, so this never fails.
void windows1252_to_text(std::span<const std::uint8_t> bytes, std::string& out);

namespace codepage {

// The encodings of the WHATWG Encoding Standard, by their standard names.
enum class Encoding : std::uint8_t {
    Utf8,
    Ibm866,
    Iso8859_2,
    Iso8859_3,
    Iso8859_4,
    Iso8859_5,
    Iso8859_6,
    Iso8859_7,
    Iso8859_8,
    Iso8859_8I,
    Iso8859_10,
    Iso8859_13,
    Iso8859_14,
    Iso8859_15,
    Iso8859_16,
    Koi8R,
    Koi8U,
    Macintosh,
    Windows874,
    Windows1250,
    Windows1251,
    Windows1252,
    Windows1253,
    Windows1254,
    Windows1255,
    Windows1256,
    Windows1257,
    Windows1258,
    XMacCyrillic,
    Gbk,
    Gb18030,
    Big5,
    EucJp,
    Iso2022Jp,
    ShiftJis,
    EucKr,
    Replacement,
    Utf16Be,
    Utf16Le,
    XUserDefined,
};

// The IBM single-byte DOS code pages that dBase language drivers name.
enum class DosCodePage : std::uint16_t {
    Cp437 = 437,
    Cp850 = 850,
    Cp852 = 852,
    Cp861 = 861,
    Cp865 = 865
};

// The encoding a label names: the label with ASCII white space trimmed at both
// ends, matched against the standard's labels with ASCII letter case ignored
// ("latin1" and "ascii" name windows-1252, "sjis" Shift_JIS). None for a text
// that is no label.
std::optional<Encoding> encoding_for_label(std::string_view label);
// Every label of the standard with the encoding it names.
std::span<const std::pair<std::string_view, Encoding>> all_labels();
// The standard name of an encoding ("UTF-8", "windows-1252", "Shift_JIS", "gbk").
std::string_view encoding_name(Encoding e);

// Appends the text of `bytes` in encoding `e` to `out` as UTF-8; every
// malformed or unmapped sequence becomes U+FFFD. A byte order mark is kept
// as a character. Returns false when some sequence had to be replaced.
bool decode(Encoding e, std::span<const std::uint8_t> bytes, std::string& out);

// Appends the text of `bytes` in DOS code page `cp` to `out` as UTF-8: bytes
// below 0x80 are ASCII, the others go through the code page's table (every
// byte is assigned, so this never fails).
void decode_dos(DosCodePage cp, std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace codepage

}  // namespace orvella::data

/*
 * Settles which encoding the text of a .dbf is in and decodes bytes with it. read_cpg fetches the
 * raw contents of the .cpg beside the shapefile, and choose_encoding takes the encoding named
 * there or else looks up the language-driver byte of the .dbf header. The resulting ShpEncoding
 * then goes to one of the two decode functions, which differ in what they do when the bytes do not
 * fit it. Problems in the choice are added to the caller's warnings and never stop the read.
 */
#include "data/shp/encoding.hpp"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "base/read_file.hpp"
#include "base/text.hpp"

namespace orvella::data::shp {

namespace {

using codepage::DosCodePage;
using codepage::Encoding;

constexpr std::string_view kFallback = "; using the .dbf code page, or UTF-8 if unavailable";
// The bytes of a .cpg read; one more than a usable one may hold, so that an
// oversized file is told apart from one of exactly the usable length.
constexpr std::size_t kCpgReadCap = 1025;
// Longer contents count as naming no encoding, so choose_encoding warns and goes on to the
// language-driver byte.
constexpr std::size_t kCpgMaxBytes = 1024;

// The spellings of the extension tried in turn, for file systems that tell
// letter case apart.
constexpr std::string_view kCpgExtensions[] = {"cpg", "CPG", "Cpg", "cPg",
                                               "cpG", "CPg", "CpG", "cPG"};

// Language-driver bytes of the .dbf header and the code page each names.
struct DriverEntry {
    std::uint8_t byte;
    ShpEncoding encoding;
};
// The two helpers pick the decoder as well as the page: `dos` entries go through
// codepage::decode_dos, `web` entries through codepage::decode. Code page 866 is a `web` entry
// because the WHATWG standard includes it, unlike 437 or 850.
constexpr ShpEncoding dos(DosCodePage cp) {
    return ShpEncoding::of(cp);
}
constexpr ShpEncoding web(Encoding e) {
    return ShpEncoding::of(e);
}
// Each byte appears once, so the order does not matter. 0x00 is not listed because choose_encoding
// answers it before the lookup.
constexpr DriverEntry kLanguageDrivers[] = {
    {0x01, dos(DosCodePage::Cp437)},    {0x09, dos(DosCodePage::Cp437)},
    {0x0B, dos(DosCodePage::Cp437)},    {0x0D, dos(DosCodePage::Cp437)},
    {0x0F, dos(DosCodePage::Cp437)},    {0x11, dos(DosCodePage::Cp437)},
    {0x02, dos(DosCodePage::Cp850)},    {0x0A, dos(DosCodePage::Cp850)},
    {0x0E, dos(DosCodePage::Cp850)},    {0x10, dos(DosCodePage::Cp850)},
    {0x12, dos(DosCodePage::Cp850)},    {0x03, web(Encoding::Windows1252)},
    {0x57, web(Encoding::Windows1252)}, {0x08, dos(DosCodePage::Cp865)},
    {0x66, dos(DosCodePage::Cp865)},    {0x13, web(Encoding::ShiftJis)},
    {0x7B, web(Encoding::ShiftJis)},    {0x4D, web(Encoding::Gbk)},
    {0x7A, web(Encoding::Gbk)},         {0x64, dos(DosCodePage::Cp852)},
    {0x65, web(Encoding::Ibm866)},      {0x67, dos(DosCodePage::Cp861)},
    {0x78, web(Encoding::Big5)},        {0x79, web(Encoding::EucKr)},
    {0x7C, web(Encoding::Windows874)},  {0x7D, web(Encoding::Windows1255)},
    {0x7E, web(Encoding::Windows1256)}, {0xC8, web(Encoding::Windows1250)},
    {0xC9, web(Encoding::Windows1251)}, {0xCA, web(Encoding::Windows1254)},
    {0xCB, web(Encoding::Windows1253)}, {0xF0, web(Encoding::Utf8)},
};

// Code-page numbers a .cpg may hold and the code page each names; 1250 to
// 1258 go through the label table as "windows-" and the number.
struct NumberEntry {
    std::uint32_t number;
    ShpEncoding encoding;
};
// A number that is neither here nor in 1250 to 1258 names no usable encoding, even if it is a real
// code page.
constexpr NumberEntry kCodePageNumbers[] = {
    {437, dos(DosCodePage::Cp437)},   {850, dos(DosCodePage::Cp850)},
    {852, dos(DosCodePage::Cp852)},   {861, dos(DosCodePage::Cp861)},
    {865, dos(DosCodePage::Cp865)},   {866, web(Encoding::Ibm866)},
    {874, web(Encoding::Windows874)}, {932, web(Encoding::ShiftJis)},
    {936, web(Encoding::Gbk)},        {949, web(Encoding::EucKr)},
    {950, web(Encoding::Big5)},       {65001, web(Encoding::Utf8)},
};

// Prefixes before a code-page number, tried in this order.
constexpr std::string_view kNumberPrefixes[] = {"CP", "IBM", "OEM", "WINDOWS", "ANSI"};

// A label of the standard, other than the encodings a .dbf cannot hold
// (the replacement encoding, the two UTF-16 forms, the stateful ISO-2022-JP).
std::optional<ShpEncoding> usable_label(std::string_view label) {
    const auto e = codepage::encoding_for_label(label);
    if (!e || *e == Encoding::Replacement || *e == Encoding::Utf16Be || *e == Encoding::Utf16Le ||
        *e == Encoding::Iso2022Jp) {
        return std::nullopt;
    }
    return ShpEncoding::of(*e);
}

// ["+"] decimal digits, at most 65535.
std::optional<std::uint32_t> code_page_number(std::string_view s) {
    // Only one sign is dropped, so "+1252" reads as 1252 but "++1252" is not a number.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!base::text::all_ascii_digits(s)) return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : s) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so `n` is at most 65535 before the next step and cannot
        // overflow however long the text is.
        if (n > 65535) return std::nullopt;
    }
    return n;
}

// The encoding a .cpg text names, or none when it names no usable one.
std::optional<ShpEncoding> encoding_of_cpg(const std::vector<std::uint8_t>& bytes) {
    // Stays empty when the contents are too long or not valid UTF-8; both then end as "no encoding
    // named" at the empty check below.
    std::string_view raw;
    if (bytes.size() <= kCpgMaxBytes && base::text::is_valid_utf8(base::text::as_chars(bytes))) {
        raw = base::text::as_chars(bytes);
    }
    // Trimmed on both sides of the byte order mark, since blanks may stand before or after it.
    // Upper case lets the prefixes match in whatever case they were written.
    const std::string text =
        base::text::ascii_uppercase(base::text::trim(base::text::skip_boms(base::text::trim(raw))));
    if (text.empty()) return std::nullopt;

    const std::string_view t = text;
    // Must come before the code-page numbers, as the digits after 8859 are a part number: "8859-1"
    // and "88591" both become "iso-8859-1", and "885915" becomes "iso-8859-15".
    if (t.starts_with("8859")) {
        std::string_view rest = t.substr(4);
        if (rest.starts_with('-')) rest.remove_prefix(1);
        return usable_label("iso-8859-" + std::string(rest));
    }

    std::string_view number_text = t;
    for (const std::string_view prefix : kNumberPrefixes) {
        // No prefix is the start of another, so at most one can match and the loop stops there.
        if (!t.starts_with(prefix)) continue;
        std::string_view rest = t.substr(prefix.size());
        if (rest.starts_with('-')) rest.remove_prefix(1);
        // "CP1252", "WINDOWS-1252" and "ANSI 1252" all leave "1252" here.
        number_text = base::text::trim(rest);
        // A prefix with nothing after it is looked up as a label in its own right.
        if (number_text.empty()) return usable_label(t);
        break;
    }
    const auto number = code_page_number(number_text);
    // The whole text is looked up, prefix included, because a label may begin like one:
    // "ANSI_X3.4-1968" is a WHATWG label although "ANSI" was split off above. "UTF-8" also arrives
    // here.
    if (!number) return usable_label(t);
    if (*number >= 1250 && *number <= 1258)
        return usable_label("windows-" + std::to_string(*number));
    for (const auto& [n, encoding] : kCodePageNumbers) {
        if (n == *number) return encoding;
    }
    return std::nullopt;
}

}  // namespace

std::string ShpEncoding::name() const {
    switch (kind) {
        case Kind::None:
            return "none";
        case Kind::Whatwg:
            return std::string(codepage::encoding_name(whatwg));
        case Kind::Dos:
            // The digits come from the enumerator's numeric value, so they follow the numbering of
            // DosCodePage, not the spelling of its names.
            return "CP" + std::to_string(static_cast<unsigned>(dos));
    }
    return "none";
}

// An absent file and an unreadable one both give none, but only the unreadable one adds a warning.
// An empty file gives an empty vector, which choose_encoding treats as a .cpg that names nothing.
std::optional<std::vector<std::uint8_t>> read_cpg(const std::filesystem::path& shp,
                                                  std::vector<std::string>& warnings) {
    auto warn = [&](const std::string& error) {
        warnings.push_back("Shapefile: could not read .cpg (" + error + ")" +
                           std::string(kFallback));
        return std::nullopt;
    };
    for (const std::string_view ext : kCpgExtensions) {
        std::filesystem::path candidate = shp;
        candidate.replace_extension(ext);
        auto handle = base::ReadHandle::open(candidate);
        if (!handle) {
            // Only a missing file leads on to the next spelling. Any other failure means this
            // spelling exists but cannot be opened, so the search ends with a warning.
            if (handle.error().code == std::errc::no_such_file_or_directory) continue;
            return warn(handle.error().message);
        }
        auto bytes = handle->read_up_to(kCpgReadCap, kCpgReadCap);
        if (!bytes) return warn(bytes.error().message);
        // The first spelling that opens settles the matter, even if its contents turn out to be
        // unusable.
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }
    return std::nullopt;
}

ShpEncoding choose_encoding(const std::optional<std::vector<std::uint8_t>>& cpg,
                            std::uint8_t language_driver, std::vector<std::string>& warnings) {
    if (cpg) {
        // A usable .cpg wins over the language-driver byte, which is then not looked at, so an
        // unknown byte causes no warning.
        if (auto named = encoding_of_cpg(*cpg)) return *named;
        warnings.push_back("Shapefile: unsupported or empty .cpg" + std::string(kFallback));
    }
    // Zero means the header states no code page, so it gives none without a warning, unlike an
    // unknown byte.
    if (language_driver == 0x00) return ShpEncoding::none();
    for (const auto& [byte, encoding] : kLanguageDrivers) {
        if (byte == language_driver) return encoding;
    }
    // Two digits and the terminating NUL; a byte never needs more, so 0x26 prints as "26".
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(language_driver));
    warnings.push_back("Shapefile: unsupported .dbf code page 0x" + std::string(hex));
    return ShpEncoding::none();
}

std::string decode_text(const ShpEncoding& encoding, std::span<const std::uint8_t> bytes) {
    std::string out;
    switch (encoding.kind) {
        case ShpEncoding::Kind::None:
            // Without a known encoding the bytes are read as UTF-8, and malformed ones do not make
            // the decoding fail.
            out = base::text::decode_lossy(base::text::as_chars(bytes));
            break;
        case ShpEncoding::Kind::Whatwg:
            // The decoder's success flag is not used here: the text it wrote is returned even when
            // some bytes did not fit. decode_text_or_utf8 is the variant that acts on the flag.
            codepage::decode(encoding.whatwg, bytes, out);
            break;
        case ShpEncoding::Kind::Dos:
            codepage::decode_dos(encoding.dos, bytes, out);
            break;
    }
    return out;
}

std::string decode_text_or_utf8(const ShpEncoding& encoding, std::span<const std::uint8_t> bytes) {
    // Only the WHATWG decoder reports failure; the other kinds have nothing to fall back from.
    if (encoding.kind != ShpEncoding::Kind::Whatwg) return decode_text(encoding, bytes);
    std::string out;
    if (codepage::decode(encoding.whatwg, bytes, out)) return out;
    // Starts again from the original bytes and drops what the failed decoding left in `out`, so
    // one text never mixes two encodings. A UTF-8 name in a table marked with another code page
    // can be read this way, provided its bytes are malformed in that code page.
    return base::text::decode_lossy(base::text::as_chars(bytes));
}

}  // namespace orvella::data::shp

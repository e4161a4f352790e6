#pragma once
// The code page of a shapefile's attribute text (.dbf column names, Character
// and Memo cells): named by a .cpg side file or by the .dbf header's
// language-driver byte, tried in that order, UTF-8 when neither serves.
// Every fallback is reported as a warning; nothing here fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/codepage.hpp"

namespace orvella::data::shp {

// The chosen text encoding: a WHATWG encoding, one of the DOS code pages, or
// none (no code page known; text is read as UTF-8).
struct ShpEncoding {
    enum class Kind : std::uint8_t { None, Whatwg, Dos };
    Kind kind = Kind::None;
    codepage::Encoding whatwg = codepage::Encoding::Utf8;      // when kind is Whatwg
    codepage::DosCodePage dos = codepage::DosCodePage::Cp437;  // when kind is Dos

    static constexpr ShpEncoding none() { return {}; }
    static constexpr ShpEncoding of(codepage::Encoding e) {
        return {Kind::Whatwg, e, codepage::DosCodePage::Cp437};
    }
    static constexpr ShpEncoding of(codepage::DosCodePage cp) {
        return {Kind::Dos, codepage::Encoding::Utf8, cp};
    }

    // "none", the WHATWG name ("windows-1252") or "CP437".
    std::string name() const;

    bool operator==(const ShpEncoding& o) const {
        if (kind != o.kind) return false;
        if (kind == Kind::Whatwg) return whatwg == o.whatwg;
        if (kind == Kind::Dos) return dos == o.dos;
        return true;
    }
};

// The .cpg beside a shapefile: the path with its extension replaced by "cpg"
// in each letter-case form in turn ("cpg", "CPG", "Cpg", "cPg", "cpG", "CPg",
// "CpG", "cPG"); the first that opens is read, at most 1,025 bytes. None when
// no variant exists; none with a warning when one exists but cannot be read.
std::optional<std::vector<std::uint8_t>> read_cpg(const std::filesystem::path& shp,
                                                  std::vector<std::string>& warnings);

// The encoding named by the .cpg bytes when they name a usable one, else by
// the .dbf header's language-driver byte (offset 29), else none.
ShpEncoding choose_encoding(const std::optional<std::vector<std::uint8_t>>& cpg,
                            std::uint8_t language_driver, std::vector<std::string>& warnings);

// The text of `bytes` in the encoding; malformed sequences become U+FFFD.
// None and UTF-8 decode as UTF-8.
std::string decode_text(const ShpEncoding& encoding, std::span<const std::uint8_t> bytes);

// The text of `bytes` in the encoding; when the encoding finds a malformed
// sequence the bytes are read as UTF-8 instead (malformed sequences of that
// replaced by U+FFFD).
std::string decode_text_or_utf8(const ShpEncoding& encoding, std::span<const std::uint8_t> bytes);

}  // namespace orvella::data::shp

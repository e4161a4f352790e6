// The group-code stream of an ASCII drawing: the decoded text cut into lines,
// the lines paired into (code, value) and the pairs grouped into records, one
// per group-code-0 pair. Reading streams over the text; pairs point into it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/dxf/drawing.hpp"

namespace orvella::data::dxf {

namespace {

// Each byte as the character of the same number.
std::string latin1_to_utf8(std::string_view bytes) {
    std::size_t high = 0;
    for (char c : bytes) high += static_cast<unsigned char>(c) >> 7;
    std::string out;
    out.resize(bytes.size() + high);
    char* w = out.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            *w++ = c;
        } else {
            *w++ = static_cast<char>(0xC0 | (b >> 6));
            *w++ = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// A trimmed code line as a group code: an optional sign and decimal digits
// within the signed 32-bit range.
std::optional<std::int32_t> group_code(std::string_view trimmed) {
    // Nearly every code line is a few plain digits.
    if (trimmed.size() <= 9 && base::text::all_ascii_digits(trimmed)) {
        std::int32_t v = 0;
        for (char c : trimmed) v = v * 10 + (c - '0');
        return v;
    }
    const auto v = base::parse_i64(trimmed, true);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*v);
}

}  // namespace

DecodedText::DecodedText(std::span<const std::uint8_t> bytes) {
    const std::string_view raw = base::text::as_chars(bytes);
    if (base::text::is_valid_utf8(raw)) {
        text_ = raw;
    } else {
        owned_ = latin1_to_utf8(raw);
        text_ = owned_;
    }
    text_ = base::text::skip_boms(text_);
}

bool RecordReader::next_line(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const char* start = text_.data() + pos_;
    const std::size_t rest = text_.size() - pos_;
    const void* nl = std::memchr(start, '\n', rest);
    std::size_t len = 0;
    if (nl) {
        len = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        pos_ += len + 1;
        line = std::string_view(start, len);
        if (line.ends_with('\r')) line.remove_suffix(1);
    } else {
        pos_ = text_.size();
        line = std::string_view(start, rest);
    }
    ++line_number_;
    return true;
}

bool RecordReader::next(DxfRecord& record) {
    record.pairs.clear();
    record.kind = {};
    // One pair of the stream; false at its end (which it marks done).
    auto next_pair = [this](DxfPair& pair) {
        if (done_) return false;
        std::string_view code_line;
        std::string_view code_text;
        do {
            if (!next_line(code_line)) {
                done_ = true;
                return false;
            }
            code_text = base::text::trim(code_line);
        } while (code_text.empty());
        const std::uint64_t code_line_number = line_number_;
        std::string_view value;
        if (!next_line(value)) {
            done_ = true;
            return false;
        }
        while (value.ends_with('\r')) value.remove_suffix(1);
        const auto code = group_code(code_text);
        if (!code) {
            std::string w = "line ";
            w += std::to_string(code_line_number);
            w += ": '";
            w += base::text::quoted_prefix(code_text);
            w += "' isn't a DXF group code: the drawing is read up to it";
            warning_ = std::move(w);
            done_ = true;
            return false;
        }
        pair.code = *code;
        pair.value = value;
        return true;
    };
    // Starts the next record at a group-code-0 pair; false at the end of
    // the stream, which an EOF record also marks.
    auto start_record = [this](std::string_view value) {
        const std::string_view kind = base::text::trim(value);
        if (kind == "EOF") {
            done_ = true;
            return false;
        }
        pending_kind_ = kind;
        return true;
    };

    DxfPair pair;
    // Pairs before the first group-code-0 pair belong to no record.
    while (!pending_kind_) {
        if (!next_pair(pair)) return false;
        if (pair.code == 0 && !start_record(pair.value)) return false;
    }
    record.kind = *pending_kind_;
    pending_kind_.reset();
    while (next_pair(pair)) {
        if (pair.code == 0) {
            start_record(pair.value);
            break;
        }
        record.pairs.push_back(pair);
    }
    return true;
}

RecordStream read_records(std::string_view text) {
    RecordStream stream;
    RecordReader reader(text);
    DxfRecord record;
    while (reader.next(record)) stream.records.push_back(std::move(record));
    stream.warning = reader.warning();
    return stream;
}

std::optional<double> parse_number(std::string_view value) {
    const auto v = base::parse_f64(base::text::trim(value));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

}  // namespace orvella::data::dxf

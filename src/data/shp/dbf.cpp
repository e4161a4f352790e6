/*
 * Turns the header and field descriptors of a .dbf into a DbfLayout, and the bytes of a row into
 * Values. The header and name parsers are templates over a fetch function, so the same code serves
 * a path, through with_file, and bytes in memory, through memory_fetch. The layout comes first:
 * its field count says how many descriptors the name readers may decode, and its fields say where
 * row_values finds each cell. A bad header ends the read with an error, whereas a number or flag
 * that cannot be read becomes Null and the row goes on.
 */
#include "data/shp/dbf.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/numparse.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/read/forward_file.hpp"
#include "data/shp/dbf_internal.hpp"

namespace orvella::data::dbf {

namespace {

constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kDescriptorBytes = 32;
constexpr std::size_t kNameBytes = 11;
constexpr std::size_t kReadBuffer = 8192;
// Stands where the first byte of a further descriptor would be and so ends the list.
constexpr std::uint8_t kHeaderEnd = 0x0D;

DataError shapefile_error(std::string_view what) {
    return DataError::message("Shapefile: " + std::string(what));
}

// Reads bytes at an offset: fills `dest` exactly, or answers why not
// (io::ForwardFileError::cut_short when the input ends first).
template <class Fetch>
concept ByteFetch = requires(Fetch f, std::uint64_t at, std::span<std::uint8_t> dest) {
    { f(at, dest) } -> std::same_as<std::error_code>;
};

// Tells input that stops too soon, which layout_from words as a fault of the .dbf, from a failed
// read, which is passed on as an input/output error.
bool ends_early(std::error_code ec) {
    return ec == io::ForwardFileError::cut_short;
}

FieldType kind_of(char letter, std::uint64_t width, std::uint8_t decimals) {
    switch (letter) {
        case 'I':
            return FieldType::Integer;
        case 'L':
            return FieldType::Boolean;
        case 'N':
            // Any 18-digit number fits a signed 64-bit integer, whose limit is about 9.22e18, so
            // width 18 without decimals is Integer. Width 19, or width 10 with 2 decimals, is
            // Double.
            return width <= 18 && decimals == 0 ? FieldType::Integer : FieldType::Double;
        case 'F':
        case 'O':
        case 'Y':
            return FieldType::Double;
        default:
            return FieldType::Text;
    }
}

template <ByteFetch Fetch>
base::Outcome<DbfLayout, DataError> layout_from(Fetch&& fetch) {
    std::array<std::uint8_t, kHeaderBytes> header{};
    if (const auto ec = fetch(0, header); ec) {
        if (ends_early(ec)) return shapefile_error("the .dbf header is cut short");
        return DataError::io(ec);
    }
    DbfLayout layout;
    layout.record_count = base::load_le<std::uint32_t>(header.data() + 4);
    layout.header_length = base::load_le<std::uint16_t>(header.data() + 8);
    layout.record_length = base::load_le<std::uint16_t>(header.data() + 10);
    layout.language_driver = header[29];
    // The header must hold its 32 fixed bytes and at least one more. A zero record length has to
    // stop here because rows_held divides by it.
    if (layout.header_length < kHeaderBytes + 1 || layout.record_length == 0) {
        return shapefile_error("the .dbf header is damaged");
    }
    // The number of descriptors the stated header length has room for, which bounds the loop even
    // if no end mark turns up. A length of 97 gives (97 - 32) / 32 = 2, with one byte left for the
    // end mark.
    const std::size_t most = (layout.header_length - kHeaderBytes) / kDescriptorBytes;
    std::uint64_t offset = 0;
    std::uint64_t at = kHeaderBytes;
    for (std::size_t i = 0; i < most; ++i, at += kDescriptorBytes) {
        std::array<std::uint8_t, kDescriptorBytes> d{};
        // Only one byte is fetched at first: the end mark is a single byte and may be the last of
        // the input, so asking for all 32 would report a complete header as cut short. Input that
        // stops right between two descriptors ends the list too.
        if (const auto ec = fetch(at, std::span(d).first(1)); ec) {
            if (ends_early(ec)) break;
            return DataError::io(ec);
        }
        if (d[0] == kHeaderEnd) break;
        // Once a descriptor has begun, its other 31 bytes must be there.
        if (const auto ec = fetch(at + 1, std::span(d).subspan(1)); ec) {
            if (ends_early(ec)) return shapefile_error("the .dbf header is cut short");
            return DataError::io(ec);
        }
        DbfField f;
        f.letter = base::text::ascii_upper(static_cast<char>(d[11]));
        f.width = d[16];
        f.decimals = d[17];
        f.kind = kind_of(f.letter, f.width, f.decimals);
        // Offsets are summed from the widths of the fields before: widths 10 and 5 place the
        // fields at 0 and 10.
        f.offset = offset;
        offset += f.width;
        layout.fields.push_back(f);
    }
    // The 1 is the deletion-flag byte, so widths 10 and 5 need a record length of 16 or more. A
    // longer record passes, its spare bytes belonging to no field. DbfTable cuts its cells out of
    // a row relying on this check.
    if (1 + offset > layout.record_length)
        return shapefile_error("the .dbf's fields are wider than its rows");
    return layout;
}

// Does not look for the end mark, so `count` must not exceed the number of fields layout_from
// found; a larger one would decode the bytes after the descriptors as names.
template <ByteFetch Fetch>
base::Outcome<std::vector<std::string>, DataError> names_from(Fetch&& fetch, std::size_t count,
                                                              const shp::ShpEncoding& encoding) {
    std::vector<std::string> names;
    std::uint64_t at = kHeaderBytes;
    for (std::size_t i = 0; i < count; ++i, at += kDescriptorBytes) {
        std::array<std::uint8_t, kDescriptorBytes> d{};
        if (const auto ec = fetch(at, d); ec) return DataError::io(ec);
        const auto name = std::span<const std::uint8_t>(d).first(kNameBytes);
        // A short name ends at its first NUL and whatever follows is dropped. A name that fills
        // all 11 bytes has no NUL, and the search then gives the end.
        const auto nul = std::find(name.begin(), name.end(), std::uint8_t{0});
        const std::string text =
            shp::decode_text_or_utf8(encoding, name.first(std::size_t(nul - name.begin())));
        names.emplace_back(base::text::trim(text));
    }
    return names;
}

// Fetching from a whole file in memory.
auto memory_fetch(std::span<const std::uint8_t> bytes) {
    // Captures the span, not the bytes, which must outlive the fetcher.
    return [bytes](std::uint64_t at, std::span<std::uint8_t> dest) -> std::error_code {
        // The offset is compared first so that the subtraction cannot wrap below zero.
        if (at > bytes.size() || dest.size() > bytes.size() - at)
            return io::ForwardFileError::cut_short;
        std::memcpy(dest.data(), bytes.data() + at, dest.size());
        return {};
    };
}

// Fetching through a buffered forward reader over an open file.
template <class Use>
auto with_file(const std::filesystem::path& path, Use&& use) -> decltype(use(memory_fetch({}))) {
    auto handle = base::ReadHandle::open(path);
    if (!handle) return DataError::io(handle.error());
    // The handle keeps ownership of the descriptor and closes it when this function returns, after
    // the reader is gone.
    io::ForwardFile file(handle->fd(), kReadBuffer, /*owns=*/false);
    // The fetcher refers to the local `file`, so `use` must be done with it when it returns. Both
    // parsers ask for rising offsets only, which suits a forward reader.
    return use(
        [&file](std::uint64_t at, std::span<std::uint8_t> dest) { return file.seek_to(at, dest); });
}

// Blanks (0x20 only) removed at both ends.
std::span<const std::uint8_t> trim_blanks(std::span<const std::uint8_t> s) {
    while (!s.empty() && s.front() == ' ') s = s.subspan(1);
    while (!s.empty() && s.back() == ' ') s = s.first(s.size() - 1);
    return s;
}

// A number cell: sign, digits, decimal point and exponent, nothing else.
std::optional<double> cell_number(std::string_view text) {
    base::NumberOptions opt;
    opt.allow_inf_nan = false;
    const auto v = base::parse_f64(text, opt);
    // The finite check keeps a number too large for a double from coming out as infinity.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// An Integer column can still yield a real: 12.0 gives the integer 12, but 12.5 gives the real
// 12.5 rather than being rounded or lost. Text that is no number gives Null.
Value number_value(std::string_view t, FieldType kind) {
    if (empty_or_stars(t)) return Value::null();
    if (kind == FieldType::Integer) {
        if (const auto i = base::parse_i64(t, /*allow_plus=*/true)) return Value::integer(*i);
    }
    const auto v = cell_number(t);
    if (!v) return Value::null();
    // Below 9e15, which is under 2^53, a double holds whole numbers exactly, so the cast loses
    // nothing. Larger whole numbers that only parsed as a double stay real.
    if (kind == FieldType::Integer && std::trunc(*v) == *v && std::fabs(*v) < 9e15) {
        return Value::integer(static_cast<std::int64_t>(*v));
    }
    return Value::real(*v);
}

}  // namespace

std::uint64_t rows_held(const DbfLayout& layout, std::uint64_t dbf_bytes) {
    // The layout's record length must not be zero, as layout_from ensures. With a header of 97
    // bytes, rows of 16 and a file of 137, the 40 bytes left hold 2 whole rows, even if the header
    // counts 5.
    const std::uint64_t room = dbf_bytes > layout.header_length
                                   ? (dbf_bytes - layout.header_length) / layout.record_length
                                   : 0;
    return std::min<std::uint64_t>(layout.record_count, room);
}

base::Outcome<DbfLayout, DataError> read_layout(const std::filesystem::path& dbf) {
    return with_file(dbf, [](auto fetch) { return layout_from(fetch); });
}

base::Outcome<DbfLayout, DataError> layout_from_bytes(std::span<const std::uint8_t> bytes) {
    return layout_from(memory_fetch(bytes));
}

base::Outcome<std::vector<std::string>, DataError> read_field_names(
    const std::filesystem::path& dbf, std::size_t count, const shp::ShpEncoding& encoding) {
    return with_file(dbf, [&](auto fetch) { return names_from(fetch, count, encoding); });
}

base::Outcome<std::vector<std::string>, DataError> field_names_from_bytes(
    std::span<const std::uint8_t> bytes, std::size_t count, const shp::ShpEncoding& encoding) {
    return names_from(memory_fetch(bytes), count, encoding);
}

Value parse_value(const DbfField& field, std::span<const std::uint8_t> cell,
                  const shp::ShpEncoding& encoding) {
    // The binary cells are read whole: their zero bytes are part of the
    // number (the integer 1 is 01 00 00 00), not the end of a text.
    switch (field.letter) {
        case 'I':
            if (cell.size() < 4) return Value::null();
            return Value::integer(base::load_le<std::int32_t>(cell.data()));
        case 'O': {
            if (cell.size() < 8) return Value::null();
            const double v = base::load_le<double>(cell.data());
            return std::isfinite(v) ? Value::real(v) : Value::null();
        }
        case 'Y': {
            const auto v = currency_value(cell);
            return v ? Value::real(*v) : Value::null();
        }
        // These letters have no value in this reader, and leaving here keeps their bytes from
        // being decoded as text below.
        case 'B':
        case 'G':
        case 'M':
        case 'P':
        case 'T':
        case '@':
            return Value::null();
        default:
            break;
    }
    // The rest are stored as text, which ends at the first NUL; blanks are removed only after that
    // cut, so those before the NUL go too.
    const auto nul = std::find(cell.begin(), cell.end(), std::uint8_t{0});
    const auto trimmed = trim_blanks(cell.first(std::size_t(nul - cell.begin())));
    const std::string_view t = base::text::as_chars(trimmed);
    switch (field.letter) {
        case 'D':
            return shp::dbf_value(shp::DbfDateValue{date_digits(t)});
        case 'F':
        case 'N':
            return number_value(
                t, field.kind == FieldType::Integer ? FieldType::Integer : FieldType::Double);
        case 'L': {
            const auto flag = logical_flag(t);
            return flag ? Value::boolean(*flag) : Value::null();
        }
        default:
            break;
    }
    std::string text = shp::decode_text_or_utf8(encoding, trimmed);
    // A text cell of blanks alone is therefore Null, not an empty string.
    if (text.empty()) return Value::null();
    return Value::text(std::move(text));
}

std::vector<Value> row_values(std::span<const std::uint8_t> row, std::span<const DbfField> fields,
                              const shp::ShpEncoding& encoding) {
    std::vector<Value> out;
    out.reserve(fields.size());
    for (const DbfField& f : fields) {
        // Stays empty if the check below fails. With a row of 16 bytes, offset 10 and width 5 fit
        // exactly (5 <= 16 - 1 - 10), while width 6 does not. The first comparison also rules out
        // an empty row, for which the subtraction would wrap.
        std::span<const std::uint8_t> cell;
        // 1 + offset + width, checked without overflow.
        if (f.offset < row.size() && f.width <= row.size() - 1 - f.offset)
            cell = row.subspan(1 + f.offset, f.width);
        out.push_back(parse_value(f, cell, encoding));
    }
    return out;
}

}  // namespace orvella::data::dbf

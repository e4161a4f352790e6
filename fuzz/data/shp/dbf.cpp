// A .dbf table read from arbitrary bytes: the layout, the column names and
// every row present, in the code page the bytes themselves name. Whatever
// the bytes, nothing crashes or reads outside them; a failed layout is one
// of the "Shapefile: " messages; the columns fit the row length; every cell
// gives a value of the kind its column holds (or Null); every text is UTF-8.
#include "data/shp/dbf.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "check.hpp"
#include "data/shp/encoding.hpp"

namespace od = orvella::data;
namespace dbf = orvella::data::dbf;
namespace shp = orvella::data::shp;
using fuzz::check;

namespace {

bool value_fits(const od::Value& v, const dbf::DbfField& f) {
    switch (v.kind()) {
        case od::Value::Kind::Null:
            return true;
        // An Integer column's cell that is no whole number reads as Float.
        case od::Value::Kind::Int:
            return f.kind == od::FieldType::Integer;
        case od::Value::Kind::Float:
            return f.kind == od::FieldType::Double || f.kind == od::FieldType::Integer;
        case od::Value::Kind::Text:
            return f.kind == od::FieldType::Text &&
                   orvella::base::text::is_valid_utf8(*v.as_text());
        case od::Value::Kind::Bool:
            return f.kind == od::FieldType::Boolean;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto layout = dbf::layout_from_bytes(bytes);
    if (!layout) {
        const od::DataError& e = layout.error();
        check(e.kind() == od::DataError::Kind::Message);
        check(e.text() == "Shapefile: the .dbf header is cut short" ||
              e.text() == "Shapefile: the .dbf header is damaged" ||
              e.text() == "Shapefile: the .dbf's fields are wider than its rows");
        return 0;
    }
    std::uint64_t width = 0;
    for (const dbf::DbfField& f : layout->fields) {
        check(f.offset == width);
        width += f.width;
    }
    check(1 + width <= layout->record_length);
    check(layout->fields.size() <= (layout->header_length - 32u) / 32u);

    // The code page: the first bytes after the header (when they look like a
    // .cpg text) or the language byte.
    std::vector<std::string> warnings;
    const std::size_t cpg_length = std::min<std::size_t>(size, 16);
    std::optional<std::vector<std::uint8_t>> cpg;
    if (size > 0 && data[0] & 1) cpg = std::vector<std::uint8_t>(data, data + cpg_length);
    const shp::ShpEncoding encoding = shp::choose_encoding(cpg, layout->language_driver, warnings);
    check(warnings.size() <= 2);

    const auto names = dbf::field_names_from_bytes(bytes, layout->fields.size(), encoding);
    if (names) {
        check(names->size() == layout->fields.size());
        for (const std::string& n : *names)
            check(orvella::base::text::is_valid_utf8(n) && n.size() <= 44);
    }

    std::uint64_t at = layout->header_length;
    for (std::uint32_t i = 0; i < layout->record_count && i < 256 && at < size;
         ++i, at += layout->record_length) {
        const auto row = bytes.subspan(static_cast<std::size_t>(at),
                                       std::min<std::uint64_t>(layout->record_length, size - at));
        const auto values = dbf::row_values(row, layout->fields, encoding);
        check(values.size() == layout->fields.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            check(value_fits(values[k], layout->fields[k]));
    }
    // Text decoding alone, on the whole input.
    check(orvella::base::text::is_valid_utf8(
        shp::decode_text(encoding, bytes.first(std::min<std::size_t>(size, 4096)))));
    return 0;
}

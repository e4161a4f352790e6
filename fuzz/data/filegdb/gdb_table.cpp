// File geodatabase table and row index bytes, decoded every way: the input is
// split in two at a point its first four bytes name, the first part read as
// the .gdbtable and the second as the .gdbtablx. Whatever the bytes, nothing
// crashes or reads outside them; rows come in row-number order with offsets
// inside the table; every row gives one value per field and its shape slice
// lies inside the table; every shape decodes or is counted undecodable, and
// the whole table read agrees with the rows seen.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/text.hpp"
#include "check.hpp"
#include "data/filegdb/filegdb.hpp"
#include "data/filegdb/shape.hpp"
#include "data/filegdb/table.hpp"

namespace od = orvella::data;
namespace fg = orvella::data::filegdb;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    std::uint32_t cut = 0;
    std::memcpy(&cut, data, 4);
    const std::span<const std::uint8_t> rest(data + 4, size - 4);
    const std::size_t at = rest.empty() ? 0 : cut % (rest.size() + 1);
    const auto table = rest.first(at);
    const auto index = rest.subspan(at);

    auto header = fg::read_table_header(table);
    auto rows = fg::read_row_index(index);
    if (rows) {
        std::uint64_t last = 0;
        for (const fg::RowEntry& e : *rows) {
            check(e.row > last && e.offset != 0);
            last = e.row;
        }
    }
    if (header) {
        check(header->fields.size() <= 4096);
        for (const auto& f : header->fields) check(orvella::base::text::is_valid_utf8(f.name));
        std::uint64_t budget = fg::kFootprintBudget;
        std::uint64_t seen = 0;
        if (rows) {
            fg::Row row;
            for (const fg::RowEntry& e : *rows) {
                if (!fg::read_row_into(*header, table, e.offset, row)) continue;
                ++seen;
                check(row.values.size() == header->fields.size());
                for (const od::Value& v : row.values)
                    if (const std::string* t = v.as_text())
                        check(orvella::base::text::is_valid_utf8(*t));
                if (row.shape && header->geometry) {
                    check(row.shape->pos <= table.size() &&
                          row.shape->len <= table.size() - row.shape->pos);
                    const auto shape = fg::read_shape(table.subspan(row.shape->pos, row.shape->len),
                                                      *header->geometry, budget);
                    check(!(shape.undecodable && shape.geometry));
                    check(budget <= fg::kFootprintBudget);
                }
            }
        }
        auto read = fg::read_table("t", table, index, std::nullopt);
        if (read && *read && rows) {
            // Every index entry is a feature or counted: rows that fail, and
            // entries whose row bytes another entry already took.
            check((*read)->dataset.feature_count() <= seen);
            check((*read)->dataset.feature_count() + (*read)->skipped >= rows->size());
            for (const auto& f : (*read)->dataset.features())
                check(f.attrs.size() == (*read)->dataset.fields.size());
        }
    }
    return 0;
}

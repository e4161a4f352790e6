// Hostile database files: opening, listing the tables and walking every row of
// every table must end with rows or an error text, never crash, hang or copy
// more than the file holds.
#include "data/sqlite/sqlite_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace sq = orvella::data::sqlite;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto reader = sq::SqliteFileReader::open(bytes);
    if (!reader) return 0;
    if (reader->page_count() != size / reader->page_size()) std::abort();
    auto tables = reader->tables();
    if (!tables) return 0;
    for (const auto& table : *tables) {
        if (table.schema.columns.empty() || table.root_page == 0) std::abort();
        std::uint64_t copied = 0;
        auto walked = reader->for_each_row(table, [&](std::vector<sq::RecordValue>& row) {
            if (row.size() != table.schema.columns.size()) std::abort();
            for (const auto& v : row) {
                if (const auto* b = v.blob()) copied += b->size();
                if (const auto* t = v.text())
                    copied += t->size() / 3;  // U+FFFD takes 3 bytes for 1
            }
            return false;
        });
        (void)walked;
        if (copied > size) std::abort();
    }
    return 0;
}

// Whole Parquet files from arbitrary bytes: opened in memory, every column of
// every row group read whole, through a mask and under a row limit. Nothing
// crashes, hangs or allocates beyond the caps; a read gives consistent
// levels and values, and a masked read never returns more slots than the
// whole read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "data/parquet/reader.hpp"

namespace pq = orvella::data::parquet;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Only slots at the highest definition level carry a value; a null or an empty list shows up as a
// lower level alone.
void check_values(const pq::ColumnValues& v) {
    if (v.max_definition_level > 0) {
        std::size_t defined = 0;
        for (auto d : v.definition_levels) {
            check(d >= 0 && d <= v.max_definition_level);
            // The comparison adds 0 or 1: with a maximum of 2, levels 2, 0, 1, 2 count two defined
            // slots, so exactly two values must be stored.
            defined += d == v.max_definition_level;
        }
        check(defined == v.value_count());
    }
    if (v.max_repetition_level > 0) {
        check(v.max_definition_level == 0 ||
              v.repetition_levels.size() == v.definition_levels.size());
        // Repetition level 0 starts a new row, so the first slot can't continue an earlier one.
        if (!v.repetition_levels.empty()) check(v.repetition_levels[0] == 0);
    }
    // Equal neighbours pass the sort check, since an empty value ends where the one before it did;
    // the last end must account for every byte.
    if (!v.ends.empty()) {
        check(std::is_sorted(v.ends.begin(), v.ends.end()));
        check(v.ends.back() == v.bytes.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    auto opened = pq::ParquetFile::open(pq::memory_source(bytes));
    auto* file = std::get_if<std::shared_ptr<const pq::ParquetFile>>(&opened);
    if (file == nullptr) return 0;
    const auto& f = **file;
    // Both caps bound the work per input, as each pair of row group and leaf costs three reads.
    const std::size_t groups = std::min<std::size_t>(f.metadata().row_groups.size(), 16);
    const std::size_t leaves = std::min<std::size_t>(f.leaves().size(), 32);
    for (std::size_t rg = 0; rg < groups; ++rg) {
        const auto rows = f.metadata().row_groups[rg].num_rows;
        // The row count comes from the input, so it is clamped before the cast: -1 would otherwise
        // become an enormous size.
        std::vector<std::uint8_t> mask(
            static_cast<std::size_t>(std::clamp<std::int64_t>(rows, 0, 4096)));
        // Picks rows 1, 4, 7 and so on, so a one-row mask selects nothing.
        for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 3) == 1;
        for (std::size_t leaf = 0; leaf < leaves; ++leaf) {
            (void)f.chunk_range(rg, leaf);
            auto all = f.read_column(rg, leaf, {}, 1u << 16);
            auto* whole = std::get_if<pq::ColumnValues>(&all);
            if (whole != nullptr) {
                check_values(*whole);
                // The limit counts rows, and a repeated column may hold many slots per row.
                check(whole->max_repetition_level > 0 || whole->slot_count() <= (1u << 16));
            }
            auto some = f.read_column(rg, leaf, mask, 1u << 16);
            if (auto* part = std::get_if<pq::ColumnValues>(&some)) {
                check_values(*part);
                if (whole != nullptr) check(part->slot_count() <= whole->slot_count());
            }
            auto first = f.read_column(rg, leaf, {}, 5);
            if (auto* v = std::get_if<pq::ColumnValues>(&first)) {
                check_values(*v);
                check(v->max_repetition_level > 0 || v->slot_count() <= 5);
            }
        }
    }
    return 0;
}

// Arbitrary .shp bytes indexed in a private cache folder and selected by box:
// whatever the record headers claim, opening succeeds, the index counts only
// records that lie inside the file, every offered record lies inside the file
// in increasing id order, a limit is kept, and a traversal offers exactly the
// records whose box meets the query (checked against a plain header walk).
//
// Input: 16 bytes of query box (four little-endian floats: min x, min y,
// max x, max y), 4 bytes of limit, then the .shp itself (at least 100 bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"
#include "data/shp/index.hpp"
#include "data/shp/index_internal.hpp"
#include "data/shp/work_dir_internal.hpp"

namespace shp = orvella::data::shp;
using fuzz::check;

namespace {

struct Collect : shp::RecordSink {
    std::uint64_t length = 0;
    std::uint64_t limit = 0;
    std::vector<std::uint32_t> ids;
    std::optional<orvella::data::DataError> push(std::uint32_t id, std::uint32_t offset,
                                                 std::uint32_t len) override {
        check(ids.empty() || id > ids.back());
        check(offset >= 108 && std::uint64_t{offset} + len <= length && len >= 4);
        ids.push_back(id);
        check(ids.size() <= limit);
        return std::nullopt;
    }
};

void check_selection(const shp::ShpSpatialIndex& index, const std::optional<shp::RecordBox>& box,
                     std::uint64_t limit, std::uint64_t length,
                     const std::vector<std::uint32_t>& expect) {
    Collect some;
    some.length = length;
    some.limit = limit;
    auto sel = index.select(box, limit, some);
    check(sel.has_value());
    check(sel->total == expect.size());
    check(sel->complete == (limit >= expect.size() && limit > 0));
    for (std::uint32_t id : some.ids) check(id < index.count());

    Collect all;
    all.length = length;
    all.limit = shp::kTraversalLimit;
    auto every = index.for_each_match(box, all);
    check(every.has_value() && every->complete && every->total == expect.size());
    check(all.ids == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 20 + 100 || size > (1u << 20)) return 0;
    float v[4];
    std::memcpy(v, data, 16);
    std::uint32_t limit = 0;
    std::memcpy(&limit, data + 16, 4);
    limit %= 5000;
    const shp::RecordBox box{v[0], v[1], v[2], v[3]};

    std::filesystem::path file = fuzz::shp_work::fresh_stem("in");
    file += ".shp";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 20),
                  static_cast<std::streamsize>(size - 20));
    }
    const std::uint64_t length = size - 20;

    std::vector<std::string> notes;
    {
        auto index = shp::ShpSpatialIndex::open(file, length, notes);
        check(index.has_value());
        check(index->count() <= (length - 100) / 12);
        check(index->covered() <= index->count());
        check(notes.size() <= 1);

        // The records a box meets, from a plain walk over the headers; the
        // cached form leaves out boxes it cannot store, as its R*Tree does.
        std::vector<std::uint32_t> all, boxed;
        auto walk = shp::index::HeaderWalk::open(file, length);
        check(walk.has_value());
        while (auto record = walk->next()) {
            all.push_back(record->id);
            const shp::RecordBox rb = shp::record_box(record->head);
            if ((!index->cached() || rb.usable()) && box.touches_or_overlaps(rb))
                boxed.push_back(record->id);
        }
        check(all.size() == index->count());
        check_selection(*index, std::nullopt, limit, length, all);
        check_selection(*index, box, limit, length, boxed);
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return 0;
}

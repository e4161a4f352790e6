// Hostile archives: the reader must answer every input with members or an
// error text, never crash or allocate past its budget; whatever it reads, the
// writer must turn back into an archive that reads the same.
#include "data/zip/zip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace zip = orvella::data::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    // A small budget keeps every run cheap; declared sizes above it must fail.
    constexpr std::uint64_t kBudget = 64ULL << 20;
    auto all = zip::read_members(bytes, kBudget, [](std::string_view) { return true; });
    auto picked = zip::read_members(bytes, kBudget, zip::is_data_member);
    (void)picked;
    if (!all) return 0;
    std::uint64_t total = 0;
    for (const auto& m : *all) {
        total += m.bytes.size();
        if (!m.name.empty() && m.name.back() == '/') std::abort();
    }
    if (total > kBudget) std::abort();
    auto again = zip::write_archive(*all);
    if (!again) std::abort();
    auto back = zip::read_members(*again, kBudget, [](std::string_view) { return true; });
    if (!back || *back != *all) std::abort();
    return 0;
}

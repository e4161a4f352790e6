// A plugin package, hostile in every byte: reading it gives a checked record
// or one error text, never a crash; the streaming zip reader under it opens
// or refuses the archive and streams each member through a small cap, never
// producing past the cap nor pieces larger than 64 KiB.
#include <cstddef>
#include <cstdint>
#include <span>

#include "check.hpp"
#include "data/zip/archive.hpp"
#include "plugins/package.hpp"

namespace op = orvella::plugins;
namespace zip = orvella::data::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    if (const auto source = op::package::read(bytes); source) {
        fuzz::check(source->sha256 == op::sha256_hex(bytes));
        fuzz::check(!source->folder);
        fuzz::check(source->module.size() <= op::kMaxModuleBytes);
        fuzz::check(source->skills.size() == source->manifest.skills.size());
    } else {
        fuzz::check(!source.error().empty());
    }

    const auto archive = zip::Archive::open(bytes);
    if (!archive) return 0;
    constexpr std::uint64_t kCap = 1 << 20;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        std::uint64_t seen = 0;
        const auto read = archive->read(i, kCap, [&seen](std::span<const std::uint8_t> piece) {
            fuzz::check(piece.size() <= (1u << 16));
            seen += piece.size();
            return orvella::base::Result<void>{};
        });
        if (read) fuzz::check(*read == seen && seen <= kCap);
    }
    return 0;
}

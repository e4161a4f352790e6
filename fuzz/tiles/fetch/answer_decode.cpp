// Decodes arbitrary bytes as every kind of fetched answer, and inflates them
// as a compressed vector tile. Nothing may crash; a decoded picture must hold
// exactly width x height x 4 bytes within 4096 x 4096 pixels, every answer
// must be accounted at least at its pixel or inflated bytes, and inflated
// output must stay within 32 MiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "data/inflate.hpp"
#include "tiles/fetch/cache.hpp"

namespace {

using namespace orvella::tiles;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (auto kind : {AnswerKind::Picture, AnswerKind::VectorTile, AnswerKind::Json}) {
        auto got =
            cache::decode_answer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kind);
        if (!got) {
            check(!got.error().empty());
            continue;
        }
        const CachedAnswer& answer = **got;
        const std::uint64_t accounted = cache::answer_size(answer);
        if (const auto* p = std::get_if<PictureAnswer>(&answer.value)) {
            check(p->width >= 1 && p->width <= 4096 && p->height >= 1 && p->height <= 4096);
            check(p->pixels.size() == static_cast<std::uint64_t>(p->width) * p->height * 4);
            check(accounted == p->pixels.size());
            for (std::size_t i = 0; i < p->pixels.size(); i += 4) {
                const auto a = p->pixels[i + 3];
                check(p->pixels[i] <= a && p->pixels[i + 1] <= a && p->pixels[i + 2] <= a);
            }
        } else if (const auto* t = std::get_if<VectorTileAnswer>(&answer.value)) {
            check(t->bytes.size() <= orvella::data::kMaxInflated);
            check(accounted >= t->bytes.size());
        } else if (std::holds_alternative<JsonAnswer>(answer.value)) {
            check(accounted >= size);
        } else {
            check(size == 0 && accounted == 64);
        }
    }
    auto inflated = orvella::data::inflate_if_compressed(bytes);
    if (inflated) check(inflated->size() <= orvella::data::kMaxInflated);
    return 0;
}

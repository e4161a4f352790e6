// Reads arbitrary text as a sprite index and looks icons up in a small sheet.
// Nothing may crash, every stored entry must keep its ranges (origin at most
// 16,384, sides 1 to 1,024, pixel ratio in (0, 8]), at most 10,000 names are
// stored, and an icon handed out must lie inside the sheet and be shared by
// a second ask of the same name and tint.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "check.hpp"
#include "tiles/vector/sprite.hpp"

namespace {

using namespace orvella;

std::shared_ptr<const tiles::CachedAnswer> fuzz_sheet_picture() {
    tiles::PictureAnswer p;
    p.width = 40;
    p.height = 24;
    p.pixels.resize(std::size_t{p.width} * p.height * 4);
    for (std::size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = static_cast<std::uint8_t>(i * 37);
    auto answer = std::make_shared<tiles::CachedAnswer>();
    answer->value = std::move(p);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = base::json::parse(text);
    if (!parsed) return 0;
    auto index = tiles::sprite::parse_index(*parsed);
    fuzz::check(index.size() <= tiles::sprite::kMaxIndexEntries);
    for (const auto& [name, e] : index) {
        fuzz::check(e.x <= 16384 && e.y <= 16384);
        fuzz::check(e.width >= 1 && e.width <= 1024 && e.height >= 1 && e.height <= 1024);
        fuzz::check(e.pixel_ratio > 0 && e.pixel_ratio <= 8);
    }
    std::vector<std::string> names;
    for (const auto& [name, e] : index) {
        if (names.size() >= 64) break;
        names.push_back(name);
        names.push_back("prefix:" + name);
    }
    names.emplace_back("missing");
    const tiles::SpriteSheet sheet(fuzz_sheet_picture(), std::move(index));
    const tiles::StyleColor tint{200, 10, 30, 128};
    for (const auto& name : names) {
        for (const auto& colour :
             {std::optional<tiles::StyleColor>{}, std::optional<tiles::StyleColor>{tint}}) {
            const auto got = tiles::sprite::icon(sheet, name, colour);
            if (!got) continue;
            fuzz::check(got->image && got->image->width >= 1 &&
                        got->image->width <= sheet.picture().width);
            fuzz::check(got->image->height >= 1 && got->image->height <= sheet.picture().height);
            fuzz::check(got->image->pixels.size() ==
                        std::size_t{got->image->width} * got->image->height * 4);
            const auto again = tiles::sprite::icon(sheet, name, colour);
            fuzz::check(again && again->image == got->image);
            const auto mean = tiles::sprite::mean_color(*got->image);
            fuzz::check(mean && (*mean)[3] >= 0 && (*mean)[3] <= 1);
        }
    }
    return 0;
}

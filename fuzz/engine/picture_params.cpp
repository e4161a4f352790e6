// Hostile pictures given to a command: the input as the "image" text, and
// its bytes as a picture file would hand them in (Base64 of the bytes).
// Nothing may crash; a refusal is one of the two picture messages; a picture
// taken is the trimmed text, starts with a PNG or JPEG signature and has a
// header that reads.
#include "engine/picture_params.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "check.hpp"
#include "render/picture/picture.hpp"

namespace {

using orvella::base::Result;

void check_outcome(const Result<std::string>& got, std::string_view expected_text) {
    namespace base = orvella::base;
    if (!got) {
        fuzz::check(got.error() == "the picture is too large" ||
                    got.error() == "the picture isn't a PNG or JPEG image");
        return;
    }
    fuzz::check(*got == expected_text);
    const auto bytes = base::base64_decode(*got);
    fuzz::check(bytes.has_value());
    const bool png = bytes->size() >= 8 && (*bytes)[0] == 0x89 && (*bytes)[1] == 'P' &&
                     (*bytes)[2] == 'N' && (*bytes)[3] == 'G';
    const bool jpeg =
        bytes->size() >= 3 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xD8 && (*bytes)[2] == 0xFF;
    fuzz::check(png || jpeg);
    fuzz::check(orvella::render::picture::decode_base64(*got).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace base = orvella::base;
    namespace picture = orvella::engine::picture;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const nlohmann::json as_text{{"image", std::string(input)}};
    check_outcome(picture::from_params(as_text), base::text::trim(input));

    const std::string encoded = base::base64_encode(input);
    const nlohmann::json as_file{{"image", encoded}};
    check_outcome(picture::from_params(as_file), encoded);
    return 0;
}

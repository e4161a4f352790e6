// A picture given to a command as text or as a file. The file is read under a
// cap and turned into Base64 so both roads end in one check: the text decodes
// strictly, begins with a PNG or JPEG signature, and its header reads.
#include "engine/picture_params.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"
#include "render/picture/picture.hpp"

namespace orvella::engine::picture {

namespace {

constexpr const char* kTooLarge = "the picture is too large";
constexpr const char* kNotAPicture = "the picture isn't a PNG or JPEG image";

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};

template <std::size_t N>
bool starts_with(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, N>& sig) {
    return bytes.size() >= N && std::equal(sig.begin(), sig.end(), bytes.begin());
}

// Whether the text begins with the Base64 of a PNG or JPEG signature. The
// first twelve characters hold nine bytes, enough for either; the decoder of
// the whole text checks the rest (a picture's header runs well past them).
bool has_picture_signature(std::string_view text) {
    constexpr std::size_t kHead = 12;
    if (text.size() < kHead) return false;
    const auto head = base::base64_decode(text.substr(0, kHead));
    return head && (starts_with(*head, kPngSignature) || starts_with(*head, kJpegSignature));
}

base::Result<std::string> checked(std::string text) {
    if (text.size() > kMaxPictureTextChars) return base::fail(kTooLarge);
    if (!has_picture_signature(text) || !render::picture::decode_base64(text))
        return base::fail(kNotAPicture);
    return text;
}

}  // namespace

base::Result<std::string> from_params(const nlohmann::json& params) {
    if (const auto image = params::get_str(params, "image")) {
        const std::string_view text = base::text::trim(*image);
        // Measured before it is copied: a huge text costs nothing to refuse.
        if (text.size() > kMaxPictureTextChars) return base::fail(kTooLarge);
        return checked(std::string(text));
    }
    const auto path = params::get_str(params, "path");
    if (!path) return base::fail("a picture needs an image or a path");
    auto read = base::read_capped(std::string(*path), kMaxPictureFileBytes);
    if (!read) return base::fail(base::text::quoted_prefix(*path) + ": " + read.error().message);
    if (!*read) return base::fail(kTooLarge);
    return checked(base::base64_encode(**read));
}

}  // namespace orvella::engine::picture

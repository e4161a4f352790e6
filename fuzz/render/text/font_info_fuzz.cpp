// Reading font bytes as the font discovery and the text code do: the face
// info of the table directory at the start of the input (and of the faces a
// collection header lists), the strings of the input read as a 'name' table,
// kerning pairs of the input read as a 'kern' table, and a parsed face. Every
// answer must keep its promises whatever the bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "memfile.hpp"
#include "render/text/face.hpp"
#include "render/text/fonts_internal.hpp"

namespace or_ = orvella::render;
namespace fonts = orvella::render::fonts;
namespace text = orvella::base::text;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_name(const std::optional<std::string>& s) {
    if (!s) return;
    check(!s->empty() && text::is_valid_utf8(*s) && text::char_count(*s) <= 128 &&
          text::trim(*s) == *s);
    for (std::string_view rest = *s; !rest.empty();) {
        const text::Decoded d = text::decode_one(rest);
        check(!text::is_control(d.cp));
        rest.remove_prefix(d.len);
    }
}

void check_info(const std::optional<fonts::FaceInfo>& info) {
    if (!info) return;
    check(info->names.size() == 1 || info->names.size() == 2);
    for (const std::string& n : info->names) check_name(n);
    if (info->names.size() == 2) check(!text::eq_ignore_ascii_case(info->names[0], info->names[1]));
    check(info->weight >= 1 && info->weight <= 1000);
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::span<const std::uint8_t> bytes(data, size);

    check_name(fonts::name_string(bytes, 1));
    check_name(fonts::name_string(bytes, 16));
    if (size >= 4) {
        const auto left = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
        const auto right = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
        (void)or_::kern_lookup(bytes, left, right);
        (void)or_::kern_lookup(bytes.subspan(4), left, right);
    }

    const auto file = fuzz::MemFile::make(data, size);
    if (!file) return 0;
    const int fd = ::open(file->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    check_info(fonts::read_face_info(fd, 0));
    if (size >= 16 && std::string_view(reinterpret_cast<const char*>(data), 4) == "ttcf") {
        const std::size_t n = std::min<std::size_t>(be32(data + 8), (size - 12) / 4);
        for (std::size_t i = 0; i < n && i < fonts::kMaxCollectionFaces; ++i) {
            check_info(fonts::read_face_info(fd, be32(data + 12 + 4 * i)));
        }
    }
    ::close(fd);

    auto shared = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    const std::unique_ptr<or_::Face> face = or_::Face::parse(shared, 0);
    if (!face) return 0;
    for (char32_t c : {U'A', U'g', U' ', U'\u4E2D'}) {
        const std::uint16_t g = face->glyph_index(c);
        (void)face->advance(g);
        if (const auto outline = face->outline(g)) {
            check(outline->x_min <= outline->x_max && outline->y_min <= outline->y_max);
        }
        (void)face->kerning(g, face->glyph_index(U'V'));
    }
    return 0;
}

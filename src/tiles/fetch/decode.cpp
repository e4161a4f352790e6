// Decoding of the answers the fetch cache stores: pictures (the raw RGBA
// form of this program, or picture files), vector tiles and JSON documents,
// and the size each one is accounted at.
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.hpp"
#include "data/inflate.hpp"
#include "data/raster/picture.hpp"
#include "data/raster/tiff_decoder.hpp"
#include "tiles/fetch/cache.hpp"

namespace orvella::tiles::cache {

namespace {

constexpr std::uint32_t kMaxSide = 4096;
constexpr std::uint64_t kMaxPictureAlloc = 100663296;  // 96 MiB
constexpr std::uint32_t kMaxDecodedWidth = 536870911;
constexpr std::string_view kRawMagic = kRawPictureMagic;
constexpr std::size_t kRawHeader = kRawPictureHeader;
// Accounting estimates: a JSON node's bookkeeping, an empty answer, a vector
// tile's decoded layers when the decoder does not measure them.
constexpr std::uint64_t kJsonNodeBytes = 16;
constexpr std::uint64_t kEmptyBytes = 64;
constexpr std::uint64_t kUnmeasuredLayersFactor = 2;

// A header field; 0 when the answer is too short to hold it.
std::uint32_t le32_or_zero(std::span<const std::uint8_t> b, std::size_t at) {
    if (b.size() < at + 4) return 0;
    return static_cast<std::uint32_t>(data::geotiff::uint_at(b.data() + at, 4, true));
}

void premultiply(std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const std::uint32_t a = px[i + 3];
        if (a == 255) continue;
        for (std::size_t k = 0; k < 3; ++k) {
            px[i + k] = static_cast<std::uint8_t>(((px[i + k] * a + 127) * 32897u) >> 23);
        }
    }
}

// The memory a JSON value takes, roughly: every node a fixed amount plus the
// text of its strings and member names. Walked with an explicit stack, since
// a hostile document may nest millions deep.
std::uint64_t json_estimate(const nlohmann::json& root) {
    std::uint64_t total = 0;
    std::vector<const nlohmann::json*> stack{&root};
    while (!stack.empty()) {
        const nlohmann::json* v = stack.back();
        stack.pop_back();
        total += kJsonNodeBytes;
        if (v->is_string()) {
            total += v->get_ref<const std::string&>().size();
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                total += it.key().size() + kJsonNodeBytes;
                stack.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const auto& item : *v) stack.push_back(&item);
        } else if (v->is_binary()) {
            total += v->get_binary().size();
        }
    }
    return total;
}

struct DecoderSlot {
    std::mutex mu;
    VectorDecoder decoder;
};
DecoderSlot& decoder_slot() {
    static auto* slot = new DecoderSlot;
    return *slot;
}

}  // namespace

void set_vector_decoder(VectorDecoder decoder) {
    std::lock_guard lock(decoder_slot().mu);
    decoder_slot().decoder = std::move(decoder);
}

std::vector<std::uint8_t> raw_picture(std::uint32_t width, std::uint32_t height,
                                      std::span<const std::uint8_t> pixels) {
    std::vector<std::uint8_t> out;
    out.reserve(kRawHeader + pixels.size());
    out.insert(out.end(), kRawMagic.begin(), kRawMagic.end());
    for (const std::uint32_t v : {width, height})
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

base::Result<PictureAnswer> decode_picture(std::span<const std::uint8_t> bytes) {
    PictureAnswer out;
    if (bytes.size() >= kRawMagic.size() &&
        std::memcmp(bytes.data(), kRawMagic.data(), kRawMagic.size()) == 0) {
        const std::uint32_t w = le32_or_zero(bytes, 12);
        const std::uint32_t h = le32_or_zero(bytes, 16);
        const std::size_t pixel_bytes = bytes.size() >= kRawHeader ? bytes.size() - kRawHeader : 0;
        if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide ||
            pixel_bytes != static_cast<std::uint64_t>(w) * h * 4) {
            return base::fail("a picture of the wrong size");
        }
        out.width = w;
        out.height = h;
        out.pixels.assign(bytes.begin() + kRawHeader, bytes.end());
    } else {
        auto decoded = data::picture::decode_rgba8(bytes, kMaxSide, kMaxSide, kMaxPictureAlloc);
        if (!decoded) return base::fail(decoded.error());
        if (decoded->width == 0 || decoded->height == 0) return base::fail("an empty picture");
        if (decoded->width > kMaxDecodedWidth ||
            decoded->pixels.size() !=
                static_cast<std::uint64_t>(decoded->width) * decoded->height * 4) {
            return base::fail("a picture of the wrong size");
        }
        out.width = decoded->width;
        out.height = decoded->height;
        out.pixels = std::move(decoded->pixels);
    }
    premultiply(out.pixels);
    return out;
}

namespace {

// Each decoded answer carries the size it is accounted at, measured once
// when it is made (a JSON walk is not free).
base::Result<CachedAnswer> decode_measured(std::vector<std::uint8_t> bytes, AnswerKind kind) {
    CachedAnswer m;
    if (bytes.empty()) {
        m.value = EmptyAnswer{};
        m.size = kEmptyBytes;
        return m;
    }
    if (bytes.size() > kMaxAnswerBytes) {
        return base::fail(std::to_string(bytes.size()) + " bytes is too large for a tile");
    }
    switch (kind) {
        case AnswerKind::Picture: {
            auto picture = decode_picture(bytes);
            if (!picture) return base::fail(picture.error());
            m.size = static_cast<std::uint64_t>(picture->width) * picture->height * 4;
            m.value = std::move(*picture);
            return m;
        }
        case AnswerKind::VectorTile: {
            // Plain bodies are decoded where they are, without a copy.
            if (data::starts_gzip(bytes) || data::starts_zlib(bytes)) {
                auto plain = data::inflate_if_compressed(bytes);
                if (!plain) return base::fail(plain.error());
                bytes = std::move(*plain);
            }
            VectorDecoder decoder;
            {
                std::lock_guard lock(decoder_slot().mu);
                decoder = decoder_slot().decoder;
            }
            VectorTileAnswer tile;
            if (decoder) {
                // Once decoded, only the layers are read: the inflated bytes
                // (up to the inflate cap) are let go rather than cached twice.
                auto layers = decoder(bytes);
                if (!layers) return base::fail(layers.error());
                tile.layers = std::move(layers->layers);
                m.size =
                    layers->bytes != 0 ? layers->bytes : kUnmeasuredLayersFactor * bytes.size();
            } else {
                tile.bytes = std::move(bytes);
                m.size = tile.bytes.size();
            }
            m.value = std::move(tile);
            return m;
        }
        case AnswerKind::Json:
        default: {
            // The project's reader bounds the nesting a hostile document may ask for.
            auto parsed = base::json::parse(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!parsed) return base::fail("not JSON: " + parsed.error());
            nlohmann::json value = std::move(*parsed);
            m.size = std::max<std::uint64_t>(bytes.size(), json_estimate(value));
            m.value = JsonAnswer{std::make_shared<const nlohmann::json>(std::move(value))};
            return m;
        }
    }
}

}  // namespace

base::Result<SharedAnswer> decode_answer(std::vector<std::uint8_t> bytes, AnswerKind kind) {
    auto m = decode_measured(std::move(bytes), kind);
    if (!m) return base::fail(m.error());
    return std::make_shared<const CachedAnswer>(std::move(*m));
}

std::uint64_t answer_size(const CachedAnswer& answer) {
    if (answer.size != 0) return answer.size;
    struct Visit {
        std::uint64_t operator()(const PictureAnswer& p) const {
            return static_cast<std::uint64_t>(p.width) * p.height * 4;
        }
        std::uint64_t operator()(const VectorTileAnswer& t) const {
            return t.bytes.size() + (t.layers ? kUnmeasuredLayersFactor * t.bytes.size() : 0);
        }
        std::uint64_t operator()(const JsonAnswer& j) const {
            return j.value ? json_estimate(*j.value) : kEmptyBytes;
        }
        std::uint64_t operator()(const EmptyAnswer&) const { return kEmptyBytes; }
    };
    return std::visit(Visit{}, answer.value);
}

}  // namespace orvella::tiles::cache

// Connection name check, boundary text and the layer fill pass.
#include "engine/project/utility.hpp"

#include "base/text.hpp"

namespace orvella::engine {

namespace {

// Each character lower-cased on its own, so no context rule (the final
// sigma, say) makes two spellings of the same letters differ. A character
// alone meets no context, so the full mapping of the whole-text helper gives
// exactly its own lower case (İ gives two characters). Bytes that are not
// UTF-8 are kept as they are.
std::string lower_each_char(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const unsigned char b = static_cast<unsigned char>(s.front());
        if (b < 0x80) {
            out.push_back(base::text::ascii_lower(static_cast<char>(b)));
            s.remove_prefix(1);
            continue;
        }
        const base::text::Decoded d = base::text::decode_one(s);
        const std::string_view one = s.substr(0, d.len);
        if (d.valid)
            out += base::text::to_lower(one);
        else
            out += one;
        s.remove_prefix(d.len);
    }
    return out;
}

// "c" or "C" and one or more ASCII digits: the form of connection ids.
bool looks_like_connection_id(std::string_view name) {
    return name.size() >= 2 && (name[0] == 'c' || name[0] == 'C') &&
           base::text::all_ascii_digits(name.substr(1));
}

const std::string kNotUtf8 = "the boundaries aren't UTF-8 text";

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return lower_each_char(a) == lower_each_char(b);
}

bool connection_name_taken(std::string_view name, std::span<const ConnectionTexts> named,
                           std::span<const ConnectionTexts> with_ids, std::string_view editing_id) {
    if (looks_like_connection_id(name)) return true;
    const std::string lowered = lower_each_char(name);
    for (const auto& entry : named) {
        if (lower_each_char(entry.first) == lowered) return true;
    }
    for (const auto& entry : with_ids) {
        if (entry.first == editing_id) continue;
        if (lower_each_char(entry.second) == lowered) return true;
    }
    return false;
}

base::Result<std::string> boundary_text(std::string bytes) {
    if (!base::text::is_valid_utf8(bytes)) {
        std::string().swap(bytes);
        return base::fail(kNotUtf8);
    }
    return bytes;
}

base::Result<std::string> boundary_text(std::vector<std::uint8_t> bytes) {
    if (!base::text::is_valid_utf8(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        std::vector<std::uint8_t>().swap(bytes);
        return base::fail(kNotUtf8);
    }
    return std::string(bytes.begin(), bytes.end());
}

base::Result<void> fill_layers(std::vector<map::Layer>& layers) {
    for (map::Layer& layer : layers) {
        if (!layer.visible || layer.raster || !layer.source) continue;
        auto read = layer.read_all_features();
        if (!read) return base::fail(std::move(read.error()));
        data::Dataset& whole = *read;
        // The layer's own list given back: nothing was read.
        if (whole.shares_features_with(layer.dataset)) continue;

        // The whole read takes the layer's own fields when it has any; a
        // layer that has none yet takes those of its source.
        if (layer.dataset.fields.empty()) layer.dataset.fields = whole.fields;
        if (layer.dataset.geometry_type == geom::GeometryType::None)
            layer.dataset.geometry_type = whole.geometry_type;
        // A view taken but not installed belongs to another feature list: it
        // must not become the whole list's projected cache.
        layer.source->loaded_view.reset();
        // Installed like any view: the selection kept by feature id, the rows
        // fitted to the fields, and still the source's features, so the
        // document goes on saving none.
        layer.replace_features(std::move(whole.features_mut()));
        ++layer.revision;
    }
    return {};
}

}  // namespace orvella::engine

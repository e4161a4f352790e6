// The saved forms of style items (in the project and in style files) and of
// the remembered keys of a saved S3 connection.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/project/doc_catalogue.hpp"
#include "engine/project/doc_data.hpp"
#include "engine/project/doc_symbology.hpp"

namespace orvella::engine::doc {

template <>
struct Schema<StyleItem> {
    static constexpr std::string_view name = "StyleItem";
    static constexpr auto fields = std::tuple{
        req("name", &StyleItem::name),
        req("geometry", &StyleItem::geometry),
        req("renderer", &StyleItem::renderer),
        req("labels", &StyleItem::labels),
        def("transparency", &StyleItem::transparency),
    };
};

// The object form has a reader of its own (below); the table serves the
// array form, the writer and the messages.
template <>
struct Schema<Loaded> {
    static constexpr std::string_view name = "Loaded";
    static constexpr auto fields = std::tuple{
        req("endpoint", &Loaded::endpoint),
        req("accessKeyId", &Loaded::access_key_id),
        req("secretAccessKey", &Loaded::secret_access_key),
    };
};

void Codec<StyleItem>::read(In& in, StyleItem& v) {
    v = StyleItem{};
    read_record(in, v);
}
void Codec<StyleItem>::write(Out& out, const StyleItem& v) { write_record(out, v); }

base::Result<std::vector<StyleItem>> read_style_file(std::string_view text) {
    auto r = from_text<std::vector<StyleItem>>(text);
    if (!r) return base::fail("not a Orvella style file: " + r.error());
    return r;
}

std::string write_style_file(const std::vector<StyleItem>& items) { return to_text(items); }

namespace {

constexpr std::string_view kLoadedKeys[] = {"endpoint", "accessKeyId", "secretAccessKey"};

// Object form: every key must be one of the three; all three must stand.
void read_loaded_object(In& in, Loaded& v) {
    std::array<bool, 3> seen{};
    bool first = true;
    while (const auto key = in.next_key(first)) {
        std::size_t idx = 0;
        while (idx < 3 && kLoadedKeys[idx] != *key) ++idx;
        if (idx == 3) {
            in.fail_here("unknown field `" + std::string(*key) + "`, expected " + expected_names(kLoadedKeys));
        }
        if (seen[idx]) In::fail_record(duplicate_field(*key));
        seen[idx] = true;
        in.colon();
        switch (idx) {
            case 0:
                Opt<std::string>::read(in, v.endpoint);
                break;
            case 1:
                v.access_key_id.assign(in.string());
                break;
            default:
                v.secret_access_key.assign(in.string());
                break;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!seen[i]) In::fail_record(missing_field(kLoadedKeys[i]));
    }
}

}  // namespace

void Codec<Loaded>::read(In& in, Loaded& v) {
    v = Loaded{};
    const unsigned char c = in.value_start();
    if (c == '{') read_container(in, true, [&] { read_loaded_object(in, v); });
    else if (c == '[') read_container(in, false, [&] { detail::read_array_form(in, v); });
    else in.invalid_type(detail::words_of<Loaded>().object);
}

void Codec<Loaded>::write(Out& out, const Loaded& v) { write_record(out, v); }

base::Result<Loaded> read_saved_keys(std::string_view text) {
    if (text.size() > saved_keys::kMaxStoredBytes) return base::fail("the stored keys are longer than 8192 bytes");
    return from_text<Loaded>(text);
}

base::Result<std::string> write_saved_keys(const Loaded& keys) {
    std::string text = to_text(keys);
    if (text.size() > saved_keys::kMaxStoredBytes) return base::fail("the keys make a text longer than 8192 bytes");
    return text;
}

}  // namespace orvella::engine::doc

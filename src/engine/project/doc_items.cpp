// The saved forms of style items (in the project and in style files) and of
// the remembered keys of a saved S3 connection.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/project/doc_catalogue.hpp"
#include "engine/project/doc_data.hpp"
#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_tagged.hpp"

namespace orvella::base::record {

// Only `transparency` may be left out of the object form; an item without any of the other four
// keys is refused.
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
    // The saved keys are in camel case and differ from the member names. Renaming a member is
    // harmless to stored texts, but changing a key here makes them unreadable.
    static constexpr std::string_view name = "Loaded";
    static constexpr auto fields = std::tuple{
        req("endpoint", &Loaded::endpoint),
        req("accessKeyId", &Loaded::access_key_id),
        req("secretAccessKey", &Loaded::secret_access_key),
    };
};

void Codec<StyleItem>::read(In& in, StyleItem& v) {
    read_fresh(in, v);
}
void Codec<StyleItem>::write(Out& out, const StyleItem& v) {
    write_record(out, v);
}

base::Result<std::vector<StyleItem>> read_style_file(std::string_view text) {
    auto r = from_text<std::vector<StyleItem>>(text);
    // The prefix tells the user which kind of file was expected, and the reader's own message
    // follows it.
    if (!r) return base::fail("not an Orvella style file: " + r.error());
    return r;
}

std::string write_style_file(const std::vector<StyleItem>& items) {
    return to_text(items);
}

namespace {

// Object form: every key must be one of the record's; all must stand.
void read_loaded_object(In& in, Loaded& v) {
    // The key names are taken from the table once, in its order, so an index from `field_index`
    // fits both this array and the table.
    static const auto keys =
        std::apply([](const auto&... f) { return std::array{f.key...}; }, Schema<Loaded>::fields);
    // One bit for each field by its index. With `endpoint` and `secretAccessKey` read, the mask is
    // 1 + 4 = 5, and the clear bit 2 shows that `accessKeyId` is missing.
    std::uint64_t seen = 0;
    bool first = true;
    while (const auto key = in.next_key(first)) {
        const std::size_t idx = field_index<Loaded>(*key);
        // An index equal to the number of fields means that no field has this key. The failure
        // must leave the function, as the lines below need a valid index.
        if (idx == keys.size()) {
            in.fail_here("unknown field `" + std::string(*key) + "`, expected " +
                         expected_names(keys));
        }
        const std::uint64_t bit = std::uint64_t{1} << idx;
        // A repeat is refused before its colon, so the second value is not read and cannot replace
        // the first.
        if (seen & bit) In::fail_record(duplicate_field(*key));
        seen |= bit;
        in.colon();
        detail::read_field(in, idx, v);
    }
    detail::fail_if_missing<Loaded>(seen);
}

}  // namespace

void Codec<Loaded>::read(In& in, Loaded& v) {
    // Starts from an empty record so that nothing of an earlier value stays behind.
    v = Loaded{};
    // The first character decides the form; null, a text or a number is a type error.
    const unsigned char c = in.value_start();
    if (c == '{')
        read_container(in, true, [&] { read_loaded_object(in, v); });
    else if (c == '[')
        read_container(in, false, [&] { detail::read_array_form(in, v); });
    else
        in.invalid_type(detail::words_of<Loaded>().object);
}

void Codec<Loaded>::write(Out& out, const Loaded& v) {
    write_record(out, v);
}

base::Result<Loaded> read_saved_keys(std::string_view text) {
    // The length is counted in bytes and checked before any parsing; a text of exactly the limit
    // is accepted. The message spells the number out, so it must follow the constant.
    if (text.size() > saved_keys::kMaxStoredBytes)
        return base::fail("the stored keys are longer than 8192 bytes");
    return from_text<Loaded>(text);
}

base::Result<std::string> write_saved_keys(const Loaded& keys) {
    std::string text = to_text(keys);
    // The same limit as in `read_saved_keys`, so a text returned from here is not refused there
    // for its length.
    if (text.size() > saved_keys::kMaxStoredBytes)
        return base::fail("the keys make a text longer than 8192 bytes");
    return text;
}

}  // namespace orvella::base::record

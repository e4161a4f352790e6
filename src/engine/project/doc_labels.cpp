// Label classes and a layer's labelling (`LabelingFile`).
#include <array>
#include <cstdint>

#include "engine/project/doc_symbology.hpp"
#include "engine/project/doc_tagged.hpp"

namespace orvella::base::record {

namespace {

constexpr std::string_view kPlacementNames[] = {
    "Auto",       "Center",    "Above",      "Below",     "Left",     "Right",
    "AboveRight", "AboveLeft", "BelowRight", "BelowLeft", "Parallel", "Curved"};
constexpr EnumInfo kPlacement{kPlacementNames, {}};

// `font` is lenient: a text is cleaned like any user-given name (none when
// nothing is left); null or any other value is no font, not a fault.
struct FontCodec {
    static void read(In& in, std::optional<std::string>& v) {
        v.reset();
        if (in.value_start() == '"') {
            v = map::sanitize_name(in.string());
            return;
        }
        in.skip_value();
    }
    static void write(Out& out, const std::optional<std::string>& v) {
        Opt<std::string>::write(out, v);
    }
};

bool is_default_name(const map::LabelClass& c) {
    return c.name == map::default_class_name();
}

}  // namespace

template <>
struct Schema<map::LabelClass> {
    static constexpr std::string_view name = "LabelClass";
    static constexpr auto fields = std::tuple{
        omit_if(def("name", &map::LabelClass::name), &is_default_name),
        def("visible", &map::LabelClass::visible, Omit::IfBlank),
        opt("where", &map::LabelClass::where, Omit::IfNone),
        req("field", &map::LabelClass::field),
        req("size", &map::LabelClass::size),
        req("color", &map::LabelClass::color),
        req("halo", &map::LabelClass::halo),
        req("bold", &map::LabelClass::bold),
        opt("min_scale", &map::LabelClass::min_scale),
        opt("max_scale", &map::LabelClass::max_scale),
        opt("closest", &map::LabelClass::closest),
        opt("farthest", &map::LabelClass::farthest),
        def("placement", &map::LabelClass::placement),
        def("italic", &map::LabelClass::italic, Omit::IfFalse),
        opt<FontCodec>("font", &map::LabelClass::font, Omit::IfNone),
    };
};

namespace {

constexpr auto& kClassFields = Schema<map::LabelClass>::fields;
constexpr std::size_t kClassFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(kClassFields)>>;
constexpr std::size_t kColorField = 5;
static_assert(std::get<kColorField>(kClassFields).key == "color");

// The default class's colour from its buffered value: as a colour anywhere,
// except that elements past the fourth give "invalid length N, expected 4
// elements in sequence" instead of "trailing characters".
void read_buffered_color(In& in, map::Color& v) {
    if (in.value_start() != '[') in.invalid_type("an array of length 4");
    std::array<std::uint8_t, 4> c{};
    std::size_t n = 0;
    read_list_with(in, [&] {
        if (n < c.size())
            Codec<std::uint8_t>::read(in, c[n]);
        else
            in.skip_value();
        ++n;
    });
    if (n < c.size()) In::fail_record(invalid_length(n, "an array of length 4"));
    if (n > c.size()) In::fail_record(invalid_length(n, "4 elements in sequence"));
    v = map::Color::rgba(c[0], c[1], c[2], c[3]);
}

// One buffered key of the default class: its field and its value's text.
struct Buffered {
    std::size_t field;
    std::string_view value;
};

// Reads the default class from the keys put aside, in document order. The
// values are read as values already parsed (no positions; enumerations of the
// wrong kind name "string or map"); every fault is left for the labelling's
// closing brace to place.
void read_default_class(const std::vector<Buffered>& keys, map::LabelClass& cls) {
    std::uint64_t seen = 0;
    for (const Buffered& b : keys) {
        const std::uint64_t bit = std::uint64_t{1} << b.field;
        if (seen & bit) In::fail_record(duplicate_field(field_key<map::LabelClass>(b.field)));
        seen |= bit;
        if (b.field != kColorField) {
            detail::read_buffered_field(b.value, b.field, cls);
            continue;
        }
        In in(b.value, Mode::Value);
        try {
            read_buffered_color(in, cls.color);
        } catch (ReadError& e) {
            e.positioned = false;
            throw;
        }
    }
    detail::fail_if_missing<map::LabelClass>(seen);
}

}  // namespace

void Codec<map::LabelPlacement>::read(In& in, map::LabelPlacement& v) {
    UnitEnum<map::LabelPlacement, kPlacement>::read(in, v);
}
void Codec<map::LabelPlacement>::write(Out& out, const map::LabelPlacement& v) {
    UnitEnum<map::LabelPlacement, kPlacement>::write(out, v);
}

void Codec<map::LabelClass>::read(In& in, map::LabelClass& v) {
    read_fresh(in, v);
}
void Codec<map::LabelClass>::write(Out& out, const map::LabelClass& v) {
    write_record(out, v);
}

void Codec<map::Labeling>::read(In& in, map::Labeling& v) {
    v = map::Labeling{};
    if (in.value_start() != '{') in.invalid_type("struct LabelingFile");
    // `enabled` and `classes` are read in place; every other key is put
    // aside, and the default class is read from those only once the object
    // has ended, so its faults name the closing brace. (A repeated key is
    // refused before its colon, which is why the map reader does not serve.)
    std::vector<Buffered> keys;
    // A key is kept at most twice: the second is refused as a repeat anyway,
    // so a labelling of endless repeats puts nothing more aside.
    std::array<std::uint8_t, kClassFieldCount> kept{};
    bool has_enabled = false;
    bool has_classes = false;
    read_container(in, true, [&] {
        bool first = true;
        while (const auto key = in.next_key(first)) {
            if (*key == "enabled") {
                if (has_enabled) In::fail_record(duplicate_field("enabled"));
                has_enabled = true;
                in.colon();
                v.enabled = in.boolean();
            } else if (*key == "classes") {
                if (has_classes) In::fail_record(duplicate_field("classes"));
                has_classes = true;
                in.colon();
                List<map::LabelClass>::read(in, v.classes);
            } else {
                const std::size_t field = field_index<map::LabelClass>(*key);
                in.colon();
                const std::string_view value = in.capture_value();
                if (field < kClassFieldCount && kept[field] < 2) {
                    ++kept[field];
                    keys.push_back({field, value});
                }
            }
        }
    });
    try {
        if (!has_enabled) In::fail_record(missing_field("enabled"));
        read_default_class(keys, v.default_class);
    } catch (ReadError& e) {
        in.stamp(e);
        throw;
    }
    v.normalize();
}

void Codec<map::Labeling>::write(Out& out, const map::Labeling& v) {
    out.begin_object();
    out.key("enabled");
    out.boolean(v.enabled);
    write_members(out, v.default_class);
    if (!v.classes.empty()) {
        out.key("classes");
        List<map::LabelClass>::write(out, v.classes);
    }
    out.end_object();
}

}  // namespace orvella::base::record

// The data design of a layer as saved under the layer's `design` key: its
// attribute domains, subtypes, attribute rules, contingent value sets, edit
// archive and feature templates.
//
// Every key of every record here is always written (an absent subtypes
// record or archive as null, empty texts and lists as they are), so a design
// reads back exactly as it was. A null archive and an empty one differ: the
// first means archiving is off, the second that it is on with nothing kept
// yet. Leaving an empty design out of a layer is the layer writer's business.
#include "engine/project/doc_design.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/project/doc_data.hpp"

namespace orvella::base::record {

namespace {

constexpr std::string_view kDomainKindNames[] = {"Coded", "Range"};
constexpr Shape kDomainKindShapes[] = {Shape::Newtype, Shape::Struct};
constexpr EnumInfo kDomainKind{kDomainKindNames, kDomainKindShapes};

constexpr std::string_view kAttributeRuleKindNames[] = {"Calculation", "Constraint"};
constexpr EnumInfo kAttributeRuleKind{kAttributeRuleKindNames, {}};

// A coded value with its description; a field's name with its default value.
using CodePairs = List<std::pair<data::Value, std::string>>;
using Defaults = List<map::DefaultValue>;

}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

template <>
struct Schema<map::DomainKind::Range> {
    static constexpr std::string_view name = "DomainKind::Range";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("min", &map::DomainKind::Range::min),
        req("max", &map::DomainKind::Range::max),
    };
};

template <>
struct Schema<map::Domain> {
    static constexpr std::string_view name = "Domain";
    static constexpr auto fields = std::tuple{
        req("field", &map::Domain::field),
        req("kind", &map::Domain::kind),
    };
};

template <>
struct Schema<map::Subtype> {
    static constexpr std::string_view name = "Subtype";
    static constexpr auto fields = std::tuple{
        req("code", &map::Subtype::code),
        req("name", &map::Subtype::name),
        def<Defaults>("defaults", &map::Subtype::defaults),
    };
};

template <>
struct Schema<map::Subtypes> {
    static constexpr std::string_view name = "Subtypes";
    static constexpr auto fields = std::tuple{
        req("field", &map::Subtypes::field),
        req("subtypes", &map::Subtypes::subtypes),
    };
};

// The array form needs all four elements: the defaulted `field` stands
// before the required `expression`.
template <>
struct Schema<map::AttributeRule> {
    static constexpr std::string_view name = "AttributeRule";
    static constexpr auto fields = std::tuple{
        req("name", &map::AttributeRule::name),
        req("kind", &map::AttributeRule::kind),
        def("field", &map::AttributeRule::field),
        req("expression", &map::AttributeRule::expression),
    };
};

template <>
struct Schema<map::ContingentSet> {
    static constexpr std::string_view name = "ContingentSet";
    static constexpr auto fields = std::tuple{
        req("name", &map::ContingentSet::name),
        req("fields", &map::ContingentSet::fields),
        req("combos", &map::ContingentSet::combos),
    };
};

// `before` is none for an insert and `after` for a delete; the array form
// still gives both, as null.
template <>
struct Schema<map::ArchiveEntry> {
    static constexpr std::string_view name = "ArchiveEntry";
    static constexpr auto fields = std::tuple{
        req("time", &map::ArchiveEntry::time),
        req("id", &map::ArchiveEntry::id),
        array_required(opt("before", &map::ArchiveEntry::before)),
        array_required(opt("after", &map::ArchiveEntry::after)),
    };
};

// Unlike a subtype's, a template's defaults must be given.
template <>
struct Schema<map::FeatureTemplate> {
    static constexpr std::string_view name = "FeatureTemplate";
    static constexpr auto fields = std::tuple{
        req("name", &map::FeatureTemplate::name),
        def("description", &map::FeatureTemplate::description),
        req<Defaults>("defaults", &map::FeatureTemplate::defaults),
    };
};

template <>
struct Schema<map::Design> {
    static constexpr std::string_view name = "Design";
    static constexpr auto fields = std::tuple{
        def("domains", &map::Design::domains), opt("subtypes", &map::Design::subtypes),
        def("rules", &map::Design::rules),     def("contingent", &map::Design::contingent),
        opt("archive", &map::Design::archive), def("templates", &map::Design::templates),
    };
};

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

void Codec<map::DomainKind>::read(In& in, map::DomainKind& v) {
    read_enum(in, kDomainKind, [&](std::size_t i) {
        if (i == 0) {
            auto& coded = v.value.emplace<map::DomainKind::Coded>();
            CodePairs::read(in, coded.codes);
        } else {
            map::DomainKind::Range range;
            read_record(in, range);
            v.value = range;
        }
    });
}

void Codec<map::DomainKind>::write(Out& out, const map::DomainKind& v) {
    if (const auto* coded = std::get_if<map::DomainKind::Coded>(&v.value)) {
        write_variant(out, kDomainKindNames[0], [&] { CodePairs::write(out, coded->codes); });
    } else {
        write_variant(out, kDomainKindNames[1],
                      [&] { write_record(out, std::get<map::DomainKind::Range>(v.value)); });
    }
}

void Codec<map::AttributeRuleKind>::read(In& in, map::AttributeRuleKind& v) {
    UnitEnum<map::AttributeRuleKind, kAttributeRuleKind>::read(in, v);
}
void Codec<map::AttributeRuleKind>::write(Out& out, const map::AttributeRuleKind& v) {
    UnitEnum<map::AttributeRuleKind, kAttributeRuleKind>::write(out, v);
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

void Codec<map::Design>::read(In& in, map::Design& v) {
    read_record(in, v);
}
void Codec<map::Design>::write(Out& out, const map::Design& v) {
    write_record(out, v);
}
void Codec<map::Domain>::read(In& in, map::Domain& v) {
    read_record(in, v);
}
void Codec<map::Domain>::write(Out& out, const map::Domain& v) {
    write_record(out, v);
}
void Codec<map::Subtypes>::read(In& in, map::Subtypes& v) {
    read_record(in, v);
}
void Codec<map::Subtypes>::write(Out& out, const map::Subtypes& v) {
    write_record(out, v);
}
void Codec<map::Subtype>::read(In& in, map::Subtype& v) {
    read_record(in, v);
}
void Codec<map::Subtype>::write(Out& out, const map::Subtype& v) {
    write_record(out, v);
}
void Codec<map::AttributeRule>::read(In& in, map::AttributeRule& v) {
    read_record(in, v);
}
void Codec<map::AttributeRule>::write(Out& out, const map::AttributeRule& v) {
    write_record(out, v);
}
void Codec<map::ContingentSet>::read(In& in, map::ContingentSet& v) {
    read_record(in, v);
}
void Codec<map::ContingentSet>::write(Out& out, const map::ContingentSet& v) {
    write_record(out, v);
}
void Codec<map::ArchiveEntry>::read(In& in, map::ArchiveEntry& v) {
    read_record(in, v);
}
void Codec<map::ArchiveEntry>::write(Out& out, const map::ArchiveEntry& v) {
    write_record(out, v);
}
void Codec<map::FeatureTemplate>::read(In& in, map::FeatureTemplate& v) {
    read_record(in, v);
}
void Codec<map::FeatureTemplate>::write(Out& out, const map::FeatureTemplate& v) {
    write_record(out, v);
}

}  // namespace orvella::base::record

// The saved form of reports: the report, its statistics, its chart and its
// tagged sections.
#include "engine/project/doc_report.hpp"

#include "engine/project/doc_tagged.hpp"

namespace orvella::base::record {

namespace {

// These lower-case texts are the saved values of the "kind" key of a statistic.
constexpr std::string_view kStatKindNames[] = {"count", "sum", "mean", "min", "max"};
constexpr EnumInfo kStatKind{kStatKindNames, {}};

constexpr std::string_view kSectionNames[] = {"page", "layout", "related", "subreport"};
// The tag is a key inside the section's own object, beside its fields, so no section may have a
// field called "kind". A related section, for instance, holds "kind" with the text "related" and,
// next to it, "report".
constexpr TaggedInfo kSection{"kind", kSectionNames, "internally tagged enum Section"};

}  // namespace

template <>
struct Schema<map::Report> {
    static constexpr std::string_view name = "Report";
    // The state a reading starts from. It differs from a default-constructed report in its name,
    // so a document without "name" gives a report called "Report" rather than one with whatever
    // name the type starts with.
    static map::Report blank() {
        map::Report r;
        r.name = "Report";
        return r;
    }
    // No key is required: an empty object is a valid report and equals blank(). Keys of several
    // words are in camel case here, such as "selectedOnly" for `selected_only`, unlike the keys of
    // renderers and symbols.
    static constexpr auto fields = std::tuple{
        def("name", &map::Report::name),
        def("title", &map::Report::title),
        def("layer", &map::Report::layer),
        def("where", &map::Report::where),
        def("selectedOnly", &map::Report::selected_only),
        def("width", &map::Report::width),
        def("height", &map::Report::height),
        def("fields", &map::Report::fields),
        def("groups", &map::Report::groups),
        opt("sort", &map::Report::sort),
        def("descending", &map::Report::descending),
        def("stats", &map::Report::stats),
        opt("pictureField", &map::Report::picture_field),
        opt("attachmentsField", &map::Report::attachments_field),
        opt("chart", &map::Report::chart),
        def("sections", &map::Report::sections),
    };
};

template <>
struct Schema<map::Stat> {
    static constexpr std::string_view name = "Stat";
    // Both keys are required, as neither a field without a statistic nor a statistic without a
    // field has a default here.
    static constexpr auto fields = std::tuple{
        req("field", &map::Stat::field),
        req("kind", &map::Stat::kind),
    };
};

template <>
struct Schema<map::ReportChart> {
    static constexpr std::string_view name = "ReportChart";
    // `value` may be missing, so a chart can be saved with nothing but its category.
    static constexpr auto fields = std::tuple{
        req("category", &map::ReportChart::category),
        opt("value", &map::ReportChart::value),
    };
};

template <>
struct Schema<map::Section::Page> {
    static constexpr std::string_view name = "Section::Page";
    static constexpr bool variant = true;
    // `end` may be missing and then keeps its default, while a page without a title or a text is
    // refused.
    static constexpr auto fields = std::tuple{
        req("title", &map::Section::Page::title),
        req("text", &map::Section::Page::text),
        def("end", &map::Section::Page::end),
    };
};

template <>
struct Schema<map::Section::Layout> {
    static constexpr std::string_view name = "Section::Layout";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        req("layout", &map::Section::Layout::layout),
        def("end", &map::Section::Layout::end),
    };
};

template <>
struct Schema<map::Section::Related> {
    static constexpr std::string_view name = "Section::Related";
    static constexpr bool variant = true;
    // The single key is required, so a related section that names no report does not read.
    static constexpr auto fields = std::tuple{
        req("report", &map::Section::Related::report),
    };
};

template <>
struct Schema<map::Section::Subreport> {
    static constexpr std::string_view name = "Section::Subreport";
    static constexpr bool variant = true;
    // `relationship` is required; a missing `fields` leaves the list as a new Subreport has it.
    static constexpr auto fields = std::tuple{
        req("relationship", &map::Section::Subreport::relationship),
        def("fields", &map::Section::Subreport::fields),
    };
};

void Codec<map::Report>::read(In& in, map::Report& v) {
    // Must come before read_record, which touches just the keys it finds: without it, values from
    // an earlier use of `v` would survive where the document is silent. The old content is gone
    // even when the reading then fails.
    v = Schema<map::Report>::blank();
    read_record(in, v);
}
void Codec<map::Report>::write(Out& out, const map::Report& v) {
    write_record(out, v);
}

void Codec<map::Stat>::read(In& in, map::Stat& v) {
    read_fresh(in, v);
}
void Codec<map::Stat>::write(Out& out, const map::Stat& v) {
    write_record(out, v);
}

void Codec<map::StatKind>::read(In& in, map::StatKind& v) {
    UnitEnum<map::StatKind, kStatKind>::read(in, v);
}
void Codec<map::StatKind>::write(Out& out, const map::StatKind& v) {
    UnitEnum<map::StatKind, kStatKind>::write(out, v);
}

void Codec<map::ReportChart>::read(In& in, map::ReportChart& v) {
    read_fresh(in, v);
}
void Codec<map::ReportChart>::write(Out& out, const map::ReportChart& v) {
    write_record(out, v);
}

void Codec<map::Section>::read(In& in, map::Section& v) {
    // Works on the variant inside the section: the text under "kind" selects the alternative,
    // whose Schema above then describes the remaining keys.
    read_tagged(in, kSection, v.value);
}
void Codec<map::Section>::write(Out& out, const map::Section& v) {
    write_tagged(out, kSection, v.value);
}

}  // namespace orvella::base::record

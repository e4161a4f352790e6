#pragma once
// Attribute reports: a listing of a layer's features with page setup, columns,
// groups, summary statistics and extra sections, as the project document and
// the report and report-template files save them. Records list their fields
// in saved order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvella::map {

// A summary statistic; saved as "count", "sum", "mean", "min", "max".
enum class StatKind : std::uint8_t { Count = 0, Sum = 1, Mean = 2, Min = 3, Max = 4 };

// ASCII letters of the whole text lower-cased, nothing trimmed: "count",
// "sum", "mean" or "average", "min" or "minimum", "max" or "maximum".
std::optional<StatKind> stat_kind_parse(std::string_view text);

struct Stat {
    std::string field;
    StatKind kind = StatKind::Count;
    bool operator==(const Stat&) const = default;
};

struct ReportChart {
    std::string category;
    std::optional<std::string> value;
    bool operator==(const ReportChart&) const = default;
};

// An extra section of a report, saved tagged by its "kind" key.
struct Section {
    // A page of free text.
    struct Page {
        std::string title;
        std::string text;
        bool end = false;
        bool operator==(const Page&) const = default;
    };
    // A page layout of the project, by name.
    struct Layout {
        std::string layout;
        bool end = false;
        bool operator==(const Layout&) const = default;
    };
    // Another report of the project, by name.
    struct Related {
        std::string report;
        bool operator==(const Related&) const = default;
    };
    // The features related through a relationship, listed with these fields.
    struct Subreport {
        std::string relationship;
        std::vector<std::string> fields;
        bool operator==(const Subreport&) const = default;
    };
    std::variant<Page, Layout, Related, Subreport> value = Page{};
    bool operator==(const Section&) const = default;
};

struct Report {
    std::string name;
    std::string title;
    std::string layer;
    std::string where;
    bool selected_only = false;
    double width = 215.9;   // page width in millimetres (US Letter by default)
    double height = 279.4;  // page height in millimetres
    std::vector<std::string> fields;
    std::vector<std::string> groups;
    std::optional<std::string> sort;
    bool descending = false;
    std::vector<Stat> stats;
    std::optional<std::string> picture_field;
    std::optional<std::string> attachments_field;
    std::optional<ReportChart> chart;
    std::vector<Section> sections;

    bool operator==(const Report&) const = default;

    // Keeps the page drawable and every text and list bounded: a page side
    // that is not finite becomes US Letter's, others are held to 100..2000 mm;
    // over-long texts keep their first characters and over-long lists their
    // first entries. Cannot fail.
    void sanitize();
    // The same report with only its page sections (in order): what a report
    // template keeps.
    Report as_template() const;
};

}  // namespace orvella::map

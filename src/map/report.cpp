/*
 * Holds a report's texts, lists and page size to fixed limits, and reads the names of statistics.
 * Report::sanitize works in place through small helpers that shorten without telling what was cut.
 * Report::as_template works on a copy and does not sanitize, so over-long texts in its pages stay
 * as they are.
 */
#include "map/report.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::map {

namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxTitleChars = 500;
constexpr std::size_t kMaxWhereChars = 2000;
constexpr std::size_t kMaxPageTextChars = 100000;
constexpr std::size_t kMaxFields = 64;
constexpr std::size_t kMaxGroups = 4;
constexpr std::size_t kMaxStats = 64;
constexpr std::size_t kMaxSections = 64;

constexpr double kMinPageSide = 100.0;
constexpr double kMaxPageSide = 2000.0;

// With 215.9 as fallback, NaN gives 215.9, 50 gives 100 and 5000 gives 2000.
double page_side(double v, double fallback) {
    return base::clamp_finite(v, fallback, kMinPageSide, kMaxPageSide);
}

template <class T>
void keep_first(std::vector<T>& list, std::size_t limit) {
    // The size test matters: resize on a shorter list would pad it with default entries.
    if (list.size() > limit) list.resize(limit);
}

void keep_names(std::vector<std::string>& names, std::size_t max_count) {
    // The list is cut first, so no work goes into names that are dropped anyway.
    keep_first(names, max_count);
    for (std::string& n : names) base::text::keep_first_chars(n, kMaxNameChars);
}

void keep_optional_name(std::optional<std::string>& name) {
    // An absent name stays absent and does not become an empty one.
    if (name) base::text::keep_first_chars(*name, kMaxNameChars);
}

}  // namespace

std::optional<StatKind> stat_kind_parse(std::string_view text) {
    const std::string t = base::text::ascii_lowercase(text);
    if (t == "count") return StatKind::Count;
    if (t == "sum") return StatKind::Sum;
    if (t == "mean" || t == "average") return StatKind::Mean;
    if (t == "min" || t == "minimum") return StatKind::Min;
    if (t == "max" || t == "maximum") return StatKind::Max;
    return std::nullopt;
}

void Report::sanitize() {
    // The fallbacks repeat the default members of Report and have to change together with them.
    width = page_side(width, 215.9);
    height = page_side(height, 279.4);

    base::text::keep_first_chars(name, kMaxNameChars);
    base::text::keep_first_chars(title, kMaxTitleChars);
    base::text::keep_first_chars(layer, kMaxNameChars);
    base::text::keep_first_chars(where, kMaxWhereChars);
    keep_names(fields, kMaxFields);
    keep_names(groups, kMaxGroups);
    keep_first(stats, kMaxStats);
    for (Stat& s : stats) base::text::keep_first_chars(s.field, kMaxNameChars);
    keep_optional_name(sort);
    keep_optional_name(picture_field);
    keep_optional_name(attachments_field);
    if (chart) {
        base::text::keep_first_chars(chart->category, kMaxNameChars);
        keep_optional_name(chart->value);
    }
    keep_first(sections, kMaxSections);
    for (Section& section : sections) {
        // A section holds exactly one alternative, so one branch at most applies. A new
        // alternative with texts needs its own branch here, or they stay unbounded.
        if (auto* page = std::get_if<Section::Page>(&section.value)) {
            base::text::keep_first_chars(page->title, kMaxTitleChars);
            base::text::keep_first_chars(page->text, kMaxPageTextChars);
        } else if (auto* layout = std::get_if<Section::Layout>(&section.value)) {
            base::text::keep_first_chars(layout->layout, kMaxNameChars);
        } else if (auto* related = std::get_if<Section::Related>(&section.value)) {
            base::text::keep_first_chars(related->report, kMaxNameChars);
        } else if (auto* sub = std::get_if<Section::Subreport>(&section.value)) {
            base::text::keep_first_chars(sub->relationship, kMaxNameChars);
            keep_names(sub->fields, kMaxFields);
        }
    }
}

Report Report::as_template() const {
    Report out = *this;
    // The order of what remains is kept: Page, Layout, Page becomes the two pages in turn.
    // Columns, groups, statistics and the chart stay as well.
    std::erase_if(out.sections,
                  [](const Section& s) { return !std::holds_alternative<Section::Page>(s.value); });
    return out;
}

}  // namespace orvella::map

// Summary Statistics: the count, sum, mean, minimum, maximum and standard
// deviation of a numeric field over a layer or table, or per value of a case
// field, as a new standalone table.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/runs.hpp"
#include "analysis/vector/params.hpp"
#include "base/order.hpp"
#include "base/text.hpp"

namespace orvella::analysis {
namespace {
namespace summary {

struct Group {
    data::Value key;
    std::vector<double> numbers;
};

// A hash that agrees with the keys' equality: the same kind and the same
// value (a float's zero of either sign hashing alike).
struct KeyHash {
    std::size_t operator()(const data::Value& v) const {
        const std::size_t kind = static_cast<std::size_t>(v.kind());
        std::size_t h = 0;
        if (const auto i = v.as_int()) {
            h = std::hash<std::int64_t>{}(*i);
        } else if (const auto f = v.as_float()) {
            h = std::hash<double>{}(*f == 0.0 ? 0.0 : *f);
        } else if (const std::string* t = v.as_text()) {
            h = std::hash<std::string>{}(*t);
        } else if (const auto b = v.as_bool()) {
            h = *b ? 1 : 0;
        }
        return h * 31 + kind;
    }
};

// Whether a key can equal another: only a NaN float never does.
bool comparable(const data::Value& v) {
    const auto f = v.kind() == data::Value::Kind::Float ? v.as_float() : std::nullopt;
    return !(f && std::isnan(*f));
}

// The groups in the order their keys first appear: a row joins the group of
// an equal key (same kind, equal value), else opens one, with or without a
// number of its own.
std::vector<Group> groups_of(const data::Dataset& dataset, std::size_t field,
                             std::optional<std::size_t> case_field,
                             const std::vector<std::uint64_t>& rows) {
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<Group> groups;
    std::unordered_map<data::Value, std::size_t, KeyHash> index;
    for (const std::uint64_t row : rows) {
        const std::vector<data::Value>& attrs = features[static_cast<std::size_t>(row)].attrs;
        data::Value key;
        if (case_field && *case_field < attrs.size()) key = attrs[*case_field];
        std::size_t at = groups.size();
        if (comparable(key)) {
            const auto [it, added] = index.try_emplace(key, groups.size());
            at = it->second;
        }
        if (at == groups.size()) groups.push_back({std::move(key), {}});
        if (field < attrs.size()) {
            if (const auto number = attrs[field].as_f64()) groups[at].numbers.push_back(*number);
        }
    }
    return groups;
}

// The order of the keys: numbers (texts that read as numbers included, but
// not two texts) numerically, Null before everything else, the rest by their
// display texts byte by byte. Not transitive across kinds, so the sort must
// accept any comparison.
int key_order(const data::Value& a, const data::Value& b) {
    using Kind = data::Value::Kind;
    const std::optional<double> na = a.as_f64();
    const std::optional<double> nb = b.as_f64();
    if (na && nb && !(a.kind() == Kind::Text && b.kind() == Kind::Text))
        return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    if (a.is_null()) return b.is_null() ? 0 : -1;
    if (b.is_null()) return 1;
    const int c = a.to_text().compare(b.to_text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

data::Value finite_or_null(double v) {
    return std::isfinite(v) ? data::Value::real(v) : data::Value::null();
}

// COUNT, SUM, MEAN, MIN, MAX and the population STD of the numbers in list
// order; an empty list has sum and mean 0 and no minimum or maximum.
std::vector<data::Value> statistics(const std::vector<double>& numbers) {
    const std::size_t n = numbers.size();
    double sum = -0.0;
    for (const double x : numbers) sum += x;
    const double mean = n == 0 ? 0.0 : sum / static_cast<double>(n);
    std::optional<double> least, most;
    double squares = 0.0;
    for (const double x : numbers) {
        if (!least || x < *least) least = x;
        if (!most || x > *most) most = x;
        squares += (x - mean) * (x - mean);
    }
    const double deviation = n == 0 ? 0.0 : std::sqrt(squares / static_cast<double>(n));
    return {data::Value::integer(static_cast<std::int64_t>(n)),
            finite_or_null(sum),
            finite_or_null(mean),
            least ? finite_or_null(*least) : data::Value::null(),
            most ? finite_or_null(*most) : data::Value::null(),
            finite_or_null(deviation)};
}

}  // namespace summary
}  // namespace

base::Result<ToolOutput> run_summary_statistics(ToolHost& host, const nlohmann::json& params) {
    const auto layer = layer_param(host, params, "input");
    if (!layer) return base::fail(layer.error());
    const data::Dataset& dataset = **layer;
    const auto field = field_index(dataset, param_text(params, "field"));
    if (!field) return base::fail(field.error());
    std::optional<std::size_t> case_field;
    const std::string case_text = base::text::trimmed(param_text(params, "case"));
    if (!case_text.empty()) {
        const auto found = field_index(dataset, case_text);
        if (!found) return base::fail(found.error());
        case_field = *found;
    }
    const std::vector<std::uint64_t> rows = target_rows(host, params, "input", dataset);
    std::vector<summary::Group> groups = summary::groups_of(dataset, *field, case_field, rows);
    base::stable_sort_by_cmp(groups.begin(), groups.end(),
                             [](const summary::Group& a, const summary::Group& b) {
                                 return summary::key_order(a.key, b.key);
                             });

    std::vector<data::Field> fields;
    if (case_field) fields.push_back(dataset.fields[*case_field]);
    const std::string& stored = dataset.fields[*field].name;
    fields.push_back({"COUNT_" + stored, data::FieldType::Integer, std::nullopt});
    for (const char* statistic : {"SUM", "MEAN", "MIN", "MAX", "STD"})
        fields.push_back(
            {std::string(statistic) + "_" + stored, data::FieldType::Double, std::nullopt});
    data::Dataset table(dataset.name + "_Statistics", geom::GeometryType::None, std::move(fields));
    for (summary::Group& group : groups) {
        std::vector<data::Value> attrs;
        if (case_field) attrs.push_back(std::move(group.key));
        for (data::Value& v : summary::statistics(group.numbers)) attrs.push_back(std::move(v));
        table.add_feature(std::nullopt, std::move(attrs));
    }

    ToolOutput out;
    out.messages.push_back("Summary Statistics: " + std::to_string(table.feature_count()) +
                           " rows");
    out.result = NewTable{std::move(table)};
    return out;
}

}  // namespace orvella::analysis

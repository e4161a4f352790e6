// The read_features tool: rows of the active map's vector layer, filtered,
// sorted and cut to a limit, read straight from the layer's data. It runs no
// command and changes nothing.
//
// A layer may hold millions of rows, so the filter is evaluated once over the
// layer, each candidate's sort key is built once, and with a small limit only
// the first rows are ordered (partial_sort on key and position, which keeps
// equal keys in their order without a stable sort).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/tools.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/run.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/expression.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::tools {
namespace {

using nlohmann::json;

constexpr std::uint64_t kRowLimit = 20;
constexpr std::uint64_t kRowMax = 200;

// Numbers sort before texts, texts before nulls, whatever the direction.
enum class KeyClass : std::uint8_t { Number = 0, Text = 1, Null = 2 };

struct SortItem {
    KeyClass cls = KeyClass::Null;
    // A number's total-order key, or a text key's index in the text list.
    std::int64_t key = 0;
    std::size_t position = 0;  // place among the candidates
};

std::string no_field(std::string_view layer, std::string_view name) {
    return std::string(layer) + " has no field '" + cut_text(name, analysis::kEchoChars) + "'";
}

base::Result<std::size_t> field_named(const data::Dataset& dataset, std::string_view layer,
                                      std::string_view name) {
    if (const auto i = data::find_field(dataset.fields, name)) return *i;
    return base::fail(no_field(layer, name));
}

// The output fields: those "fields" names in its order, else all of them.
base::Result<std::vector<std::size_t>> output_fields(const data::Dataset& dataset,
                                                     std::string_view layer,
                                                     const json& arguments) {
    std::vector<std::size_t> fields;
    const auto it = arguments.find("fields");
    if (it != arguments.end() && it->is_array() && !it->empty()) {
        for (const auto& name : *it) {
            if (!name.is_string()) return base::fail("fields must be field names (strings)");
        }
        // A field named twice adds nothing to a row object, so a long list of
        // repeats cannot multiply the work per row.
        std::vector<bool> chosen(dataset.fields.size(), false);
        for (const auto& name : *it) {
            auto index = field_named(dataset, layer, name.get_ref<const std::string&>());
            if (!index) return base::fail(index.error());
            if (!chosen[*index]) fields.push_back(*index);
            chosen[*index] = true;
        }
        return fields;
    }
    fields.reserve(dataset.fields.size());
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) fields.push_back(i);
    return fields;
}

struct Order {
    std::size_t field = 0;
    bool descending = false;
};

// "order_by" as a field and a direction: a trailing " desc" or " asc" (any
// letter case) decides, else the "descending" flag.
base::Result<std::optional<Order>> sort_order(const data::Dataset& dataset, std::string_view layer,
                                              const json& arguments) {
    const auto text = text_arg(arguments, "order_by");
    if (!text || text->empty()) return std::optional<Order>();
    std::string_view name = *text;
    bool descending = flag_arg(arguments, "descending", false);
    if (base::text::ends_with_ignore_case(name, " desc")) {
        name = base::text::trim(name.substr(0, name.size() - 5));
        descending = true;
    } else if (base::text::ends_with_ignore_case(name, " asc")) {
        name = base::text::trim(name.substr(0, name.size() - 4));
        descending = false;
    }
    auto field = field_named(dataset, layer, name);
    if (!field) return base::fail(field.error());
    return std::optional<Order>(Order{*field, descending});
}

// The candidates' keys in the sort field, built once per row.
void build_keys(const data::Dataset& dataset, std::size_t field,
                const std::vector<std::size_t>& rows, std::vector<SortItem>& items,
                std::vector<std::string>& texts) {
    const auto& features = dataset.features();
    items.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SortItem& item = items[i];
        item.position = i;
        const auto& attrs = features[rows[i]].attrs;
        if (field >= attrs.size() || attrs[field].is_null()) continue;
        const data::Value& value = attrs[field];
        if (const auto number = value.as_f64()) {
            item.cls = KeyClass::Number;
            item.key = base::total_order_key(*number);
            continue;
        }
        std::string shown;
        value.fmt(shown);
        item.cls = KeyClass::Text;
        item.key = static_cast<std::int64_t>(texts.size());
        base::text::lower_in_place(shown);
        texts.push_back(std::move(shown));
    }
}

// The first `limit` candidates in sort order, the others left out.
void sort_rows(const data::Dataset& dataset, const Order& order, std::vector<std::size_t>& rows,
               std::size_t limit) {
    std::vector<SortItem> items;
    std::vector<std::string> texts;
    build_keys(dataset, order.field, rows, items, texts);
    const auto less = [&](const SortItem& a, const SortItem& b) {
        if (a.cls != b.cls) return a.cls < b.cls;
        int c = 0;
        if (a.cls == KeyClass::Number) {
            c = a.key < b.key ? -1 : (a.key > b.key ? 1 : 0);
        } else if (a.cls == KeyClass::Text) {
            c = texts[static_cast<std::size_t>(a.key)].compare(
                texts[static_cast<std::size_t>(b.key)]);
        }
        if (order.descending) c = -c;
        if (c != 0) return c < 0;
        return a.position < b.position;
    };
    const std::size_t kept = std::min(limit, items.size());
    if (kept * 4 < items.size()) {
        std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(kept),
                          items.end(), less);
    } else {
        std::sort(items.begin(), items.end(), less);
    }
    std::vector<std::size_t> sorted;
    sorted.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) sorted.push_back(rows[items[i].position]);
    rows = std::move(sorted);
}

// The selection of a layer read in place, as positions in its whole data:
// the selection holds positions in the loaded view (and the ids of features
// selected before they were loaded), matched to the whole data by feature
// id, in selection order.
std::vector<std::size_t> selected_rows_of_whole(const map::Layer& layer,
                                                const data::Dataset& whole) {
    const std::vector<data::Feature>& view = layer.dataset.features();
    std::vector<std::uint64_t> ids;
    for (const std::uint64_t row : layer.selection)
        if (row < view.size()) ids.push_back(view[static_cast<std::size_t>(row)].id);
    if (layer.source)
        ids.insert(ids.end(), layer.source->selected_ids.begin(), layer.source->selected_ids.end());
    if (ids.empty()) return {};
    std::unordered_map<std::uint64_t, std::size_t> position;
    const std::vector<data::Feature>& features = whole.features();
    for (std::size_t i = 0; i < features.size(); ++i) position.emplace(features[i].id, i);
    std::vector<std::size_t> rows;
    std::unordered_set<std::uint64_t> taken;
    for (const std::uint64_t id : ids) {
        const auto at = position.find(id);
        if (at != position.end() && taken.insert(id).second) rows.push_back(at->second);
    }
    return rows;
}

}  // namespace

base::Result<json> read_features(const engine::Session& session, const json& arguments) {
    if (!arguments.is_object() || !arguments.contains("layer")) {
        return base::fail("layer is required");
    }
    const auto id = session.layer_param(json{{"layer", arguments.at("layer")}});
    if (!id) return base::fail(id.error());
    const map::Layer* layer = session.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    if (layer->is_raster()) {
        return base::fail(layer->name +
                          " is a raster layer; it has no rows (try the raster.info command)");
    }
    // A layer read in place holds only a view; its whole data is read here.
    std::optional<data::Dataset> read;
    if (layer->is_read_in_place()) {
        auto all = layer->read_all_features();
        if (!all) return base::fail(all.error());
        read = std::move(all).value();
    }
    const data::Dataset& dataset = read ? *read : layer->dataset;
    const std::size_t total = dataset.feature_count();

    std::vector<std::size_t> rows;
    const bool selected = flag_arg(arguments, "selected", false);
    if (selected && read) {
        rows = selected_rows_of_whole(*layer, dataset);
    } else if (selected) {
        for (const std::uint64_t row : layer->selection) {
            if (row < total) rows.push_back(static_cast<std::size_t>(row));
        }
    }
    const auto where = text_arg(arguments, "where");
    if (where && !where->empty()) {
        auto expression = data::FilterExpression::parse(*where, dataset);
        if (!expression) return base::fail(expression.error());
        std::vector<std::size_t> matching =
            data::FilterExpression::matching_rows(*expression, dataset, 0, total);
        if (selected) {
            std::vector<bool> hit(total, false);
            for (const std::size_t row : matching) hit[row] = true;
            std::erase_if(rows, [&](std::size_t row) { return !hit[row]; });
        } else {
            rows = std::move(matching);
        }
    } else if (!selected) {
        rows.resize(total);
        for (std::size_t i = 0; i < total; ++i) rows[i] = i;
    }

    auto fields = output_fields(dataset, layer->name, arguments);
    if (!fields) return base::fail(fields.error());
    auto order = sort_order(dataset, layer->name, arguments);
    if (!order) return base::fail(order.error());
    const auto limit = static_cast<std::size_t>(count_arg(arguments, "limit", kRowLimit, kRowMax));

    const std::size_t matched = rows.size();
    if (*order) {
        sort_rows(dataset, **order, rows, limit);
    } else if (rows.size() > limit) {
        rows.resize(limit);
    }
    json out_rows = json::array();
    for (const std::size_t row : rows) {
        if (auto object = feature_row(dataset, *fields, row))
            out_rows.push_back(std::move(*object));
    }
    return json{{"layer", layer->name},
                {"matched", matched},
                {"rows", std::move(out_rows)},
                {"total", total}};
}

}  // namespace orvella::assistant::tools

// The panel rules and the panel's state.
#include "plugins/panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.hpp"
#include "plugins/lists.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::plugins {

namespace {

namespace text = base::text;

constexpr std::size_t kMaxTitleChars = 48;
constexpr std::size_t kMaxItems = 32;
constexpr std::size_t kQuotedKindChars = 40;

// Success means the text fits. No limit is passed, so the one that applies is chosen inside
// `check_length`; a failure is worded again as a manifest error.
base::Result<void> too_long(std::string_view label, std::string_view value) {
    // The panel's texts are counted in characters, not bytes.
    if (auto ok = check_length(label, value, Count::Chars); !ok) return fail_manifest(ok.error());
    return {};
}

std::string not_a_command(std::string_view command) {
    return "'" + quoted_value(command) + "' isn't one of the plugin's commands";
}

// Why a widget breaks the rules of its kind; empty when it breaks none.
std::string item_reason(const PanelItemDecl& item,
                        const std::function<bool(std::string_view)>& has_command) {
    const bool is_text = item.kind == "text";
    const bool is_checkbox = item.kind == "checkbox";
    const bool is_slider = item.kind == "slider";
    const bool is_button = item.kind == "button";
    // The first broken rule is the one reported, so the order of these tests decides the message:
    // a text with an unknown command is told that texts run no command.
    if (is_text && !item.command.empty()) return "a text runs no command";
    if (is_button && item.command.empty()) return "a button needs a command";
    // The label is trimmed first, so one made only of blanks counts as missing.
    if (is_checkbox && text::trim(item.label).empty()) return "a checkbox needs a label";
    // Checkboxes and sliders may leave the command empty; once one is given it has to exist.
    if (!item.command.empty() && !has_command(item.command)) return not_a_command(item.command);
    if (!is_slider && (item.min != 0 || item.max != 0 || item.steps)) {
        return "min, max and steps are for sliders";
    }
    if (!is_text && !item.text.empty()) return "text is for texts";
    if (item.default_value) {
        const nlohmann::json& value = item.default_value->get();
        if (is_slider) {
            // This runs before the range itself is checked, so a slider with min 5, max 1 and
            // default 3 is refused for its default. Without a default, the same range is caught by
            // the last rule.
            const auto number = whole_number(value);
            if (!number || *number < item.min || *number > item.max) {
                return "a slider's default is a whole number from min to max";
            }
        } else if (is_checkbox) {
            if (!value.is_boolean()) return "a checkbox's default is true or false";
        } else {
            return "only checkboxes and sliders have a default";
        }
    }
    // Both limits are inclusive and min may equal max, which gives a slider with a single
    // position.
    if (is_slider && (item.max > kSliderLimit || item.min < -kSliderLimit || item.min > item.max)) {
        return "a slider's min must not be above its max, both within ±" +
               std::to_string(kSliderLimit);
    }
    return {};
}

// `std::clamp` is undefined when its lower bound is above its upper one, so max is raised to min
// first. A value of 3 with min 5 and max 1 gives 5.
std::int64_t clamp_to(std::int64_t value, std::int64_t min, std::int64_t max) {
    return std::clamp(value, min, std::max(min, max));
}

// The JSON integer a value holds, when it fits a signed 64-bit number.
std::optional<std::int64_t> json_integer(const nlohmann::json& value) {
    // The unsigned case comes first because the library counts unsigned numbers as integers too.
    // Without the comparison, a value above 9,223,372,036,854,775,807 would turn negative in the
    // cast.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// One widget's part of an answer's "items"; what names nothing known is ignored.
void apply_item_update(const PanelItemDecl& item, const nlohmann::json& update, ItemState& state) {
    // Null removes the label override, a string replaces it after being cut to the limit, and any
    // other kind leaves it alone.
    if (const auto label = update.find("label"); label != update.end()) {
        if (label->is_null()) {
            state.label.reset();
        } else if (label->is_string()) {
            state.label = std::string(
                text::first_chars(label->get_ref<const std::string&>(), kMaxLabelChars));
        }
    }
    // Only text widgets take a new text. One that is too long is cut, not refused.
    if (const auto shown = update.find("text");
        item.kind == "text" && shown != update.end() && shown->is_string()) {
        state.text = std::string(
            text::first_chars(shown->get_ref<const std::string&>(), kMaxWidgetTextChars));
    }
    // Both flags follow one rule: only a real boolean changes them, so a 0 or "false" is ignored.
    for (auto [key, flag] :
         {std::pair{"enabled", &state.enabled}, std::pair{"visible", &state.visible}}) {
        if (const auto given = update.find(key); given != update.end() && given->is_boolean()) {
            *flag = given->get<bool>();
        }
    }
    if (item.kind != "slider") return;
    // The new ends are built in copies, so an end that is absent or not a whole number keeps its
    // present value. With a range of 0 to 10, an update giving only min 20 would make 20 to 10, so
    // neither end changes.
    std::int64_t min = state.min;
    std::int64_t max = state.max;
    if (const auto given = update.find("min"); given != update.end()) {
        min = whole_number(*given).value_or(min);
    }
    if (const auto given = update.find("max"); given != update.end()) {
        max = whole_number(*given).value_or(max);
    }
    // An impossible range is refused as a whole: both ends stay.
    if (max <= kSliderLimit && min >= -kSliderLimit && min <= max) {
        state.min = min;
        state.max = max;
    }
    // Labels are handled apart from the range, so they are taken even when the new ends were
    // refused.
    if (const auto labels = update.find("labels"); labels != update.end() && labels->is_array()) {
        state.labels = panel::slider_labels(*labels);
    }
}

// The widget values as one JSON object.
nlohmann::json values_json(const std::map<std::string, base::JsonValue>& values) {
    // Starting from an explicit object makes an empty map come out as {} and not as null.
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [id, value] : values) all[id] = value.get();
    return all;
}

}  // namespace

std::optional<std::int64_t> whole_number(const nlohmann::json& value) {
    // A float counts when it has no fraction: 5.0 gives 5, while 5.5 and infinity give nothing.
    // The size is tested before the cast, because converting a double that doesn't fit the integer
    // type is undefined.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number ||
            std::fabs(number) > static_cast<double>(kSliderLimit)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    // Integers are held only to 64 bits here, not to `kSliderLimit`, so callers compare or clamp
    // the result themselves.
    return json_integer(value);
}

// The rules run in a fixed order and the first broken one is returned. Commands are looked up
// through `has_command`, so the declaration needs no access to the plugin's command list.
base::Result<void> PanelDecl::validate(
    const std::function<bool(std::string_view)>& has_command) const {
    if (!is_one_line(title, kMaxTitleChars)) {
        return fail_manifest("the panel's title must be one line of 1 to " +
                             std::to_string(kMaxTitleChars) + " characters");
    }
    if (auto ok = too_long("panel help", help); !ok) return ok;
    if (auto ok = too_long("panel icon", icon); !ok) return ok;
    if (!state.empty() && !has_command(state)) {
        return fail_manifest("the panel's state command '" + quoted_value(state) +
                             "' isn't one of the plugin's commands");
    }
    if (items.empty() || items.size() > kMaxItems) {
        return fail_manifest("the panel needs 1 to " + std::to_string(kMaxItems) + " items");
    }
    // The set holds views, not copies, so it relies on `effective_id` returning a reference to a
    // string that outlives the loop pass.
    std::set<std::string_view> seen;
    for (const PanelItemDecl& item : items) {
        if (item.kind != "text" && item.kind != "checkbox" && item.kind != "slider" &&
            item.kind != "button") {
            return fail_manifest("panel item kind '" + quoted_value(item.kind, kQuotedKindChars) +
                                 "' isn't text, checkbox, slider or button");
        }
        const std::string& id = item.effective_id();
        // An invalid id is never inserted, and the insert reports a repeat. Two buttons that run
        // the same command therefore need ids of their own.
        if (!is_valid_id(id) || !seen.insert(id).second) {
            return fail_manifest(
                "panel item id '" + quoted_value(id) +
                "' is invalid or repeated (lower-case letters, digits and hyphens; "
                "a button's is its command's unless given)");
        }
        if (auto ok = too_long("panel item label", item.label); !ok) return ok;
        if (auto ok = too_long("panel item help", item.help); !ok) return ok;
        if (auto ok = too_long("panel item text", item.text); !ok) return ok;
        if (std::string reason = item_reason(item, has_command); !reason.empty()) {
            return fail_manifest("panel item '" + quoted_value(id) + "': " + reason);
        }
    }
    return {};
}

// Texts and buttons get a widget state but no entry in `values`; only checkboxes and sliders carry
// a value. `try_emplace` keeps the first widget if an id is repeated.
PanelState PanelState::make(const PanelDecl& decl) {
    PanelState state;
    state.decl = std::make_shared<const PanelDecl>(decl);
    for (const PanelItemDecl& item : decl.items) {
        const std::string& id = item.effective_id();
        ItemState widget;
        widget.text = item.text;
        widget.min = item.min;
        // Keeps max from falling below min even for a declaration that was never validated.
        widget.max = std::max(item.max, item.min);
        state.items.try_emplace(id, std::move(widget));
        if (item.kind == "checkbox") {
            // A missing default, or one that isn't a boolean, leaves the checkbox off.
            const bool on = item.default_value && item.default_value->get().is_boolean() &&
                            item.default_value->get().get<bool>();
            state.values.try_emplace(id, nlohmann::json(on));
        } else if (item.kind == "slider") {
            std::optional<std::int64_t> given;
            // Without a usable default the slider starts at its min. A default of 15 in a range of
            // 0 to 10 starts at 10.
            if (item.default_value) given = whole_number(item.default_value->get());
            state.values.try_emplace(
                id, nlohmann::json(clamp_to(given.value_or(item.min), item.min, item.max)));
        }
    }
    return state;
}

bool PanelState::same_decl(const PanelDecl& other) const {
    // Compares the content, not the pointer. A state that holds no declaration matches none.
    return decl != nullptr && *decl == other;
}

// Walks the declared items, not the given keys, so unknown ids are ignored and the result follows
// the panel's order. A value of the wrong kind is skipped and keeps what was there.
std::vector<std::string> PanelState::set_values(const PanelDecl& panel,
                                                const nlohmann::json& given) {
    std::vector<std::string> changed;
    if (!given.is_object()) return changed;
    for (const PanelItemDecl& item : panel.items) {
        const bool is_checkbox = item.kind == "checkbox";
        const bool is_slider = item.kind == "slider";
        if (!is_checkbox && !is_slider) continue;
        const std::string& id = item.effective_id();
        const auto member = given.find(id);
        if (member == given.end()) continue;
        if (is_checkbox) {
            if (!member->is_boolean()) continue;
            values[id] = *member;
        } else {
            const auto number = whole_number(*member);
            if (!number) continue;
            const auto widget = items.find(id);
            // The widget's current range comes first, because an earlier reply may have moved it;
            // the declared range serves only when the widget has no state.
            const std::int64_t min = widget != items.end() ? widget->second.min : item.min;
            const std::int64_t max = widget != items.end() ? widget->second.max : item.max;
            values[id] = nlohmann::json(clamp_to(*number, min, max));
        }
        // Lists each id whose value was accepted, even when it equals the old one or was clamped.
        changed.push_back(id);
    }
    return changed;
}

nlohmann::json PanelState::request_json(const std::vector<std::string>& changed) const {
    // `values` carries the whole map, not only the changed ids.
    return nlohmann::json{{"changed", changed}, {"values", values_json(values)}};
}

// The order matters: widget updates come first so that the reply's values are clamped to the new
// ranges, and a last pass covers sliders the reply gave no value for.
void PanelState::apply_reply(const PanelDecl& declared, const nlohmann::json& reply) {
    // For a reply that isn't an object the end iterator stands for "not found", so both parts are
    // skipped and only the range pass runs.
    const auto updates = reply.is_object() ? reply.find("items") : reply.end();
    if (updates != reply.end() && updates->is_object()) {
        for (const PanelItemDecl& item : declared.items) {
            const std::string& id = item.effective_id();
            const auto widget = items.find(id);
            const auto update = updates->find(id);
            if (widget != items.end() && update != updates->end() && update->is_object()) {
                apply_item_update(item, *update, widget->second);
            }
        }
    }
    const auto given = reply.is_object() ? reply.find("values") : reply.end();
    if (given != reply.end()) set_values(declared, *given);
    // Whatever the answer did, a slider's value stays within its range.
    for (const PanelItemDecl& item : declared.items) {
        // With a range of 0 to 10 and a value of 8, a reply that only sets max to 5 leaves the
        // value at 5 after this loop.
        if (item.kind != "slider") continue;
        const std::string& id = item.effective_id();
        const auto widget = items.find(id);
        const auto value = values.find(id);
        if (widget == items.end() || value == values.end()) continue;
        const ItemState& state = widget->second;
        // `make` and `set_values` store slider values as integers, so the stricter reader is
        // enough; anything else falls back to min.
        const auto number = json_integer(value->second.get());
        value->second =
            nlohmann::json(number ? clamp_to(*number, state.min, state.max) : state.min);
    }
}

nlohmann::json PanelState::to_json() const {
    nlohmann::json shown = nlohmann::json::object();
    for (const auto& [id, widget] : items) {
        // A null label means that no override is set, which keeps it apart from an override that
        // is an empty string.
        shown[id] = {{"label", widget.label ? nlohmann::json(*widget.label) : nlohmann::json()},
                     {"text", widget.text},
                     {"enabled", widget.enabled},
                     {"visible", widget.visible},
                     {"min", widget.min},
                     {"max", widget.max},
                     {"labels", widget.labels}};
    }
    return nlohmann::json{{"items", std::move(shown)}, {"values", values_json(values)}};
}

}  // namespace orvella::plugins

#pragma once
// A plugin's panel while the program runs: the checkbox and slider values and
// what the plugin's answers changed about each widget. A plugin keeps nothing
// between calls, so the engine's plugin bridge keeps one `PanelState` per
// plugin, sends the values with every request and applies every answer.
// The declaration rules are `PanelDecl::validate` (declared with the record).
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::plugins {

// Bounds of the panel's numbers and texts.
inline constexpr std::int64_t kSliderLimit = 1'000'000'000;
inline constexpr std::size_t kMaxLabelChars = 200;        // a label set by an answer
inline constexpr std::size_t kMaxWidgetTextChars = 4000;  // a text set by an answer
inline constexpr std::size_t kMaxSliderLabels = 2000;
inline constexpr std::size_t kMaxSliderLabelChars = 80;

// A JSON value read as a whole number: any integer that fits a signed 64-bit
// number, or a finite float without a fractional part within ±1,000,000,000.
std::optional<std::int64_t> whole_number(const nlohmann::json& value);

// What the answers changed about one widget.
struct ItemState {
    std::string text;                  // starts as the declared `text`
    std::vector<std::string> labels;   // a slider's value labels
    std::optional<std::string> label;  // overrides the declared label
    std::int64_t min = 0;              // starts as the declared min
    std::int64_t max = 0;              // the greater of the declared max and min
    bool enabled = true;
    bool visible = true;

    bool operator==(const ItemState&) const = default;
};

struct PanelState {
    std::shared_ptr<const PanelDecl> decl;
    // Effective id → each checkbox's true or false, each slider's number, in
    // key order.
    std::map<std::string, base::JsonValue> values;
    // Effective id → state, for every widget.
    std::map<std::string, ItemState> items;

    // The first state of a declaration.
    static PanelState make(const PanelDecl& decl);
    // Whether the state was built from a declaration equal to this one.
    bool same_decl(const PanelDecl& decl) const;
    // Sets the checkbox and slider values found in `values` (an object;
    // anything else sets nothing); the ids set, in declaration order.
    std::vector<std::string> set_values(const PanelDecl& decl, const nlohmann::json& values);
    // {"changed": the ids, "values": every value}, for the request.
    nlohmann::json request_json(const std::vector<std::string>& changed) const;
    // Applies the "panel" member of a plugin's answer.
    void apply_reply(const PanelDecl& decl, const nlohmann::json& reply);
    // {"items": each id with its label (null: the declared one), text,
    // enabled, visible, min, max and labels; "values": every value}.
    nlohmann::json to_json() const;
};

}  // namespace orvella::plugins

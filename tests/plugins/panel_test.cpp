/*
 * Checks how a plugin's panel is declared, turned into live state and kept up to date.
 * Declarations are validated directly and through manifest JSON, with each error message compared
 * in full. A state made from a declaration then takes values given by id and replies from the
 * plugin, and the tests watch its values, its widget overrides and the request it produces. Most
 * tests start from the same valid panel and reach its items by position, so the order of that
 * panel's items is shared knowledge across the tests.
 */
#include "plugins/panel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace orvella::plugins::panel_tests {
namespace {

using nlohmann::json;

// `count` characters of two bytes each, so a byte count would give twice as many.
std::string wide(std::size_t count) {
    // wide(48) is 96 bytes long and must still pass a limit of 48, which is how the tests tell a
    // limit in characters from one in bytes.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "é";
    return out;
}

// Sets just the kind and id. The other fields keep their defaults, so a test that breaks one rule
// doesn't trip another by accident.
PanelItemDecl widget(std::string kind, std::string id) {
    PanelItemDecl item;
    item.kind = std::move(kind);
    item.id = std::move(id);
    return item;
}

// The label has a default because a checkbox with a blank label is refused.
PanelItemDecl checkbox(std::string id, std::string label = "Show") {
    PanelItemDecl item = widget("checkbox", std::move(id));
    item.label = std::move(label);
    return item;
}

// The ends are stored unchecked, so tests can build a reversed range such as 5 to 4 on purpose. No
// default value is set.
PanelItemDecl slider(std::string id, std::int64_t min, std::int64_t max) {
    PanelItemDecl item = widget("slider", std::move(id));
    item.label = "Level";
    item.min = min;
    item.max = max;
    return item;
}

// The id stays empty, so the button goes by its command: button("older") is named 'older' in error
// messages and filed under "older" in the state.
PanelItemDecl button(std::string command) {
    PanelItemDecl item = widget("button", "");
    item.label = "Run";
    item.command = std::move(command);
    return item;
}

// A panel that passes every rule: a text, a checkbox, a slider and a button.
PanelDecl good_panel() {
    PanelDecl panel;
    panel.title = "Road tools";
    panel.help = "Cleans roads.";
    PanelItemDecl status = widget("text", "status");
    status.label = "Status";
    status.text = "Ready";
    // Tests index these items directly: 0 is the text, 1 the checkbox "snap", 2 the slider
    // "level", 3 the button. Append new items at the end, or those tests will change the wrong
    // widget.
    panel.items = {status, checkbox("snap"), slider("level", 0, 196), button("older")};
    return panel;
}

// The command lookup handed to validate. The ids used by cases meant to pass have to be listed
// here, including "refresh" for the panel's state command.
bool plugin_command(std::string_view id) {
    return id == "older" || id == "clean" || id == "refresh";
}

// The tail of the id error. It opens with the quote that closes the id, so a case writes the text
// up to and including the id and then adds this. An empty id therefore shows as ''.
const std::string kIdRule =
    "' is invalid or repeated (lower-case letters, digits and hyphens; a button's is its "
    "command's unless given)";

// For errors that name the item by its id. A button without an id of its own is named by its
// command, hence item_error("older", ...) for the button of good_panel().
std::string item_error(const std::string& id, const std::string& reason) {
    return "plugin.json: panel item '" + id + "': " + reason;
}

// Success when `error` is empty, else exactly that error.
template <class T>
void expect_outcome(const base::Result<T>& result, const std::string& error,
                    const std::string& what) {
    if (error.empty()) {
        EXPECT_TRUE(result.has_value()) << what << ": " << (result ? "" : result.error());
    } else {
        // ASSERT leaves just this helper, so error() isn't read from a success while the caller's
        // loop still goes on to its next case.
        ASSERT_FALSE(result.has_value()) << what;
        EXPECT_EQ(result.error(), error) << what;
    }
}

// One change to a fresh good_panel() and the complete message it should lead to.
struct RuleCase {
    const char* what;
    // A std::function rather than a plain function pointer, because some of the changes capture
    // values or the helpers of the test.
    std::function<void(PanelDecl&)> change;
    std::string error;  // empty: the panel passes
};

// Validation reports one error, so the order of the rules is part of what callers see. Cases that
// break two rules at once, such as a help and an icon both too long, fix which message comes
// first.
TEST(PanelDeclValidate, RulesInOrderWithTheirMessages) {
    const std::string title_error =
        "plugin.json: the panel's title must be one line of 1 to 48 characters";
    const std::string slider_default =
        item_error("level", "a slider's default is a whole number from min to max");
    // Both limits are inclusive: -1000000000 and 1000000000 pass, and one step beyond either is
    // refused.
    const std::string slider_range =
        item_error("level", "a slider's min must not be above its max, both within ±1000000000");
    // The return type is spelled out because a plain lambda would return a copy, and the changes
    // made through it would be lost.
    auto level = [](PanelDecl& p) -> PanelItemDecl& { return p.items[2]; };
    // The button replaced by one made from a slider of 5 to 9 and steps, with
    // these ends and no steps.
    auto button_from_slider = [](std::int64_t min, std::int64_t max) {
        // The ends are captured by value since the returned lambda runs after this call has ended.
        return [min, max](PanelDecl& p) {
            PanelItemDecl made = slider("go", 5, 9);
            made.steps = true;
            made.kind = "button";
            made.command = "older";
            made.min = min;
            made.max = max;
            // With steps off again, just the ends can cause the refusal. The pair (0, 9) leaves
            // the max as the only value that isn't zero, and (5, 0) leaves the min, so each is
            // tested alone.
            made.steps = false;
            p.items[3] = made;
        };
    };
    auto set_default = [&](json value) {
        // The value is copied because the parameter is gone by the time the change runs. The
        // helper `level` can be held by reference, as it lives until the end of the test.
        return [&, value](PanelDecl& p) { level(p).default_value = value; };
    };
    const std::vector<RuleCase> cases = {
        {"the good panel", [](PanelDecl&) {}, ""},
        {"title of 48 characters", [](PanelDecl& p) { p.title = wide(48); }, ""},
        {"title of 49 characters", [](PanelDecl& p) { p.title = wide(49); }, title_error},
        {"title trimmed to 48", [](PanelDecl& p) { p.title = "  " + wide(48) + "\n"; }, ""},
        {"title of spaces", [](PanelDecl& p) { p.title = "   "; }, title_error},
        {"title with a line break", [](PanelDecl& p) { p.title = "Road\ntools"; }, title_error},
        {"help of 2000", [](PanelDecl& p) { p.help = wide(2000); }, ""},
        {"help of 2001", [](PanelDecl& p) { p.help = wide(2001); },
         "plugin.json: panel help is too long"},
        {"icon of 2001", [](PanelDecl& p) { p.icon = wide(2001); },
         "plugin.json: panel icon is too long"},
        {"help before icon", [](PanelDecl& p) { p.icon = p.help = wide(2001); },
         "plugin.json: panel help is too long"},
        {"state command known", [](PanelDecl& p) { p.state = "refresh"; }, ""},
        {"state command unknown, cut to 80", [](PanelDecl& p) { p.state = wide(100); },
         "plugin.json: the panel's state command '" + wide(80) +
             "' isn't one of the plugin's commands"},
        {"no items", [](PanelDecl& p) { p.items.clear(); },
         "plugin.json: the panel needs 1 to 32 items"},
        {"32 items",
         [](PanelDecl& p) {
             // The ids c0 to c31 are distinct and the labels valid, so the count is the one thing
             // under test.
             p.items.clear();
             for (int i = 0; i < 32; ++i) p.items.push_back(checkbox("c" + std::to_string(i)));
         },
         ""},
        {"33 items",
         [](PanelDecl& p) {
             p.items.clear();
             // One more than the limit, again with valid and distinct items, so that no item rule
             // could explain the error.
             for (int i = 0; i < 33; ++i) p.items.push_back(checkbox("c" + std::to_string(i)));
         },
         "plugin.json: the panel needs 1 to 32 items"},
        {"kind in capitals", [](PanelDecl& p) { p.items[1].kind = "Checkbox"; },
         "plugin.json: panel item kind 'Checkbox' isn't text, checkbox, slider or button"},
        {"kind cut to 40", [](PanelDecl& p) { p.items[1].kind = wide(50); },
         "plugin.json: panel item kind '" + wide(40) + "' isn't text, checkbox, slider or button"},
        {"two buttons borrowing one command",
         [](PanelDecl& p) { p.items.push_back(button("older")); },
         "plugin.json: panel item id 'older" + kIdRule},
        {"a button with its own id beside one borrowing",
         [](PanelDecl& p) {
             // Two buttons may run the same command as long as their ids differ: here "older",
             // borrowed from the command, and "older-again".
             p.items.push_back(button("older"));
             p.items.back().id = "older-again";
         },
         ""},
        {"a slider does not borrow its command",
         [&](PanelDecl& p) {
             // The command is a known one, so the refusal comes from the empty id. If sliders
             // borrowed ids as buttons do, this one would be called "clean" and the id would be
             // accepted.
             level(p).id.clear();
             level(p).command = "clean";
         },
         "plugin.json: panel item id '" + kIdRule},
        {"an id in capitals", [](PanelDecl& p) { p.items[1].id = "Snap"; },
         "plugin.json: panel item id 'Snap" + kIdRule},
        {"an id repeated across kinds", [](PanelDecl& p) { p.items[1].id = "status"; },
         "plugin.json: panel item id 'status" + kIdRule},
        {"a widget id may equal a command id", [](PanelDecl& p) { p.items[1].id = "clean"; }, ""},
        {"label too long", [](PanelDecl& p) { p.items[0].label = wide(2001); },
         "plugin.json: panel item label is too long"},
        {"help too long", [](PanelDecl& p) { p.items[0].help = wide(2001); },
         "plugin.json: panel item help is too long"},
        {"text too long", [](PanelDecl& p) { p.items[0].text = wide(2001); },
         "plugin.json: panel item text is too long"},
        {"label before help", [](PanelDecl& p) { p.items[0].label = p.items[0].help = wide(2001); },
         "plugin.json: panel item label is too long"},
        {"a text with a command", [](PanelDecl& p) { p.items[0].command = "clean"; },
         item_error("status", "a text runs no command")},
        {"a button without a command",
         [](PanelDecl& p) {
             // The button gets its own id because, with no command to borrow from, an empty id
             // would be an error in itself and hide the one wanted here.
             p.items[3].id = "go";
             p.items[3].command.clear();
         },
         item_error("go", "a button needs a command")},
        {"a checkbox with a label of spaces", [](PanelDecl& p) { p.items[1].label = " \t "; },
         item_error("snap", "a checkbox needs a label")},
        {"an unknown command, cut to 80",
         [](PanelDecl& p) {
             // Without its own id the button would borrow this command, which is no valid id. The
             // message quotes the first 80 of the 90 characters.
             p.items[3].id = "go";
             p.items[3].command = wide(90);
         },
         item_error("go", "'" + wide(80) + "' isn't one of the plugin's commands")},
        // Each of a slider's values left on a button is refused on its own.
        {"a button from a slider keeping its max", button_from_slider(0, 9),
         item_error("go", "min, max and steps are for sliders")},
        {"a button from a slider keeping its min", button_from_slider(5, 0),
         item_error("go", "min, max and steps are for sliders")},
        {"a button with min 1", [](PanelDecl& p) { p.items[3].min = 1; },
         item_error("older", "min, max and steps are for sliders")},
        {"a checkbox with steps", [](PanelDecl& p) { p.items[1].steps = true; },
         item_error("snap", "min, max and steps are for sliders")},
        {"a checkbox with a text", [](PanelDecl& p) { p.items[1].text = "x"; },
         item_error("snap", "text is for texts")},
        {"a slider with steps", [&](PanelDecl& p) { level(p).steps = true; }, ""},
        {"slider default at max", set_default(196), ""},
        {"slider default as a float", set_default(196.0), ""},
        {"slider default at min", set_default(0), ""},
        {"slider default above max", set_default(197), slider_default},
        {"slider default below min", set_default(-1), slider_default},
        {"slider default with a fraction", set_default(2.5), slider_default},
        {"slider default as a string", set_default("5"), slider_default},
        {"slider min above max",
         [&](PanelDecl& p) {
             // No default is set, so the reversed ends are the only broken rule.
             level(p).min = 5;
             level(p).max = 4;
         },
         slider_range},
        {"default tested before the range",
         [&](PanelDecl& p) {
             level(p).min = 5;
             level(p).max = 4;
             // No number lies in a range of 5 to 4, so the default is broken along with the range,
             // and the message about the default is the one expected.
             level(p).default_value = json(4);
         },
         slider_default},
        {"slider max above the limit", [&](PanelDecl& p) { level(p).max = 1'000'000'001; },
         slider_range},
        {"slider min below the limit", [&](PanelDecl& p) { level(p).min = -1'000'000'001; },
         slider_range},
        {"slider at both limits",
         [&](PanelDecl& p) {
             level(p).min = -1'000'000'000;
             level(p).max = 1'000'000'000;
         },
         ""},
        {"checkbox default of 1", [](PanelDecl& p) { p.items[1].default_value = json(1); },
         item_error("snap", "a checkbox's default is true or false")},
        {"checkbox default true", [](PanelDecl& p) { p.items[1].default_value = json(true); }, ""},
        {"a text with a default", [](PanelDecl& p) { p.items[0].default_value = json("x"); },
         item_error("status", "only checkboxes and sliders have a default")},
        {"a button with a default", [](PanelDecl& p) { p.items[3].default_value = json(false); },
         item_error("older", "only checkboxes and sliders have a default")},
        {"the first broken item wins",
         [](PanelDecl& p) {
             // The later item is broken first in the code, to show that the position in the panel
             // decides and not the order of the changes.
             p.items[1].text = "x";
             p.items[0].command = "clean";
         },
         item_error("status", "a text runs no command")},
    };
    for (const RuleCase& c : cases) {
        // A new panel for each case, so that changes don't add up from one case to the next.
        PanelDecl panel = good_panel();
        c.change(panel);
        expect_outcome(panel.validate(plugin_command), c.error, c.what);
    }
}

// The same rules on plugin.json texts: the reader's records reach the panel's
// rules through the manifest checks.
TEST(PanelDeclValidate, ThroughPluginJson) {
    // Wraps the items in a manifest that is valid otherwise. Its only command is "older", so a
    // button in the cases has to name that one to get past the command rule.
    const auto manifest = [](const std::string& items) {
        return R"({"id": "roads", "name": "Roads", "version": "1.0.0",
                   "commands": [{"id": "older", "label": "Older"}],
                   "panel": {"title": "Road tools", "items": [)" +
               items + "]}}";
    };
    // The item written as an array gives its fields by position: kind first, label third, command
    // sixth, and the trailing 1 lands in a field meant for sliders. The last case shows that a
    // default of null counts as none, since a text with a real default is refused.
    const struct {
        std::string items;
        std::string error;
    } cases[] = {
        {R"({"kind": "slider", "id": "level", "max": 196, "default": 196.0})", ""},
        {R"({"kind": "slider", "id": "level", "max": 196, "default": 197})",
         item_error("level", "a slider's default is a whole number from min to max")},
        {R"({"kind": "button", "command": "older"}, {"kind": "button", "command": "older"})",
         "plugin.json: panel item id 'older" + kIdRule},
        {R"(["button", "", "Run", "", "", "older", null, 1])",
         item_error("older", "min, max and steps are for sliders")},
        {R"({"kind": "checkbox", "id": "snap", "label": "  ", "default": true})",
         item_error("snap", "a checkbox needs a label")},
        {R"({"kind": "text", "id": "status", "default": null, "text": "Ready"})", ""},
    };
    for (const auto& c : cases) {
        expect_outcome(Manifest::from_json(manifest(c.items)), c.error, c.items);
    }
}

// This manifest lists no commands although its button names one, so the test relies on parse
// reading the panel without applying the command rule.
TEST(PanelStateMake, FromPluginJson) {
    const auto read = Manifest::parse(R"({"id": "roads", "name": "Roads", "version": "1.0.0",
        "panel": {"title": "Road tools", "items": [
            {"kind": "slider", "id": "level", "min": 10, "max": 196, "default": 20.0},
            {"kind": "checkbox", "id": "snap", "label": "Snap", "default": true},
            {"kind": "button", "label": "Run", "command": "older"}]}})");
    // Both assertions stop the test before `read` or its panel is dereferenced while empty.
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->panel.has_value());
    PanelState state = PanelState::make(*read->panel);
    EXPECT_TRUE(state.same_decl(*read->panel));
    // The json library treats 20 and 20.0 as equal, so this compares the amount and not how the
    // number is stored.
    EXPECT_EQ(state.request_json({}),
              json::parse(R"({"changed": [], "values": {"level": 20, "snap": true}})"));
    // The button has no id here, so its state is found under its command.
    EXPECT_EQ(state.items.count("older"), 1u);
}

TEST(PanelWholeNumber, IntegersAndWholeFloats) {
    const std::int64_t biggest = std::numeric_limits<std::int64_t>::max();
    const std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    // Integers pass over the full signed 64-bit range, and one above its maximum gives nullopt.
    // Floats have to be whole and are held to a narrower limit: 1e9 passes, while 1000000001.0 is
    // refused even though a double holds it exactly. Booleans and numeric strings aren't
    // converted.
    const struct {
        json value;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {json(5), 5},
        {json(-5), -5},
        {json::parse("9223372036854775807"), biggest},
        {json::parse("-9223372036854775808"), smallest},
        {json::parse("9223372036854775808"), std::nullopt},
        {json::parse("18446744073709551615"), std::nullopt},
        {json(196.0), 196},
        {json(-0.0), 0},
        {json(1e9), 1'000'000'000},
        {json(-1e9), -1'000'000'000},
        {json(1000000001.0), std::nullopt},
        {json(2.5), std::nullopt},
        {json(std::numeric_limits<double>::infinity()), std::nullopt},
        {json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {json("5"), std::nullopt},
        {json(true), std::nullopt},
        {json(nullptr), std::nullopt},
        {json::array({5}), std::nullopt},
    };
    for (const auto& c : cases) {
        // dump() writes infinity and NaN as null, so a failure in those rows is labelled null as
        // well.
        EXPECT_EQ(whole_number(c.value), c.expected) << c.value.dump();
    }
}

// make() accepts a declaration that validate would refuse and settles on usable values, so several
// of the widgets added here break the rules on purpose.
TEST(PanelStateMake, StartsFromTheDeclaration) {
    PanelDecl panel = good_panel();
    panel.items[1].default_value = json(true);
    PanelItemDecl off = checkbox("off");
    off.default_value = json(1);  // not true or false: the box starts unticked
    PanelItemDecl high = slider("high", 10, 20);
    // Whole but above the max, so the slider starts at 20 and not at its min.
    high.default_value = json(500.0);
    // A reversed range collapses onto its min: the state holds 5 to 5 and the value is 5.
    PanelItemDecl odd = slider("odd", 5, 4);
    PanelItemDecl fraction = slider("fraction", 3, 9);
    // A fraction is dropped and not rounded, so the slider starts at its min of 3.
    fraction.default_value = json(4.5);
    panel.items.insert(panel.items.end(), {off, high, odd, fraction});

    const PanelState state = PanelState::make(panel);
    ASSERT_NE(state.decl, nullptr);
    EXPECT_EQ(*state.decl, panel);
    // Only checkboxes and sliders have a value, so "status" and "older" are absent. "level"
    // declares no default and starts at its min.
    const std::map<std::string, base::JsonValue> values = {
        {"snap", json(true)}, {"off", json(false)}, {"level", json(0)},
        {"high", json(20)},   {"odd", json(5)},     {"fraction", json(3)},
    };
    EXPECT_EQ(state.values, values);

    // The four items of good_panel() and the four added above: texts and buttons get a state too,
    // though they have no value.
    ASSERT_EQ(state.items.size(), 8u);
    ItemState status;
    status.text = "Ready";
    EXPECT_EQ(state.items.at("status"), status);
    // The declared label "Run" isn't copied into the state, so the button's state equals an
    // untouched one.
    EXPECT_EQ(state.items.at("older"), ItemState{});
    const ItemState& range = state.items.at("odd");
    EXPECT_EQ(range.min, 5);
    EXPECT_EQ(range.max, 5);
    EXPECT_EQ(state.items.at("level").max, 196);
    EXPECT_TRUE(state.items.at("level").enabled);
    EXPECT_TRUE(state.items.at("level").visible);
    // An unset label means that no reply has replaced the declared one.
    EXPECT_FALSE(state.items.at("level").label.has_value());
}

// Each change is small and made alone, at the level of the panel or of one item, and has to be
// enough for the state to count as made from another declaration.
TEST(PanelStateSameDecl, ComparesEveryField) {
    const PanelDecl panel = good_panel();
    const PanelState state = PanelState::make(panel);
    EXPECT_TRUE(state.same_decl(panel));
    const std::vector<std::function<void(PanelDecl&)>> changes = {
        [](PanelDecl& p) { p.title = "Other"; },
        [](PanelDecl& p) { p.state = "refresh"; },
        [](PanelDecl& p) { p.items[0].text = "Busy"; },
        [](PanelDecl& p) { p.items[2].max = 195; },
        [](PanelDecl& p) { p.items[2].steps = true; },
        [](PanelDecl& p) { p.items[2].default_value = json(3); },
        [](PanelDecl& p) { p.items.pop_back(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Copied afresh so that one difference is tested at a time and an earlier one can't hide a
        // miss.
        PanelDecl other = panel;
        changes[i](other);
        EXPECT_FALSE(state.same_decl(other)) << "change " << i;
    }
    // A state that make() never filled must answer false here as well.
    EXPECT_FALSE(PanelState{}.same_decl(panel));
}

// The result lists the ids whose values were accepted, even if the value ends up the same: -3 is
// clamped to 0, where "level" already stood, and is still reported. Values of the wrong type and
// ids of texts, buttons or unknown widgets are skipped. "snap" comes before "level" because the
// panel declares it first.
TEST(PanelStateSetValues, TakesCheckboxesAndSlidersInDeclarationOrder) {
    const PanelDecl panel = good_panel();
    const struct {
        json given;
        std::vector<std::string> changed;
        json values;
    } cases[] = {
        {{{"level", 500}}, {"level"}, {{"level", 196}, {"snap", false}}},
        {{{"level", -3}}, {"level"}, {{"level", 0}, {"snap", false}}},
        {{{"level", 7.0}}, {"level"}, {{"level", 7}, {"snap", false}}},
        {{{"level", "5"}}, {}, {{"level", 0}, {"snap", false}}},
        {{{"level", 2.5}}, {}, {{"level", 0}, {"snap", false}}},
        {{{"snap", 1}}, {}, {{"level", 0}, {"snap", false}}},
        {{{"status", "x"}, {"older", true}, {"nothing", 3}}, {}, {{"level", 0}, {"snap", false}}},
        {{{"level", 9}, {"snap", true}}, {"snap", "level"}, {{"level", 9}, {"snap", true}}},
        {json::array({true}), {}, {{"level", 0}, {"snap", false}}},
        {json("level"), {}, {{"level", 0}, {"snap", false}}},
    };
    for (const auto& c : cases) {
        // Each case begins with "level" at 0 and "snap" at false, which is what the refused inputs
        // have to leave in place.
        PanelState state = PanelState::make(panel);
        EXPECT_EQ(state.set_values(panel, c.given), c.changed) << c.given.dump();
        EXPECT_EQ(state.request_json({})["values"], c.values) << c.given.dump();
    }
}

TEST(PanelStateSetValues, ClampsToTheCurrentRange) {
    const PanelDecl panel = good_panel();
    PanelState state = PanelState::make(panel);
    // Narrows the range from the declared 0 to 196 down to 10 to 50. From here on 100 becomes 50
    // and 1 becomes 10, though both fit the declared range.
    state.apply_reply(panel, {{"items", {{"level", {{"min", 10}, {"max", 50}}}}}});
    EXPECT_EQ(state.set_values(panel, {{"level", 100}}), std::vector<std::string>{"level"});
    EXPECT_EQ(state.values.at("level").get(), json(50));
    state.set_values(panel, {{"level", 1}});
    EXPECT_EQ(state.values.at("level").get(), json(10));
    // A widget without a state uses the declared range.
    state.items.erase("level");
    state.set_values(panel, {{"level", 1000}});
    EXPECT_EQ(state.values.at("level").get(), json(196));
}

TEST(PanelStateRequestJson, CopiesTheValuesAndTheChangedIds) {
    const PanelDecl panel = good_panel();
    PanelState state = PanelState::make(panel);
    // The returned ids go straight into the request, which keeps their order.
    const auto changed = state.set_values(panel, {{"snap", true}, {"level", 12}});
    EXPECT_EQ(
        state.request_json(changed),
        json::parse(R"({"changed": ["snap", "level"], "values": {"level": 12, "snap": true}})"));
    // Comparing the text also pins the number's form, 12 and not 12.0, which comparing json values
    // would let through.
    EXPECT_EQ(state.request_json({}).dump(), R"({"changed":[],"values":{"level":12,"snap":true}})");
}

TEST(PanelStateApplyReply, UpdatesWidgets) {
    PanelDecl panel = good_panel();
    panel.items[1].label = "Snap ends";
    PanelState state = PanelState::make(panel);
    const std::string long_text(5000, 'x');
    // One reply mixes usable and unusable fields to show that each is judged alone: "older" is
    // hidden although its "enabled" is ignored, and an unknown id creates no state.
    state.apply_reply(panel,
                      {{"items",
                        {{"status", {{"text", long_text}, {"label", wide(250)}}},
                         {"snap", {{"label", "Snap now"}, {"enabled", false}, {"text", "no"}}},
                         {"older", {{"visible", false}, {"enabled", "no"}}},
                         {"nobody", {{"label", "x"}}}}}});
    // Long texts are cut rather than refused: 5000 characters to 4000, and a label of 250 to 200,
    // counted in characters.
    EXPECT_EQ(state.items.at("status").text, std::string(4000, 'x'));
    EXPECT_EQ(state.items.at("status").label, wide(200));
    EXPECT_EQ(state.items.at("snap").label, "Snap now");
    EXPECT_FALSE(state.items.at("snap").enabled);
    EXPECT_EQ(state.items.at("snap").text, "");  // text is a text widget's only
    EXPECT_FALSE(state.items.at("older").visible);
    EXPECT_TRUE(state.items.at("older").enabled);  // a string is no flag
    EXPECT_EQ(state.items.count("nobody"), 0u);

    // null brings the declared label back; other types leave the override.
    state.apply_reply(panel,
                      {{"items", {{"snap", {{"label", 5}}}, {"status", {{"label", nullptr}}}}}});
    EXPECT_EQ(state.items.at("snap").label, "Snap now");
    EXPECT_FALSE(state.items.at("status").label.has_value());

    // An answer that is no object, or whose items are no object, changes no widget.
    const PanelState before = state;
    // The last reply does have an object for its items, but the entry for "snap" is a string,
    // which has to be ignored too.
    for (const json& reply : {json("x"), json::array(), json{{"items", json::array({1})}},
                              json{{"items", {{"snap", "hidden"}}}}}) {
        state.apply_reply(panel, reply);
        EXPECT_EQ(state.items, before.items) << reply.dump();
        EXPECT_EQ(state.values, before.values) << reply.dump();
    }
}

TEST(PanelStateApplyReply, SliderRangeLabelsAndValue) {
    const PanelDecl panel = good_panel();
    // Each case starts from the range 0 to 196 with the value at 196. An end that isn't a whole
    // number or lies past the limit is ignored, while the other end may still change: "3" and
    // 300.0 give 0 to 300. If the resulting min is above the max, as with 60 and 50, the old range
    // stays.
    const struct {
        const char* what;
        json update;
        std::int64_t min, max, value;
    } cases[] = {
        {"narrowed below the value", {{"min", 0}, {"max", 50}}, 0, 50, 50},
        {"min above max changes neither", {{"min", 60}, {"max", 50}}, 0, 196, 196},
        {"raised min", {{"min", 100}}, 100, 196, 196},
        {"max past the limit", {{"max", 1'000'000'001}}, 0, 196, 196},
        {"min past the limit", {{"min", -1'000'000'001}}, 0, 196, 196},
        {"min not a whole number keeps its end", {{"min", "3"}, {"max", 300.0}}, 0, 300, 196},
        {"whole floats", {{"min", -20.0}, {"max", 20}}, -20, 20, 20},
    };
    for (const auto& c : cases) {
        PanelState state = PanelState::make(panel);
        // The value sits at the top of the range, so lowering the max has to pull it down, while
        // raising the min or widening the range leaves it alone.
        state.set_values(panel, {{"level", 196}});
        state.apply_reply(panel, {{"items", {{"level", c.update}}}});
        EXPECT_EQ(state.items.at("level").min, c.min) << c.what;
        EXPECT_EQ(state.items.at("level").max, c.max) << c.what;
        EXPECT_EQ(state.values.at("level").get(), json(c.value)) << c.what;
    }

    PanelState state = PanelState::make(panel);
    json labels = json::array();
    for (int i = 0; i < 2500; ++i) labels.push_back(std::to_string(i));
    // A label that isn't a string becomes an empty one instead of being removed, so the labels
    // after it keep their index.
    labels[3] = 5;
    state.apply_reply(
        panel, {{"items", {{"level", {{"labels", labels}}}, {"snap", {{"labels", labels}}}}}});
    const auto& kept = state.items.at("level").labels;
    // Of the 2500 labels the first 2000 are kept. The assertion also guards the indexing below, up
    // to 1999.
    ASSERT_EQ(kept.size(), 2000u);
    EXPECT_EQ(kept[2], "2");
    EXPECT_EQ(kept[3], "");
    EXPECT_EQ(kept[1999], "1999");
    EXPECT_TRUE(state.items.at("snap").labels.empty());  // labels are a slider's
    // Labels that aren't an array leave the earlier ones in place.
    state.apply_reply(panel, {{"items", {{"level", {{"labels", "none"}}}}}});
    EXPECT_EQ(state.items.at("level").labels.size(), 2000u);
}

TEST(PanelStateApplyReply, ValuesThenClamped) {
    const PanelDecl panel = good_panel();
    PanelState state = PanelState::make(panel);
    // Values are applied after the widgets, so they meet the new range.
    state.apply_reply(panel, {{"items", {{"level", {{"max", 40}}}}},
                              {"values", {{"level", 90}, {"snap", true}}}});
    EXPECT_EQ(state.values.at("level").get(), json(40));
    EXPECT_EQ(state.values.at("snap").get(), json(true));

    // A slider value that is no JSON integer becomes the slider's min after any answer.
    for (const json& odd : {json(7.0), json::parse("9223372036854775808"), json("8")}) {
        // Puts the min at 5, inside a range that still ends at 40, so the expected 5 can't be
        // mistaken for the max or the declared min.
        state.apply_reply(panel, {{"items", {{"level", {{"min", 5}}}}}});
        // Written directly because set_values would turn 7.0 into an integer or refuse the other
        // two.
        state.values["level"] = odd;
        // Even a reply that is no object has the values checked again. 7.0 lies within 5 to 40 and
        // is still replaced, because it is stored as a float.
        state.apply_reply(panel, json("no object"));
        EXPECT_EQ(state.values.at("level").get(), json(5)) << odd.dump();
    }
}

}  // namespace
}  // namespace orvella::plugins::panel_tests

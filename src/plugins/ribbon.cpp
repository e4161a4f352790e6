// The ribbon tab rules.
#include "plugins/ribbon.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::plugins {

namespace text = base::text;

namespace {

// Checks a plugin's declared ribbon tab against the plugin's own manifest and turns the references
// in it into what they stand for. `TabDecl::validate` goes from the label down through groups,
// items and menu entries, and the first failed check ends the walk with its message. Every
// reference, directly in a group or inside a menu, is tested through `resolve_item`, so validation
// accepts exactly what that lookup can find. Nothing is stored between calls.
constexpr std::string_view kToolPrefix = "tool:";
constexpr std::size_t kMaxTabLabelChars = 32;
constexpr std::size_t kMaxGroups = 8;
constexpr std::size_t kMaxGroupItems = 16;
constexpr std::size_t kMaxMenuItems = 32;

base::Result<void> tab_reference(const Manifest& manifest, std::string_view reference) {
    if (resolve_item(manifest, reference)) return {};
    return fail_manifest("the tab names '" + quoted_value(reference) +
                         "', which isn't one of the plugin's commands, tools (tool:<id>) or its "
                         "panel (panel)");
}

// Menu entries are plain references, so a menu can't hold another menu.
base::Result<void> check_tab_menu(const Manifest& manifest, const MenuDecl& menu) {
    if (auto ok = check_text("menu label", menu.menu); !ok) return ok;
    if (auto ok = check_length("menu help", menu.help); !ok) return ok;
    if (auto ok = check_length("menu icon", menu.icon); !ok) return ok;
    if (menu.items.empty() || menu.items.size() > kMaxMenuItems) {
        return fail_manifest("menu '" + quoted_value(menu.menu) + "' needs 1 to " +
                             std::to_string(kMaxMenuItems) + " items");
    }
    for (const std::string& entry : menu.items) {
        if (auto ok = tab_reference(manifest, entry); !ok) return ok;
    }
    return {};
}

base::Result<void> check_tab_group(const Manifest& manifest, const GroupDecl& group) {
    if (auto ok = check_text("group label", group.label); !ok) return ok;
    if (group.items.empty() || group.items.size() > kMaxGroupItems) {
        return fail_manifest("tab group '" + quoted_value(group.label) + "' needs 1 to " +
                             std::to_string(kMaxGroupItems) + " items");
    }
    for (const ItemDecl& item : group.items) {
        // An item that isn't a string is taken to be a menu; a third kind in the variant would
        // make `std::get` throw here.
        auto ok = std::holds_alternative<std::string>(item)
                      ? tab_reference(manifest, std::get<std::string>(item))
                      : check_tab_menu(manifest, std::get<MenuDecl>(item));
        if (!ok) return ok;
    }
    return {};
}

}  // namespace

// The panel and tool results point into `manifest`, so it must outlive them and its tools must not
// be moved meanwhile.
std::optional<ItemTarget> resolve_item(const Manifest& manifest, std::string_view reference) {
    // Without a declared panel, the word "panel" goes on to the command lookup below.
    if (reference == "panel" && manifest.panel) return PanelRef{&*manifest.panel};
    if (reference.starts_with(kToolPrefix)) {
        const std::string_view id = reference.substr(kToolPrefix.size());
        const auto tool = std::find_if(manifest.tools.begin(), manifest.tools.end(),
                                       [id](const ToolDecl& t) { return t.id == id; });
        // The prefix decides: "tool:crop" looks for the tool id "crop" and, if there is none,
        // fails without trying the commands.
        if (tool == manifest.tools.end()) return std::nullopt;
        return &*tool;
    }
    if (const CommandDecl* command = find_command(manifest, reference)) return command;
    return std::nullopt;
}

base::Result<void> TabDecl::validate(const Manifest& manifest) const {
    if (!is_one_line(label, kMaxTabLabelChars)) {
        return fail_manifest("the tab's label must be one line of 1 to " +
                             std::to_string(kMaxTabLabelChars) + " characters");
    }
    // Compared without outer blanks and ASCII case, so neither can disguise a reserved name.
    const std::string_view trimmed = text::trim(label);
    for (const std::string_view name : kAppTabNames) {
        if (text::eq_ignore_ascii_case(trimmed, name)) {
            return fail_manifest("the tab can't be called '" + quoted_value(trimmed) +
                                 "', the name of one of Orvella's tabs");
        }
    }
    // With the other limits this bounds a tab to 8 × 16 × 32 = 4096 references.
    if (groups.empty() || groups.size() > kMaxGroups) {
        return fail_manifest("the tab needs 1 to " + std::to_string(kMaxGroups) + " groups");
    }
    for (const GroupDecl& group : groups) {
        if (auto ok = check_tab_group(manifest, group); !ok) return ok;
    }
    return {};
}

}  // namespace orvella::plugins

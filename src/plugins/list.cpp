// The process-wide plugin list and the request language.
#include "plugins/list.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "analysis/tools.hpp"
#include "base/text.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::plugins {

namespace {

struct PluginList {
    std::shared_mutex lock;
    // In registration order; no two entries share an id.
    std::vector<PluginHandle> entries;
};

PluginList& plugin_list() {
    static PluginList list;
    return list;
}

struct LangSetting {
    std::shared_mutex lock;
    std::string code;
};

LangSetting& lang_setting() {
    static LangSetting lang;
    return lang;
}

// The catalogue builds the plugin tools from the list; every change of the
// list makes it build them again. Called with no lock held.
void forget_plugin_tools() {
    analysis::forget_provider_tools("plugins");
}

PluginHandle first_with_id(const std::vector<PluginHandle>& entries, std::string_view id) {
    for (const auto& p : entries)
        if (p->id() == id) return p;
    return nullptr;
}

void drop_entries_with_id(std::vector<PluginHandle>& entries, std::string_view id) {
    std::erase_if(entries, [&](const PluginHandle& p) { return p->id() == id; });
}

}  // namespace

std::vector<std::string> Plugin::qualified_skill_names() const {
    std::vector<std::string> names;
    names.reserve(manifest.skills.size());
    for (const auto& skill : manifest.skills) names.push_back(manifest.id + ":" + skill);
    return names;
}

PluginHandle find(std::string_view id) {
    auto& list = plugin_list();
    const std::shared_lock lock(list.lock);
    return first_with_id(list.entries, id);
}

std::vector<PluginHandle> in_list_order() {
    auto& list = plugin_list();
    const std::shared_lock lock(list.lock);
    return list.entries;
}

std::vector<PluginHandle> all() {
    std::vector<PluginHandle> copy = in_list_order();
    const auto order = order_by_lower_name(
        copy.size(), [&](std::size_t i) -> std::string_view { return copy[i]->name(); });
    std::vector<PluginHandle> out;
    out.reserve(copy.size());
    for (const std::size_t i : order) out.push_back(std::move(copy[i]));
    return out;
}

PluginHandle register_plugin(Plugin plugin) {
    auto record = std::make_shared<Plugin>(std::move(plugin));
    {
        auto& list = plugin_list();
        const std::unique_lock lock(list.lock);
        // The flag of a plugin loaded again during the run is the one the
        // user left it with, read under the same lock that replaces it, so a
        // plugin turned off meanwhile does not come back on.
        const PluginHandle old = first_with_id(list.entries, record->id());
        record->enabled = old ? old->enabled : true;
        drop_entries_with_id(list.entries, record->id());
        list.entries.push_back(record);
    }
    forget_plugin_tools();
    return record;
}

void unregister(std::string_view id) {
    {
        auto& list = plugin_list();
        const std::unique_lock lock(list.lock);
        drop_entries_with_id(list.entries, id);
    }
    forget_plugin_tools();
}

std::string no_plugin(std::string_view id) {
    return "no plugin '" + base::text::quoted_prefix(id) + "'";
}

base::Result<void> set_enabled(std::string_view id, bool enabled) {
    {
        auto& list = plugin_list();
        const std::unique_lock lock(list.lock);
        auto it = std::find_if(list.entries.begin(), list.entries.end(),
                               [&](const PluginHandle& p) { return p->id() == id; });
        if (it == list.entries.end()) return base::fail(no_plugin(id));
        if ((*it)->enabled != enabled) {
            // Records are never changed in place: a call that is running
            // keeps the one it started with.
            Plugin copy = **it;
            copy.enabled = enabled;
            *it = std::make_shared<const Plugin>(std::move(copy));
        }
    }
    forget_plugin_tools();
    return {};
}

std::optional<std::pair<std::string_view, std::string_view>> split_id(std::string_view text) {
    constexpr std::string_view prefix = "plugin:";
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = text.substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{rest.substr(0, slash), rest.substr(slash + 1)};
}

std::optional<ResolvedCommand> resolve_command(std::string_view text) {
    const auto parts = split_id(text);
    if (!parts) return std::nullopt;
    auto plugin = find(parts->first);
    if (!plugin || !plugin->enabled) return std::nullopt;
    const CommandDecl* command = find_command(plugin->manifest, parts->second);
    if (command == nullptr) return std::nullopt;
    return ResolvedCommand{*command, std::string(text), std::move(plugin)};
}

std::string current_lang() {
    auto& lang = lang_setting();
    const std::shared_lock lock(lang.lock);
    return lang.code.empty() ? std::string("en") : lang.code;
}

void set_lang(std::string code) {
    auto& lang = lang_setting();
    const std::unique_lock lock(lang.lock);
    lang.code = std::move(code);
}

}  // namespace orvella::plugins

// The process-wide registry of run-time tool providers. A provider's tool list
// is built on first use, one list at a time, and every record ever listed is
// kept (once) until the process ends, so the records it hands out never dangle.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "base/log.hpp"

namespace orvella::analysis {

namespace {

using ToolList = std::vector<ToolSpec>;

struct Provider {
    std::string name;
    ProviderInit init;
    ProviderRun run;
    // The cached list; none until built and after forgetting.
    std::optional<std::vector<const ToolSpec*>> tools;
    // Counts the forgettings: a list built from what the provider showed
    // before one is handed to its caller but not kept.
    std::uint64_t generation = 0;
};

struct Registry {
    std::shared_mutex lock;
    // Held while a provider's list is built, so that two lists are never
    // built at the same time and no list is built twice.
    std::mutex init;
    std::vector<Provider> providers;
    // Every distinct record a provider ever listed, by provider and id, kept
    // whether or not a provider still lists it: records handed out never
    // dangle, and a list built again after a change (a plugin turned off and
    // on, another added) adds nothing for the tools it showed before.
    std::unordered_multimap<std::string, std::unique_ptr<const ToolSpec>> records;
};

Registry& registry() {
    // Never destroyed: records may be read by threads still running at exit.
    static Registry* const r = new Registry;
    return *r;
}

Provider* provider_named(Registry& r, std::string_view name) {
    for (Provider& p : r.providers) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

// The providers whose lists this thread is building: a provider whose init
// looks tools up sees its own list as empty instead of waiting for itself.
thread_local std::vector<std::string> building_here;

// Marks a provider as being built on this thread for as long as it lives.
class BuildingHere {
  public:
    explicit BuildingHere(std::string name) { building_here.push_back(std::move(name)); }
    ~BuildingHere() { building_here.pop_back(); }
    BuildingHere(const BuildingHere&) = delete;
    BuildingHere& operator=(const BuildingHere&) = delete;
};

// The kept records for the list, each one kept already reused (with the
// registry's write lock held).
std::vector<const ToolSpec*> keep_records(Registry& r, std::string_view provider, ToolList list) {
    std::vector<const ToolSpec*> out;
    out.reserve(list.size());
    for (ToolSpec& spec : list) {
        std::string key = std::string(provider) + '\n' + spec.id;
        const ToolSpec* found = nullptr;
        for (auto [it, end] = r.records.equal_range(key); it != end; ++it) {
            if (*it->second == spec) {
                found = it->second.get();
                break;
            }
        }
        if (found == nullptr) {
            auto record = std::make_unique<const ToolSpec>(std::move(spec));
            found = record.get();
            r.records.emplace(std::move(key), std::move(record));
        }
        out.push_back(found);
    }
    return out;
}

ToolList built_list(const std::string& name, const ProviderInit& init) {
    ToolList list;
    try {
        if (init) list = init();
    } catch (...) {
        list.clear();
        base::log::error("orvella_analysis", "the external tools '" + name + "' failed to load");
    }
    // A record's real run is its provider's: one held after its provider
    // stopped listing it must not reach the provider's code on its own.
    for (ToolSpec& spec : list) spec.run = external_run_placeholder;
    return list;
}

}  // namespace

void register_provider(std::string name, ProviderInit init, ProviderRun run) {
    Registry& r = registry();
    const std::unique_lock write(r.lock);
    if (provider_named(r, name) != nullptr) return;
    r.providers.push_back(Provider{std::move(name), std::move(init), std::move(run), std::nullopt});
}

std::vector<const ToolSpec*> provider_tools(std::string_view name) {
    Registry& r = registry();
    {
        const std::shared_lock read(r.lock);
        const Provider* p = provider_named(r, name);
        if (p == nullptr) return {};
        if (p->tools) return *p->tools;
    }
    if (std::find(building_here.begin(), building_here.end(), name) != building_here.end()) {
        return {};
    }
    // The init mutex is taken only by the outermost build on this thread: a
    // provider's init may ask for another provider's tools.
    std::unique_lock<std::mutex> one_at_a_time(r.init, std::defer_lock);
    if (building_here.empty()) one_at_a_time.lock();
    std::string own_name;
    ProviderInit init;
    std::uint64_t generation = 0;
    {
        const std::shared_lock read(r.lock);
        const Provider* p = provider_named(r, name);
        if (p == nullptr) return {};
        if (p->tools) return *p->tools;
        own_name = p->name;
        init = p->init;
        generation = p->generation;
    }
    ToolList list;
    {
        const BuildingHere mark(own_name);
        list = built_list(own_name, init);
    }

    const std::unique_lock write(r.lock);
    std::vector<const ToolSpec*> kept = keep_records(r, own_name, std::move(list));
    Provider* p = provider_named(r, name);
    if (p == nullptr || p->generation != generation) return kept;
    if (!p->tools) p->tools = std::move(kept);
    return *p->tools;
}

void forget_provider_tools(std::string_view name) {
    Registry& r = registry();
    const std::unique_lock write(r.lock);
    if (Provider* p = provider_named(r, name)) {
        p->tools.reset();
        ++p->generation;
    }
}

std::vector<const ToolSpec*> registered_tools() {
    std::vector<std::string> names;
    {
        Registry& r = registry();
        const std::shared_lock read(r.lock);
        names.reserve(r.providers.size());
        for (const Provider& p : r.providers) names.push_back(p.name);
    }
    std::vector<const ToolSpec*> out;
    for (const std::string& name : names) {
        const auto tools = provider_tools(name);
        out.insert(out.end(), tools.begin(), tools.end());
    }
    return out;
}

std::optional<ToolOwner> tool_owner(const ToolSpec& spec) {
    if (is_builtin(spec)) return std::nullopt;
    std::vector<ToolOwner> owners;
    {
        Registry& r = registry();
        const std::shared_lock read(r.lock);
        owners.reserve(r.providers.size());
        for (const Provider& p : r.providers) owners.push_back(ToolOwner{p.name, p.run});
    }
    for (ToolOwner& owner : owners) {
        for (const ToolSpec* tool : provider_tools(owner.name)) {
            if (tool->id == spec.id) return std::move(owner);
        }
    }
    return std::nullopt;
}

base::Result<ToolOutput> external_run_placeholder(ToolHost&, const nlohmann::json&) {
    return base::fail("this tool runs through the external suite");
}

}  // namespace orvella::analysis

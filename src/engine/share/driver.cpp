// The share driver: builds a share's content, chooses where it goes, writes
// it whole and records it in the project's shared items; and the updates of
// "Publish › Manage", which run an earlier share again into its own file.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"
#include "map/map.hpp"

namespace orvella::engine::sharing {

namespace {

// append_item drops the item at the front of the list once this many are held.
constexpr std::size_t kMaxSharedItems = 1000;

// Where a share without "path" goes: the store "store" names, else the first
// store of the list (whether it may receive files is checked after).
base::Result<const DataStore*> target_store(const Project& p, const nlohmann::json& params) {
    // A store that is named but missing is an error; the first store is used only when none was
    // named.
    if (const auto store = params::get_str(params, "store")) {
        const DataStore* found = find_store(p.data_stores, *store);
        if (!found) return base::fail("no data store '" + base::text::quoted_prefix(*store) + "'");
        return found;
    }
    // The result points into the project's store list, so it holds only while that list isn't
    // changed.
    if (!p.data_stores.empty()) return &p.data_stores.front();
    return base::fail(
        std::string("pass a path, or register a data store (Publish › Manage › Data Stores)"));
}

}  // namespace

// The first store with that name wins, ASCII case ignored. The pointer leads into the given list
// and lasts no longer than its elements stay in place.
const DataStore* find_store(const std::vector<DataStore>& stores, std::string_view name) {
    for (const auto& store : stores) {
        if (base::text::eq_ignore_ascii_case(store.name, name)) return &store;
    }
    return nullptr;
}

std::string store_refusal(const DataStore& store) {
    return "the data store '" + store.name +
           "' came with the opened project; register it again (Publish › Manage › Data Stores) "
           "to write to " +
           store.path;
}

// Counts on from the highest id rather than from the list's length, so gaps can't produce an id
// that is still in use: ids 2 and 5 give 6, where the length would give 3. An empty list gives 1,
// and at the largest value the id stays there instead of wrapping to 0.
std::uint32_t next_item_id(const std::vector<SharedItem>& items) {
    std::uint32_t highest = 0;
    for (const auto& item : items) highest = std::max(highest, item.id);
    return highest == UINT32_MAX ? highest : highest + 1;
}

// New items go at the end, so the front is the one added longest ago. The erase shifts the rest,
// so pointers and iterators into the list don't survive this call.
void append_item(std::vector<SharedItem>& items, SharedItem item) {
    if (items.size() >= kMaxSharedItems) items.erase(items.begin());
    items.push_back(std::move(item));
}

// Seconds since 1970 with a fraction; 0 when the clock reads earlier.
double share_clock() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(since).count();
    return seconds > 0.0 ? seconds : 0.0;
}

// The content is built before the path is chosen, because a default file name comes from the
// content's name. The project's list changes only after the file has been written, so a failure at
// any earlier step leaves the list as it was.
CommandResult share(Session& s, const nlohmann::json& params, std::string_view kind) {
    auto content = build_content(s, kind, params);
    if (!content) return base::fail(std::move(content.error()));
    const ShareKind* info = find_kind(kind);
    if (!info) return base::fail("unknown share '" + base::text::quoted_prefix(kind) + "'");

    std::string path;
    if (const auto given = params::get_str(params, "path")) {
        // A given path is used as it stands: no extension is added and no data store is consulted.
        path = std::string(*given);
    } else {
        const auto store = target_store(s.project, params);
        if (!store) return base::fail(std::move(store.error()));
        // Checked before anything is written, so an unregistered store is refused whether it was
        // named or merely came first.
        if (!(*store)->registered) return base::fail(store_refusal(**store));
        // file_stem turns separators and dots into underscores, so the name stays a single file
        // inside the store's folder: "Roads / A1" shared as a web map becomes "Roads___A1.html".
        const std::string file = file_stem(content->name) + "." + std::string(info->extension);
        path = (std::filesystem::path((*store)->path) / file).string();
    }

    // Different kinds can share an extension: web maps and link charts both end in html, web
    // layers and geodata services both in zip. A map and a chart of one name would therefore land
    // on the same path, and this must be refused before the write replaces the earlier file. Paths
    // are compared as exact text.
    for (const auto& item : s.project.shared) {
        if (item.path == path && item.kind != kind) {
            return base::fail(path + " already holds the shared " + item.kind + " '" + item.name +
                              "'; choose another name or path");
        }
    }
    // Writing comes before recording, so a failed write adds no item and changes none.
    if (auto w = base::write_atomic(std::filesystem::path(path), content->content); !w) {
        return base::fail(path + ": " + w.error().message);
    }
    const double now = share_clock();
    const std::uint64_t bytes = content->content.size();
    std::uint32_t id = 0;
    auto& items = s.project.shared;
    // Sharing to a recorded path refreshes that record instead of adding a second. The id stays,
    // so an update by number goes on finding the item, and so does the time it was first shared.
    auto same = std::find_if(items.begin(), items.end(),
                             [&](const SharedItem& item) { return item.path == path; });
    if (same != items.end()) {
        same->kind = std::string(kind);
        same->name = content->name;
        same->source = content->source;
        same->updated = now;
        same->bytes = bytes;
        // The item has now been written from this project, so update_shared will accept it.
        same->writable = true;
        id = same->id;
    } else {
        // The id is taken before append_item, which may drop an item from the front.
        id = next_item_id(items);
        append_item(items, SharedItem{id, std::string(kind), content->name, content->source, path,
                                      now, now, bytes, true});
    }
    s.message("Shared " + content->name + " to " + path, MessageLevel::Info);
    style_label_notes(s, kind, params);
    return nlohmann::json{{"bytes", bytes}, {"item", id}, {"path", path}};
}

// Picks an earlier item of this kind and runs share again with that item's path, which makes share
// refresh the same record. The override replaces the recorded source for this run.
CommandResult update_shared(Session& s, const nlohmann::json& params, std::string_view kind,
                            std::optional<std::string> override_source) {
    const ShareKind* info = find_kind(kind);
    if (!info) return base::fail("unknown share '" + base::text::quoted_prefix(kind) + "'");
    const auto& items = s.project.shared;
    const SharedItem* chosen = nullptr;
    // A number picks by id and a text by name. Without "item", or with a value of another type,
    // the latest item of the kind is taken.
    const nlohmann::json* item = nullptr;
    if (params.is_object()) {
        if (const auto it = params.find("item"); it != params.end()) item = &*it;
    }
    if (item && item->is_number()) {
        // A number names an id; one that no id can equal (a fraction, a
        // negative number) finds nothing rather than some other item.
        if (const auto id = params::whole_index(*item)) {
            for (const auto& candidate : items) {
                if (candidate.kind == kind && candidate.id == *id) {
                    chosen = &candidate;
                    break;
                }
            }
        }
    } else {
        // Walks from the end, so among items of the same name the one added last is chosen.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (it->kind != kind) continue;
            if (item && item->is_string() &&
                !base::text::eq_ignore_ascii_case(it->name, item->get_ref<const std::string&>())) {
                continue;
            }
            chosen = &*it;
            break;
        }
    }
    if (!chosen) {
        return base::fail("no shared " + base::text::ascii_lowercase(info->display) + " to update");
    }
    // This has to be refused here: the path is handed to share explicitly, and share checks
    // registration only for paths it makes from a store.
    if (!chosen->writable) {
        return base::fail("'" + chosen->name +
                          "' came with the opened project; share it again with Share As (choosing "
                          "where it goes) before updating it");
    }
    // Source and path are copied out before share runs, as share may alter the list that the
    // chosen item lives in.
    const std::string what = override_source ? *override_source : chosen->source;
    nlohmann::json again = {{"path", chosen->path}};
    if (kind == "webLayer") {
        again["layer"] = what;
    } else if (kind == "linkChart") {
        // link_chart records an empty source for a chart of all relationships. That is passed as
        // null rather than as a relationship with an empty name; an override is passed on even
        // when empty.
        again["relationship"] = !override_source && chosen->source.empty() ? nlohmann::json(nullptr)
                                                                           : nlohmann::json(what);
    } else {
        again["map"] = what;
    }
    return share(s, again, kind);
}

// Runs after the share has succeeded, so a layer that can't be found just ends it quietly. Only
// the two kinds that carry a style have anything to tell.
void style_label_notes(Session& s, std::string_view kind, const nlohmann::json& params) {
    if (kind != "webLayer" && kind != "webStyle") return;
    const auto id = s.layer_param(params);
    if (!id) return;
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer || !layer->labels.enabled) return;
    const auto& labels = layer->labels;
    const bool others = !labels.classes.empty();
    // A clause of nothing but spaces counts as no clause.
    const bool clause =
        labels.default_class.where && !base::text::trim(*labels.default_class.where).empty();
    // With a visible Default class, no other classes and no clause, the style matches the layer's
    // labels and nothing is said.
    if (labels.default_class.visible) {
        if (others || clause) {
            s.message(layer->name +
                          "'s style labels every feature with its Default class; its label "
                          "classes' SQL clauses aren't in it.",
                      MessageLevel::Info);
        }
    } else if (others) {
        s.message(layer->name +
                      "'s style has no labels: its Default class is hidden, and its other label "
                      "classes aren't in it.",
                  MessageLevel::Info);
    } else {
        s.message(layer->name + "'s style has no labels: its Default class is hidden.",
                  MessageLevel::Info);
    }
}

// Returns the reason a command can't run yet, or nothing when it can. The view is of a string
// literal, so it never dangles.
std::optional<std::string_view> require_shared(const Session& s) {
    if (s.project.shared.empty()) return "share something first (Publish › Share As)";
    return std::nullopt;
}

}  // namespace orvella::engine::sharing

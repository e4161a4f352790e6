// The load repairs of a project document. A document may come from an older
// version, another tool, a hand edit or a damaged file; after it is read it is
// brought into the shape the rest of the engine relies on. Nothing is refused:
// what cannot be used is dropped, reset or clamped, and the few problems a
// user would want to know of are logged as warnings.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "data/db/address.hpp"
#include "engine/project.hpp"
#include "engine/redact.hpp"
#include "engine/sources.hpp"
#include "map/projection/projection.hpp"
#include "map/style/raster_source.hpp"
#include "map/tile_check.hpp"

namespace orvella::engine {

namespace {

namespace text = base::text;

constexpr std::size_t kMaxLayouts = 200;
constexpr std::size_t kMaxListItems =
    1000;  // reports, presentations, notebooks, models, shares, stores, ramps
constexpr std::size_t kMaxGroups =
    2000;  // a map's service groups and groups, a service group's children
constexpr std::size_t kMaxGroupNameChars = 200;
constexpr std::size_t kMaxServiceUrlBytes = 8192;

constexpr std::size_t kMaxNotebookNameChars = 200;
constexpr std::size_t kMaxNotebookCells = 1000;
constexpr std::size_t kMaxCellSourceChars = 200'000;
constexpr std::size_t kMaxCellOutputChars = 20'000;

// A warning may quote what a document holds (a layer's address, say): its
// secrets are masked before it is shown.
void warn(std::string_view text) {
    base::log::warn(redact_text(text));
}

template <class T>
void cut(std::vector<T>& list, std::size_t limit) {
    if (list.size() > limit)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(limit), list.end());
}

// ---- table ids ----

std::uint32_t next_candidate(std::uint32_t id) {
    return id == std::numeric_limits<std::uint32_t>::max() ? 1 : id + 1;
}

// The first id from `start` upwards (wrapping past the largest to 1) that is
// not taken.
std::uint32_t first_free_id(const std::unordered_set<std::uint32_t>& taken, std::uint32_t start) {
    std::uint32_t id = start == 0 ? 1 : start;
    while (taken.contains(id)) id = next_candidate(id);
    return id;
}

// Where new ids start: past the largest id held and at `next_table_id`, at
// least 1.
std::uint32_t id_start(const std::vector<StandaloneTable>& tables, std::uint32_t next_table_id) {
    std::uint32_t largest = 0;
    for (const auto& t : tables) largest = std::max(largest, t.id);
    const std::uint32_t past = next_candidate(largest);  // wraps to 1, never 0
    return std::max({past, next_table_id, std::uint32_t{1}});
}

// `next_table_id` past every id held (an id at the very top wraps, leaving it
// as it was), never 0.
void move_next_table_id(Project& p) {
    std::uint32_t largest = 0;
    for (const auto& t : p.tables) largest = std::max(largest, t.id);
    p.next_table_id = std::max(p.next_table_id, static_cast<std::uint32_t>(largest + 1));
    if (p.next_table_id == 0) p.next_table_id = 1;
}

void repair_table_ids(Project& p) {
    std::unordered_set<std::uint32_t> seen;
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < p.tables.size(); ++i) {
        const std::uint32_t id = p.tables[i].id;
        if (id == 0 || !seen.insert(id).second) marked.push_back(i);
    }
    std::uint32_t candidate = id_start(p.tables, p.next_table_id);
    for (std::size_t i : marked) {
        candidate = first_free_id(seen, candidate);
        p.tables[i].id = candidate;
        seen.insert(candidate);
    }
    move_next_table_id(p);
}

// ---- names ----

// Makes the names of a list unique, ASCII letter case ignored: a repeated
// name gets " n" with n counted per base name from 2. `set` stores a name and
// gives it back as stored; `max_chars` (0: none) cuts the base so that the
// number always fits.
template <class T, class Get, class Set>
void make_names_unique(std::vector<T>& list, Get get, Set set, std::size_t max_chars = 0) {
    std::unordered_set<std::string> taken;
    std::unordered_map<std::string, std::uint64_t> counters;
    for (T& entry : list) {
        const std::string name = get(entry);
        const std::string lower = text::ascii_lowercase(name);
        if (taken.insert(lower).second) continue;
        std::uint64_t& n = counters[lower];
        if (n == 0) n = 1;
        for (;;) {
            ++n;
            const std::string suffix = " " + std::to_string(n);
            std::string candidate =
                max_chars > suffix.size()
                    ? std::string(text::first_chars(name, max_chars - suffix.size()))
                    : name;
            candidate += suffix;
            const std::string stored = set(entry, std::move(candidate));
            // A rename that did not take (the entry refused the name) ends the
            // search rather than looping.
            if (stored == name || taken.insert(text::ascii_lowercase(stored)).second) break;
        }
    }
}

template <class T>
void make_member_names_unique(std::vector<T>& list) {
    make_names_unique(
        list, [](const T& e) { return e.name; },
        [](T& e, std::string name) {
            e.name = std::move(name);
            return e.name;
        });
}

// A ramp is renamed through its validating constructor: its stops stay as
// they are. The ramp keeps its name when that fails.
std::string rename_ramp(map::Ramp& ramp, std::string name) {
    std::vector<map::InputStop> stops;
    stops.reserve(ramp.stops().size());
    for (const auto& s : ramp.stops()) stops.push_back(map::InputStop{s.position, s.color});
    if (auto renamed = map::Ramp::create(name, ramp.kind(), std::move(stops)))
        ramp = std::move(*renamed);
    return ramp.name();
}

void repair_ramps(std::vector<map::Ramp>& ramps) {
    cut(ramps, kMaxListItems);
    // A user ramp named like a built-in one would hide it where ramps are
    // chosen by name.
    for (map::Ramp& ramp : ramps) {
        if (map::RampName::preset(ramp.name())) rename_ramp(ramp, ramp.name() + " (custom)");
    }
    make_names_unique(
        ramps, [](const map::Ramp& r) { return r.name(); }, rename_ramp, map::kMaxRampNameChars);
}

// ---- documents ----

void clamp_notebook(Notebook& notebook) {
    text::keep_first_chars(notebook.name, kMaxNotebookNameChars);
    cut(notebook.cells, kMaxNotebookCells);
    for (Cell& cell : notebook.cells) {
        text::keep_first_chars(cell.source, kMaxCellSourceChars);
        if (cell.output) text::keep_first_chars(*cell.output, kMaxCellOutputChars);
    }
}

bool all_finite(const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Whether a trained classifier can run: inputs, layer shapes, weights,
// classes and input scaling all agree.
bool model_is_usable(const Mlp& m) {
    const std::size_t inputs = m.bands.size();
    if (inputs < 1 || inputs > 64 || m.mean.size() != inputs || m.std.size() != inputs)
        return false;
    if (m.layers.empty() || m.layers.size() > 5) return false;
    std::size_t feed = inputs;
    for (const Dense& d : m.layers) {
        if (d.inp != feed || d.out < 1 || d.out > 256) return false;
        if (d.w.size() != d.inp * d.out || d.b.size() != d.out) return false;
        if (!all_finite(d.w) || !all_finite(d.b)) return false;
        feed = d.out;
    }
    if (m.classes.size() < 2 || m.classes.size() > 64 || m.classes.size() != feed) return false;
    if (!all_finite(m.mean) || !all_finite(m.std)) return false;
    return std::all_of(m.std.begin(), m.std.end(), [](float v) { return v > 0.0f; });
}

// ---- maps ----

void repair_groups(map::Map& m) {
    cut(m.service_groups, kMaxGroups);
    std::unordered_set<std::uint32_t> layer_ids;
    for (const auto& l : m.layers) layer_ids.insert(l.id);
    // A group may not share an id with a layer or another group.
    std::unordered_set<std::uint32_t> group_ids = layer_ids;
    std::unordered_set<std::uint32_t> placed;
    auto claim = [&](std::uint32_t layer) {
        return layer_ids.contains(layer) && placed.insert(layer).second;
    };

    std::erase_if(m.service_groups, [&](const map::ServiceGroup& g) {
        return g.id == 0 || g.url.size() > kMaxServiceUrlBytes || !group_ids.insert(g.id).second;
    });
    for (auto& g : m.service_groups) {
        text::keep_first_chars(g.name, kMaxGroupNameChars);
        cut(g.children, kMaxGroups);
        std::erase_if(g.children, [&](const map::ServiceChild& c) { return !claim(c.layer); });
    }

    cut(m.groups, kMaxGroups);
    std::erase_if(m.groups, [&](const map::LayerGroup& g) {
        return g.id == 0 || !group_ids.insert(g.id).second;
    });
    for (auto& g : m.groups) {
        text::keep_first_chars(g.name, kMaxGroupNameChars);
        g.transparency =
            std::isfinite(g.transparency) ? std::clamp(g.transparency, 0.0f, 100.0f) : 0.0f;
        for (auto* scale : {&g.min_scale, &g.max_scale}) {
            if (*scale && !(std::isfinite(**scale) && **scale > 0.0)) scale->reset();
        }
        std::erase_if(g.children, [&](std::uint32_t layer) { return !claim(layer); });
    }
    std::vector<std::uint32_t> kept;
    for (const auto& g : m.groups) kept.push_back(g.id);
    for (std::uint32_t id : kept) m.gather_group_layers(id);
}

void repair_projection(map::Map& m) {
    const std::string* spec = m.projection.custom_spec();
    if (!spec) return;
    auto built = map::Projection::from_spec(*spec);
    if (built) return;
    warn(m.name + ": " + built.error() + "; using Web Mercator");
    m.projection = map::MapProjection::web_mercator();
    m.camera = map::Camera{};
}

void open_layer_sources(map::Layer& layer) {
    if (layer.raster) {
        map::RasterLayer& r = *layer.raster;
        if (r.time_zarr) r.time_zarr->sanitize();
        const bool unopened = !r.raster && !r.pending;
        // S3 rasters wait for the connection matching that follows a load.
        if (unopened && !(r.path && map::is_remote_raster_path(*r.path))) {
            if (auto resolved = r.resolve_source(nullptr); !resolved)
                warn(layer.name + ": " + resolved.error());
        }
    }
    if (layer.source) {
        map::SourceLayer& s = *layer.source;
        layer.dataset.features_from_source = true;
        const bool unopened = !s.handle && !s.pending_open;
        if (unopened && !(s.path && map::is_remote_raster_path(*s.path))) {
            if (auto opened = map::Layer::open_source(s); !opened)
                warn(layer.name + ": " + opened.error());
        }
    }
}

void fit_attribute_rows(map::Layer& layer) {
    const std::size_t field_count = layer.dataset.fields.size();
    const auto& features = layer.dataset.features();
    const bool fits = std::all_of(features.begin(), features.end(), [&](const data::Feature& f) {
        return f.attrs.size() == field_count;
    });
    // The feature list may be shared with other copies: it is made the
    // layer's own only when a row must change.
    if (fits) return;
    for (data::Feature& f : layer.dataset.features_mut())
        f.attrs.resize(field_count, data::Value{});
}

// A PostGIS layer's database is PostgreSQL whatever prefix the document
// wrote: "postgresql:" and "pg:" settings, a "pg://" URL and bare settings
// read as the "postgres:" and "postgres://" forms the address rules sort.
std::string as_postgres_address(std::string_view address) {
    const std::string_view t = base::text::trim(address);
    using base::text::starts_with_ignore_case;
    if (starts_with_ignore_case(t, "postgres:") || starts_with_ignore_case(t, "postgresql://"))
        return std::string(t);
    if (starts_with_ignore_case(t, "pg://")) return "postgres://" + std::string(t.substr(5));
    for (std::string_view prefix : {"postgresql:", "pg:"}) {
        if (starts_with_ignore_case(t, prefix))
            return "postgres:" + std::string(t.substr(prefix.size()));
    }
    if (t.find("://") == std::string_view::npos) return "postgres:" + std::string(t);
    return std::string(t);
}

// A database address a document holds becomes the form every command keeps:
// without its password (remembered for the session under the cleaned
// address, where a connection looks it up) and without the settings and
// query items that hold secrets, so that no warning, listing or later save
// shows them. What reads as no database address at all keeps its text with
// its secrets masked; a DuckDB table's file path stays as written.
void clean_database_address(std::string& address, std::optional<std::string>& shown, bool postgres,
                            bool may_be_file) {
    const data::db::SourceKind kind =
        data::db::connection::parse_address(postgres ? as_postgres_address(address) : address);
    std::string cleaned;
    if (!kind.is_file())
        cleaned = kind.address();
    else if (!may_be_file)
        cleaned = redact_text(address);
    else
        return;
    // The layer's shown source is saved too: when it is not the address as
    // written, it is made safe to show on its own.
    if (shown) *shown = *shown == address ? cleaned : redact_text(sources::redact_address(*shown));
    address = std::move(cleaned);
}

void clean_database_origins(map::Layer& layer) {
    if (!layer.source) return;
    map::SourceLayer& s = *layer.source;
    std::optional<std::string>& shown = layer.dataset.source;
    if (s.postgis) clean_database_address(s.postgis->database, shown, true, false);
    if (s.mysql) clean_database_address(s.mysql->database, shown, false, false);
    if (s.sqlserver) clean_database_address(s.sqlserver->database, shown, false, false);
    if (s.duckdb && s.duckdb->database)
        clean_database_address(*s.duckdb->database, shown, false, true);
}

void repair_layer(map::Layer& layer) {
    clean_database_origins(layer);
    open_layer_sources(layer);
    const std::uint64_t count = layer.dataset.feature_count();
    std::erase_if(layer.selection, [&](std::uint64_t i) { return i >= count; });
    fit_attribute_rows(layer);
    // Every view and cache of a layer just read counts as stale.
    ++layer.revision;
}

void repair_map(map::Map& m) {
    repair_groups(m);
    repair_projection(m);
    m.camera.normalize();
    m.apply_time_window();
    std::vector<std::string> warnings;
    map::sanitize_tile_layers(m, warnings);
    for (const auto& w : warnings) warn(w);
    for (map::Layer& layer : m.layers) repair_layer(layer);
}

}  // namespace

void Project::sanitize() {
    active_map_or_default();
    repair_table_ids(*this);

    cut(layouts, kMaxLayouts);
    for (auto& layout : layouts) layout.sanitize();
    // Each report is repaired on its own, so those beyond the limit are
    // dropped before any work is spent on them.
    cut(reports, kMaxListItems);
    for (auto& report : reports) report.sanitize();
    cut(presentations, kMaxListItems);
    cut(notebooks, kMaxListItems);
    cut(dl_models, kMaxListItems);
    std::erase_if(dl_models, [](const DlModel& d) { return !model_is_usable(d.model); });
    cut(shared, kMaxListItems);
    cut(data_stores, kMaxListItems);
    for (auto& presentation : presentations) presentation.sanitize();
    for (auto& notebook : notebooks) clamp_notebook(notebook);
    make_member_names_unique(presentations);
    make_member_names_unique(notebooks);
    make_member_names_unique(dl_models);
    repair_ramps(ramps);

    for (map::Map& m : maps) repair_map(m);
}

map::Map& Project::active_map_or_default() {
    if (maps.empty()) maps.push_back(map::Map::create("Map"));
    if (active_map >= maps.size()) active_map = 0;
    return maps[active_map];
}

std::uint32_t Project::put_table(StandaloneTable table) {
    const auto same_name = [&](const StandaloneTable& t) { return t.name() == table.name(); };
    if (const auto it = std::find_if(tables.begin(), tables.end(), same_name); it != tables.end()) {
        table.id = it->id;
        std::erase_if(tables, same_name);
    } else {
        std::unordered_set<std::uint32_t> taken;
        for (const auto& t : tables) taken.insert(t.id);
        table.id = first_free_id(taken, id_start(tables, next_table_id));
        next_table_id = std::max(next_table_id, next_candidate(table.id));
    }
    tables.push_back(std::move(table));
    return tables.back().id;
}

}  // namespace orvella::engine

#pragma once
// The project: everything a saved document holds. A copy of a project is deep,
// list by list, except that each layer's feature list is shared between the
// copy and the original until one side changes it, so copies are cheap
// whatever the amount of data.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"
#include "engine/project/catalogue.hpp"
#include "engine/project/dl_model.hpp"
#include "engine/project/history.hpp"
#include "engine/project/jobs.hpp"
#include "engine/project/model.hpp"
#include "engine/project/notebook.hpp"
#include "engine/project/style_item.hpp"
#include "engine/project/team.hpp"
#include "geom/geometry.hpp"
#include "map/layout/layout.hpp"
#include "map/map.hpp"
#include "map/presentation.hpp"
#include "map/report.hpp"
#include "map/style/ramp.hpp"

namespace orvella::engine {

// A table of the project that belongs to no map (a spreadsheet or a CSV of
// addresses, say). Its name is its dataset's name; ids are never reused.
struct StandaloneTable {
    std::uint32_t id = 0;
    data::Dataset dataset;

    const std::string& name() const { return dataset.name; }
};

struct GpEnvironment {
    std::optional<geom::Extent> extent;
    std::optional<double> cell_size;
    bool operator==(const GpEnvironment&) const = default;
};

// The documents of the project that the session keeps an active one of. They
// are found again by name after an undo.
using Layout = map::Layout;
// Reports are map-model records (map/report.hpp).
using Report = map::Report;
// Presentations are map-model records (map/presentation.hpp).
using Presentation = map::Presentation;

// The longest project name, in characters, that renaming and naming after a
// file keep.
inline constexpr std::size_t kMaxProjectNameChars = 200;

// The largest project document, in bytes, that is opened; saving refuses to
// write a larger one, so a saved file always opens again.
inline constexpr std::size_t kMaxProjectFileBytes = 536'870'912;

struct Project {
    std::uint32_t format = 1;
    std::string name;
    std::vector<map::Map> maps;
    std::size_t active_map = 0;
    std::vector<StandaloneTable> tables;
    std::uint32_t next_table_id = 1;
    std::vector<GpRecord> gp_history;  // oldest run first
    std::vector<Layout> layouts;
    std::vector<std::string> folders;
    std::vector<StyleItem> styles;
    std::vector<map::Ramp> ramps;
    std::vector<Task> tasks;
    GpEnvironment gp_env;
    std::vector<Model> models;
    std::vector<Workspace> workspaces;
    bool link_views = false;
    std::optional<std::string> thumbnail;
    std::vector<Job> jobs;
    std::vector<OfflineArea> offline_areas;
    std::vector<Report> reports;
    std::vector<Presentation> presentations;
    std::vector<Notebook> notebooks;
    std::vector<DlModel> dl_models;
    std::vector<SharedItem> shared;
    std::vector<DataStore> data_stores;
    std::optional<Link> timbrel;  // none when not linked to a team-server project

    // A project named `name` holding one map named "Map", which is active.
    static Project create(std::string_view name);

    // ---- the project file (project/file.cpp) ----
    // Reads a project file: its size first ("{path}: {error}"), "the project
    // file is too large" above 512 MiB, then its text, parsed with the
    // secrets this process stripped at its last saves restored.
    static base::Result<Project> read_file(const std::string& path);
    // Parses a project document: "the project file is too large", "not a
    // Orvella project: {error}", "this project was saved by a newer Orvella
    // (format {n})"; then the remembered secrets (when allowed), the saved S3
    // addresses normalised and the load repairs. Nothing is left behind on
    // failure.
    static base::Result<Project> parse_text(std::string_view text, bool restore_secrets);
    // The document text with every address's secret taken out (the project
    // itself keeps them), remembered for this process; with the number of
    // addresses that lost a secret.
    struct SavedText {
        std::string text;
        std::size_t stripped = 0;
    };
    base::Result<SavedText> to_saved_text();
    // The same document written atomically to `path`: the number of
    // addresses saved without their secret, or "could not save {path}:
    // {error}" (the file is then as it was).
    base::Result<std::size_t> write_file(const std::string& path);
    // Every address text of the project, in a fixed order: each map's
    // (`Map::collect_addresses`), each offline area's map's, then each
    // standalone table's source.
    std::vector<std::string*> source_addresses();

    // The active map (the first map when the index is beyond the list), or
    // none when the project has no map. Reads only.
    const map::Map* active_map_or_first() const;

    // ---- load repairs and table identities (project/sanitize.cpp) ----
    // Brings a parsed project into the shape the engine relies on; never
    // fails (what it cannot use it drops, resets or clamps).
    void sanitize();
    // The active map for changing: a map "Map" is added to a project without
    // maps, an active index out of range becomes 0.
    map::Map& active_map_or_default();
    // Stores a table, replacing every table of exactly its name (whose id it
    // takes) or under a fresh id; gives the id.
    std::uint32_t put_table(StandaloneTable table);

    // The first map whose name equals `name` with ASCII letters compared
    // regardless of case (other bytes exactly); lengths must be equal.
    static const map::Map* find_map(std::span<const map::Map> maps, std::string_view name);
    static map::Map* find_map(std::vector<map::Map>& maps, std::string_view name);

    // Reads a whole project document. A failed reading leaves nothing behind:
    // the custom coordinate systems it registered are taken back.
    static base::Result<Project> from_text(std::string_view text);
    // The same, calling `give_back(offset)` now and then with an offset
    // before which the reading needs the text no more, so that the owner of
    // a large text can release it as the reading goes.
    static base::Result<Project> from_text(std::string_view text,
                                           std::function<void(std::size_t)> give_back);
    // Writes the project document, compact, in place of `out`'s content.
    // A document larger than `limit` bytes is refused with "the project file
    // is too large" (checked as the writing goes, so a huge project fails
    // early) and `out` is left empty.
    base::Result<void> serialize(std::string& out, std::size_t limit = kMaxProjectFileBytes) const;
    // The same document handed to `sink` in pieces of a few megabytes, so a
    // large project is written to a file without being held whole as text;
    // the sink's error ends the writing and is given back.
    base::Result<void> write_to(const std::function<base::Result<void>(std::string_view)>& sink,
                                std::size_t limit = kMaxProjectFileBytes) const;
};

}  // namespace orvella::engine

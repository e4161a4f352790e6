#pragma once
// Small lookups and orderings shared by several command families.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/order.hpp"
#include "engine/command.hpp"
#include "engine/project.hpp"

namespace orvella::engine {

class Session;

namespace commands {
// The first spec whose id equals `id` byte for byte.
const CommandSpec* find(const std::vector<CommandSpec>& specs, std::string_view id);
// Why the command can't run in the session now; none when it can. A check
// that throws answers "unavailable".
std::optional<std::string> unavailable_reason(const CommandSpec& spec, const Session& s);

// The layer the parameters' "layer" names (a list's first element): none
// when there is no "layer" or it finds no layer.
std::optional<std::uint32_t> named_layer(const Session& s, const nlohmann::json& params);

// Where a command run inside another one (a script's line, a task's step)
// stopped short.
enum class InnerStop : std::uint8_t {
    Unavailable,  // the command can't run now
    Editing,      // the editing guard refused it
    Failed,       // it ran and failed (a throw is the caller's to catch)
};

// Runs the command as a script's line or a task's step does: the layer the
// parameters name becomes, and stays, the active one (a name that finds
// nothing is the command's own error to report); then availability, the
// editing guard and the run itself. On failure `stop` tells which of them
// refused, so each caller words its own prefix. A throw goes on to the
// caller: a task words it as its step's failure, a script leaves it to the
// run that holds the whole script, which restores the project.
CommandResult run_inner(Session& s, const CommandSpec& spec, const nlohmann::json& params,
                        InnerStop& stop);
}  // namespace commands

// `name` when `taken(name)` is false, else the first free "{name} ({n})" from
// n = 2, always built from `name` ("Roads (3)", never "Roads (2) (3)").
template <class Taken>
std::string numbered_name(std::string_view name, Taken taken) {
    std::string candidate(name);
    for (std::uint64_t n = 2; taken(candidate); ++n)
        candidate = std::string(name) + " (" + std::to_string(n) + ")";
    return candidate;
}

// The table a user's reference names: exact name, then name with ASCII case
// ignored, then the reference (trimmed) read as a table id.
std::optional<std::size_t> find_table_index(const std::vector<StandaloneTable>& tables,
                                            std::string_view reference);

// An unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint32_t> parse_u32_decimal(std::string_view text);

// One member of a data cube: its data, its date and its input position.
template <class T>
struct CubeMember {
    std::shared_ptr<T> data;
    double date = 0.0;
    std::size_t position = 0;
};

// Cube members ordered by date (stable, IEEE total order), with their dates.
template <class T, class Extra>
struct TimeSteps {
    std::vector<CubeMember<T>> members;
    std::vector<double> dates;
    Extra extra;

    static TimeSteps create(std::vector<CubeMember<T>> members, Extra extra) {
        base::stable_sort_by(members, [](const CubeMember<T>& a, const CubeMember<T>& b) {
            return base::total_less(a.date, b.date);
        });
        TimeSteps out;
        out.dates.reserve(members.size());
        for (const auto& m : members) out.dates.push_back(m.date);
        out.members = std::move(members);
        out.extra = std::move(extra);
        return out;
    }
};

// A tile layer as a map search remembered it when it indexed the map, so that
// a tile-layer hit finds its layer again among the map's tile layers.
struct SearchHitTileLayer {
    std::string name;
    map::TileKind kind = map::TileKind::Raster;
    std::optional<std::string> url;  // not compared when absent
    std::optional<std::string> time_url;
    std::uint64_t time_urls_digest = 0;
    bool overlay = false;
    std::optional<std::array<double, 4>> bounds;
    std::vector<std::string> layers;
    std::string style_layers;

    static SearchHitTileLayer from(const map::TileLayer& layer);
    // Whether `layer` is the remembered one: every remembered member equal
    // (bounds value by value, so a NaN matches nothing; the per-time
    // addresses through their digest, so their order counts).
    bool matches(const map::TileLayer& layer) const;
};

// SipHash-1-3 with zero keys over the entry count (64-bit little-endian),
// then each entry's number (its 64 bits, little-endian), its text's bytes and
// one 0xFF byte.
std::uint64_t time_urls_digest(const std::vector<std::pair<double, std::string>>& entries);

// Whether a layer is among the targets of a layer command: in `ids`, or the
// active layer.
bool is_layer_target(const std::vector<std::uint32_t>& ids, const Session& s,
                     std::uint32_t layer_id);
// The layers of the active map, in map order, that are targets when no layer
// is named: the Layers-pane selection when it was made around the active
// layer, else the active layer alone; "select a layer in the Layers pane
// first" when none is.
base::Result<std::vector<std::uint32_t>> selected_layer_targets(const Session& s);

}  // namespace orvella::engine

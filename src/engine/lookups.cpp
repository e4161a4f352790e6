/*
 * Resolves the references that commands and users give to commands, layers and tables, and runs
 * one command inside another. An inner run first settles the active layer, then asks whether the
 * command is available and whether editing is allowed, and only then runs it. The text lookups go
 * from the strictest match to the loosest. Tile layers found by a search are remembered by value
 * and compared again later, with the per-time addresses reduced to a digest.
 */
#include "engine/lookups.hpp"

#include <algorithm>
#include <bit>
#include <nlohmann/json.hpp>

#include "base/codec.hpp"
#include "base/text.hpp"
#include "engine/checks.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

const CommandSpec* commands::find(const std::vector<CommandSpec>& specs, std::string_view id) {
    for (const auto& s : specs) {
        if (s.id.size() == id.size() && s.id == id) return &s;
    }
    return nullptr;
}

std::optional<std::string> commands::unavailable_reason(const CommandSpec& spec, const Session& s) {
    // A command without a check of its own is available in every session.
    if (!spec.enabled) return std::nullopt;
    try {
        if (auto r = spec.enabled(s)) return std::string(*r);
    } catch (...) {
        return std::string("unavailable");
    }
    return std::nullopt;
}

std::optional<std::uint32_t> commands::named_layer(const Session& s, const nlohmann::json& params) {
    if (!params.is_object()) return std::nullopt;
    const auto it = params.find("layer");
    if (it == params.end()) return std::nullopt;
    if (it->is_array()) {
        if (it->empty()) return std::nullopt;
        // The list's first element is wrapped in an object of its own, so `layer_param` reads it
        // just as it reads a single "layer" value.
        nlohmann::json first = nlohmann::json::object();
        first["layer"] = it->front();
        if (auto r = s.layer_param(first)) return *r;
        return std::nullopt;
    }
    if (auto r = s.layer_param(params)) return *r;
    return std::nullopt;
}

CommandResult commands::run_inner(Session& s, const CommandSpec& spec, const nlohmann::json& params,
                                  InnerStop& stop) {
    // This comes before both checks because they look at the session's active layer. The change is
    // not undone when a check then refuses the command.
    if (auto layer = named_layer(s, params)) s.selection.active_layer = *layer;
    if (auto reason = unavailable_reason(spec, s)) {
        stop = InnerStop::Unavailable;
        return base::fail(std::move(*reason));
    }
    if (auto refusal =
            s.check_editing(spec.id, spec.mutating, spec.label, s.selection.active_layer)) {
        stop = InnerStop::Editing;
        return base::fail(std::move(*refusal));
    }
    // Set before the run, so it also holds `Failed` after a success. Callers must look at the
    // result first and read `stop` only on failure.
    stop = InnerStop::Failed;
    return spec.run(s, params);
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps `v` within 32 bits before the next multiplication, so the
        // 64-bit sum cannot wrap however long the text is. "4294967295" passes and "4294967296" is
        // refused at its last digit.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<std::size_t> find_table_index(const std::vector<StandaloneTable>& tables,
                                            std::string_view reference) {
    // The exact pass covers the whole list before case is ignored: with tables "roads" and
    // "Roads", the reference "Roads" finds the second one.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].name() == reference) return i;
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (base::text::eq_ignore_ascii_case(tables[i].name(), reference)) return i;
    }
    // Ids come last, so a table named "7" is found before the table whose id is 7.
    if (const auto id = parse_u32_decimal(base::text::trim(reference))) {
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].id == *id) return i;
        }
    }
    return std::nullopt;
}

namespace {

void append_u64_le(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t time_urls_digest(const std::vector<std::pair<double, std::string>>& entries) {
    std::string bytes;
    append_u64_le(bytes, static_cast<std::uint64_t>(entries.size()));
    for (const auto& [at, text] : entries) {
        // The number's bits are digested, not its value, so 0.0 and -0.0 give different digests.
        append_u64_le(bytes, std::bit_cast<std::uint64_t>(at));
        bytes += text;
        // The byte 0xFF does not occur in UTF-8 text, so it marks where one text ends.
        bytes.push_back(static_cast<char>(0xFF));
    }
    return base::siphash13(0, 0, bytes);
}

SearchHitTileLayer SearchHitTileLayer::from(const map::TileLayer& layer) {
    SearchHitTileLayer hit;
    hit.name = layer.name;
    hit.kind = layer.kind;
    hit.url = layer.url;
    hit.time_url = layer.time_url;
    hit.time_urls_digest = engine::time_urls_digest(layer.time_urls);
    hit.overlay = layer.overlay;
    hit.bounds = layer.bounds;
    hit.layers = layer.layers;
    hit.style_layers = layer.style_layers;
    return hit;
}

bool SearchHitTileLayer::matches(const map::TileLayer& layer) const {
    if (name != layer.name) return false;
    if (kind != layer.kind) return false;
    if (url && *url != layer.url) return false;
    if (time_url != layer.time_url) return false;
    if (time_urls_digest != engine::time_urls_digest(layer.time_urls)) return false;
    if (overlay != layer.overlay) return false;
    if (bounds.has_value() != layer.bounds.has_value()) return false;
    if (bounds) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!((*bounds)[i] == (*layer.bounds)[i])) return false;
        }
    }
    if (layers != layer.layers) return false;
    return style_layers == layer.style_layers;
}

bool is_layer_target(const std::vector<std::uint32_t>& ids, const Session& s,
                     std::uint32_t layer_id) {
    if (std::find(ids.begin(), ids.end(), layer_id) != ids.end()) return true;
    return s.selection.active_layer && *s.selection.active_layer == layer_id;
}

base::Result<std::vector<std::uint32_t>> selected_layer_targets(const Session& s) {
    static const std::vector<std::uint32_t> kNone;
    // The pane selection counts only while its anchor is still the active layer. Otherwise the
    // empty list is used, which leaves the active layer as the one possible target.
    const bool agree = s.selection.anchor == s.selection.active_layer;
    const auto& ids = agree ? s.selection.layers : kNone;
    std::vector<std::uint32_t> out;
    // Walking the map's layers instead of the ids gives map order, lists a layer once and drops
    // ids the map does not hold.
    for (const auto& l : s.map().layers) {
        if (is_layer_target(ids, s, l.id)) out.push_back(l.id);
    }
    if (out.empty()) return base::fail(std::string(checks::kSelectLayer));
    return out;
}

}  // namespace orvella::engine

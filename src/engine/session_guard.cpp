/*
 * Keeps layers that are read in place from being edited, with one test on the command and one on
 * its outcome. check_editing judges a command by its id and target layer and answers with the
 * refusal text, while check_read_in_place compares the maps before and after and answers with the
 * name of the first layer that differs. In both, nullopt means there is no objection.
 */
#include <array>

#include "engine/session.hpp"

namespace orvella::engine {

namespace {

// Editing commands that never touch a layer's features.
constexpr std::array<std::string_view, 8> kAlwaysAllowed = {
    "edit.snap",   "edit.copy",     "edit.tools",    "edit.enable",
    "edit.status", "edit.settings", "edit.template", "edit.snapping"};

// Order counts: the same fields listed in another order are treated as different.
bool same_field_kinds(const std::vector<data::Field>& a, const std::vector<data::Field>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].ty != b[i].ty) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> Session::check_editing(std::string_view id, bool mutating,
                                                  std::string_view label,
                                                  std::optional<std::uint32_t> layer) const {
    if (!mutating || id.size() <= 4 || !id.starts_with("edit.")) return std::nullopt;
    for (auto allowed : kAlwaysAllowed) {
        if (id == allowed) return std::nullopt;
    }
    if (!layer) return std::nullopt;
    const map::Layer* l = map().find_layer(*layer);
    if (!l || !l->is_read_in_place()) return std::nullopt;
    return std::string(label) + ": " + l->name +
           " is read in place from its file; Load All Features (layer.loadAll) to edit it";
}

std::optional<std::string> Session::check_read_in_place(const std::vector<map::Map>& before,
                                                        const std::vector<map::Map>& after) {
    // Maps are paired by position, so maps past the end of the shorter list are not compared.
    const std::size_t n = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& now : after[i].layers) {
            if (!now.is_read_in_place()) continue;
            const map::Layer* was = nullptr;
            for (const auto& l : before[i].layers) {
                if (l.id == now.id && l.is_read_in_place()) {
                    was = &l;
                    break;
                }
            }
            // Only a layer read in place on both sides is held to its old content; a new layer, or
            // one that was loaded before, passes.
            if (!was) continue;
            // A differing source_rev exempts the layer, so its features and fields may differ
            // then.
            if (was->source_rev != now.source_rev) continue;
            if (!data::Dataset::same_features(now.dataset, was->dataset)) return now.name;
            if (!same_field_kinds(was->dataset.fields, now.dataset.fields)) return now.name;
        }
    }
    return std::nullopt;
}

}  // namespace orvella::engine

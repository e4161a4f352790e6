#include "engine/qgis/import_notes.hpp"

#include <limits>
#include <utility>

namespace orvella::engine::qgis {

void ImportNotes::add(std::string_view layer, bool kind, std::string_view text) {
    add(layer, kind, std::string(text));
}

void ImportNotes::add(std::string_view layer, bool kind, std::string&& text) {
    Key key{std::string(layer), kind, std::move(text)};
    if (const auto it = index_.find(key); it != index_.end()) {
        std::uint64_t& count = notes_[it->second].count;
        if (count < std::numeric_limits<std::uint64_t>::max()) ++count;
        return;
    }
    if (notes_.size() >= kMostNotes) return;
    notes_.push_back(ImportNote{std::get<0>(key), kind, std::get<2>(key), 1});
    index_.emplace(std::move(key), notes_.size() - 1);
}

}  // namespace orvella::engine::qgis

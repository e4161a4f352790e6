#pragma once
// The notes a QGIS project or style import collects about settings it cannot
// reproduce exactly: each distinct note once, with how often it was made.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace orvella::engine::qgis {

struct ImportNote {
    std::string layer;        // the layer the note is about
    bool kind = false;        // true: the setting was skipped; false: approximated
    std::string text;         // what was skipped or approximated
    std::uint64_t count = 0;  // how many times the same note was made
    bool operator==(const ImportNote&) const = default;
};

// The notes in the order they were first made, with an index from (layer,
// kind, text) to each note's position.
class ImportNotes {
  public:
    // The most distinct notes kept; later new notes are dropped quietly.
    static constexpr std::size_t kMostNotes = 5000;

    // Counts a repeat of a note already listed (the count stays at its
    // largest value once there); otherwise lists the note with count 1 while
    // fewer than `kMostNotes` are listed, else drops it.
    // The note's text is copied, or taken over from a caller who gives it up.
    void add(std::string_view layer, bool kind, std::string_view text);
    void add(std::string_view layer, bool kind, const char* text) {
        add(layer, kind, std::string_view(text));
    }
    void add(std::string_view layer, bool kind, std::string&& text);

    const std::vector<ImportNote>& notes() const { return notes_; }

  private:
    using Key = std::tuple<std::string, bool, std::string>;
    std::vector<ImportNote> notes_;
    std::map<Key, std::size_t> index_;
};

}  // namespace orvella::engine::qgis

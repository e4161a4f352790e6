/*
 * Turns an archive of vector files into layers, and holds the path tests that sort its entries.
 * The import puts the listed entries into a pool and goes through it three times: shapefile sets,
 * then MIF files with their .mid, then whatever other files remain. An entry taken for a set
 * leaves the pool, so a later round does not read it again. One that cannot be read becomes a note
 * instead of ending the import; the notes end up in the first layer's warnings, or in the error
 * when there is no layer at all.
 */
#include "data/io/file_set.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "data/io/vector_io.hpp"
#include "data/mif/mif.hpp"
#include "data/shp/shp.hpp"
#include "data/zip/zip.hpp"

namespace orvella::data::io {

namespace {

// The entries of an archive with the names still free to be taken.
class EntryPool {
  public:
    // The three vectors run in parallel: index i means the same entry in each. Taking an entry
    // empties its name slot but removes nothing, so an index stays valid for the pool's whole
    // life.
    explicit EntryPool(std::vector<zip::ZipMember> entries) : entries_(std::move(entries)) {
        names_.reserve(entries_.size());
        for (const auto& e : entries_) names_.emplace_back(e.name);
        taken_.assign(entries_.size(), 0);
    }

    const std::vector<std::optional<std::string>>& names() const { return names_; }
    const zip::ZipMember& entry(std::size_t i) const { return entries_[i]; }
    // Moves the bytes out, so call it once per entry; a second call would give an empty vector.
    // The entry's name stays readable.
    std::vector<std::uint8_t> take_bytes(std::size_t i) { return std::move(entries_[i].bytes); }

    // Takes entry i itself out of the pool; false when it was taken already.
    bool take_entry(std::size_t i) {
        if (!names_[i]) return false;
        names_[i].reset();
        taken_[i] = 1;
        return true;
    }

    // Takes the first free entry of that key and extension out of the pool.
    std::optional<std::size_t> take(std::string_view key, std::string_view ext) {
        const auto name = take_companion(names_, key, ext);
        if (!name) return std::nullopt;
        // The slot just emptied is the first free one of that name.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            // take_companion tells the name but not the index, which is searched for here. The
            // taken_ mark matters when an archive repeats a name: with "a.dbf" at 1 and 3, the
            // second take empties slot 3, and without the mark the search would stop at 1 again.
            if (!names_[i] && !taken_[i] && entries_[i].name == *name) {
                taken_[i] = 1;
                return i;
            }
        }
        return std::nullopt;
    }

  private:
    std::vector<zip::ZipMember> entries_;
    std::vector<std::optional<std::string>> names_;
    std::vector<std::uint8_t> taken_;
};

// The layer name of a set's main entry. The zip reader marks a name that was
// not UTF-8 with U+FFFD: such a name says nothing, and the layer is "layer".
std::string set_layer_name(std::string_view entry) {
    // The bytes EF BF BD are U+FFFD in UTF-8. Only the file name is searched, so a mark in a
    // folder's name does not cost the layer its own.
    if (file_name_of(entry).find("\xEF\xBF\xBD") != std::string_view::npos) return "layer";
    return layer_name_of(entry);
}

std::string joined(const std::vector<std::string>& notes) {
    std::string out;
    for (const auto& n : notes) {
        if (!out.empty()) out += "; ";
        out += n;
    }
    return out;
}

}  // namespace

bool is_shp_path(std::string_view path) {
    return name_extension(path) == "shp";
}

bool is_mif_path(std::string_view path) {
    return name_extension(path) == "mif";
}

// A path without an extension passes, and so does "roads.mif", since a MIF file can be read
// without its .mid. "roads.dbf" or "roads.mid" does not.
bool is_standalone_file(std::string_view path) {
    const auto ext = name_extension(path);
    if (!ext) return true;
    for (std::string_view companion : {"shp", "shx", "dbf", "prj", "cpg", "mid"})
        if (*ext == companion) return false;
    return true;
}

// Skips empty slots, so a list whose names were partly taken can be passed as it is. The order is
// kept.
std::vector<std::string> paths_passing(std::span<const std::optional<std::string>> paths,
                                       bool (*test)(std::string_view)) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (p && test(*p)) out.push_back(*p);
    return out;
}

base::Outcome<std::vector<TableRead>, DataError> import_file_set(
    std::string_view archive_name, std::span<const std::uint8_t> bytes,
    const std::optional<Crs>& crs_override) {
    if (bytes.size() > kMaxReadBytes)
        return DataError::message("file is too large (" + std::to_string(bytes.size()) + " bytes)");
    // Tried once before the archive is unpacked, so that an unusable system fails the import as a
    // whole and does not come back as a note for each set.
    if (crs_override) {
        if (auto made = CrsTransform::make(*crs_override); !made)
            return DataError::message(made.error());
    }
    // A link's data is the path it points to, never file content.
    auto listed = zip::read_entries(bytes, zip::kMaxBudget, [](const zip::EntryInfo& e) {
        return !e.is_link && zip::is_data_member(e.name);
    });
    if (!listed) return DataError::message(std::string(archive_name) + ": " + listed.error());
    EntryPool pool(std::move(*listed));

    std::vector<TableRead> layers;
    std::vector<std::string> notes;
    // For the archive "sets.zip" and the entry "roads/a.shp" this gives "sets.zip/roads/a.shp".
    auto source_of = [&](std::string_view entry) {
        return std::string(archive_name) + "/" + std::string(entry);
    };
    auto add = [&](std::string_view entry, TableRead read) {
        read.dataset.source = source_of(entry);
        layers.push_back(std::move(read));
    };
    auto failed = [&](std::string_view entry, const DataError& e) {
        notes.push_back(std::string(entry) + " (" + e.to_text() + ")");
    };
    // The main entries of one kind of set, (name, entry index), in byte order
    // of the names. A main entry is read from itself; its key finds only the
    // companions (in an archive holding a.shp and A.SHP, each layer reads its
    // own entry).
    auto sorted_entries = [&](bool (*is_main)(std::string_view)) {
        // The names are copied, not referenced, because the loops below empty the pool's slots
        // while they walk this list.
        std::vector<std::pair<std::string, std::size_t>> out;
        for (std::size_t i = 0; i < pool.names().size(); ++i) {
            const auto& name = pool.names()[i];
            if (name && is_main(*name)) out.emplace_back(*name, i);
        }
        // Byte order puts "B.shp" before "a.shp". Entries with equal names keep their order in the
        // archive.
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    };

    for (const auto& [entry, shp] : sorted_entries(is_shp_path)) {
        if (layers.size() >= kMaxArchiveLayers) break;
        const std::string key = companion_key(entry);
        if (!pool.take_entry(shp)) continue;
        // All companions are taken before the .dbf is checked. Those of an incomplete set thus
        // leave the pool as well and are not tried as files of their own in the last round.
        const auto shx = pool.take(key, "shx");
        const auto prj = pool.take(key, "prj");
        const auto cpg = pool.take(key, "cpg");
        const auto dbf = pool.take(key, "dbf");
        if (!dbf) {
            notes.push_back(entry + " (no .dbf beside it)");
            continue;
        }
        shp::ShpParts parts;
        parts.shp = pool.take_bytes(shp);
        parts.dbf = pool.take_bytes(*dbf);
        if (shx) parts.shx = pool.take_bytes(*shx);
        if (prj) {
            const auto& b = pool.entry(*prj).bytes;
            parts.prj = base::text::decode_lossy(
                std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        if (cpg) {
            // The code-page reader never looks past its first 1,025 bytes.
            auto b = pool.take_bytes(*cpg);
            if (b.size() > 1025) b.resize(1025);
            parts.cpg = std::move(b);
        }
        auto read = shp::read_parts(parts, set_layer_name(entry), crs_override);
        if (!read) {
            failed(entry, read.error());
            continue;
        }
        add(entry, TableRead{std::move(read->dataset), std::move(read->warnings), 0});
    }

    for (const auto& [entry, mif] : sorted_entries(is_mif_path)) {
        if (layers.size() >= kMaxArchiveLayers) break;
        const std::string key = companion_key(entry);
        if (!pool.take_entry(mif)) continue;
        const auto mid = pool.take(key, "mid");
        std::vector<std::uint8_t> mif_bytes = pool.take_bytes(mif);
        // Declared outside the branch because mid_view only borrows these bytes, which must live
        // until the read is done. A missing .mid leaves the view unset, which the reader can tell
        // from an empty file, and does not rule the layer out as a missing .dbf does.
        std::vector<std::uint8_t> mid_bytes;
        std::optional<std::span<const std::uint8_t>> mid_view;
        if (mid) {
            mid_bytes = pool.take_bytes(*mid);
            mid_view = std::span<const std::uint8_t>(mid_bytes);
        }
        // The caller's crs_override goes to shapefile sets alone; neither this reader nor the one
        // in the last round receives it.
        auto read = mif::read(mif_bytes, mid_view, set_layer_name(entry));
        if (!read) {
            failed(entry, read.error());
            continue;
        }
        add(entry, std::move(*read));
    }

    // Each name travels with its pool index, because the filter below returns fewer items and
    // their positions no longer match the pool. Entries already taken are passed with an empty
    // name.
    std::vector<std::pair<std::optional<std::string>, std::size_t>> rest;
    rest.reserve(pool.names().size());
    for (std::size_t i = 0; i < pool.names().size(); ++i) rest.emplace_back(pool.names()[i], i);
    auto others = other_set_files<std::size_t>(rest);
    std::stable_sort(others.begin(), others.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [entry, index] : others) {
        // The loop goes on past the limit so that every remaining file is named in the notes.
        if (layers.size() >= kMaxArchiveLayers) {
            notes.push_back(entry + " (past the " + std::to_string(kMaxArchiveLayers) +
                            "-layer limit)");
            continue;
        }
        // The reader gets the file name without its folders, and the bytes stay in the pool. The
        // full entry name is used for the layer's source and for notes.
        auto read = open_vector_file(file_name_of(entry), pool.entry(index).bytes);
        if (!read) {
            failed(entry, read.error());
            continue;
        }
        add(entry, std::move(*read));
    }

    // One readable layer is enough for success. Otherwise the notes explain the failure, ending
    // for example in ": a.shp (no .dbf beside it)".
    if (layers.empty()) {
        std::string message = std::string(archive_name) +
                              ": no Shapefile or other vector data in the archive could be read";
        if (!notes.empty()) message += ": " + joined(notes);
        return DataError::message(std::move(message));
    }
    // The return above guarantees that a first layer exists here.
    if (!notes.empty())
        layers.front().warnings.push_back(std::string(archive_name) + ": skipped " + joined(notes));
    return layers;
}

}  // namespace orvella::data::io

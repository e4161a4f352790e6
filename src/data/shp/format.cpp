/*
 * Connects shapefile sets to the format registry through two descriptors: one opens and writes a
 * set by its .shp, the other recognises the side files' extensions and refuses them with an error.
 * Opening by path or in place hands over to the shapefile reader or source, while bytes alone are
 * refused. Writing builds every piece first and passes them to commit_set, which stages them,
 * moves old files aside and renames the new ones in. Its lists of backups and of committed files
 * are what a roll-back works from, so each must be updated right after the rename it records.
 */
#include "data/shp/format.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "data/read/format_support.hpp"
#include "data/read/names.hpp"
#include "data/shp/shp.hpp"
#include "data/shp/source.hpp"
#include "data/shp/write.hpp"

namespace orvella::data::shp {

namespace {

bool path_exists(const std::filesystem::path& p) {
    // lstat looks at a link itself, so a dangling symbolic link still counts as present and is
    // moved aside like a file. Any lstat failure, not just a missing file, reads as absent.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// An empty error_code means success, which lets commit_set test the result directly in an if.
std::error_code rename_os(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

// The result is dropped because drop_staged also runs over temporaries that a rename has already
// taken away, where unlink finds nothing.
void remove_quietly(const std::filesystem::path& p) {
    (void)::unlink(p.c_str());
}

// Only the last extension is replaced: roads.v2.shp with "dbf" gives roads.v2.dbf.
std::filesystem::path with_extension(const std::filesystem::path& p, std::string_view ext) {
    std::filesystem::path out = p;
    out.replace_extension(std::string(ext));
    return out;
}

constexpr std::array<std::string_view, 1> kExtensions{"shp"};
constexpr std::array<std::string_view, 4> kMemberExtensions{"dbf", "shx", "prj", "cpg"};

// A .shp needs the files beside it: its bytes alone are no set.
format::Result<std::vector<OpenedLayer>> open_bytes(std::string_view, std::span<const std::uint8_t>,
                                                    const format::OpenOptions&) {
    return DataError::unsupported_file_type(
        "shp on its own: add it together with its .dbf, which it needs, and its .shx and .prj "
        "if it has them "
        "(pick or drop them at once), or add them zipped");
}

// The reader checks the sizes of the .shp and of the side files it finds (in
// any letter case) itself.
format::Result<TableRead> open_path(const std::filesystem::path& path,
                                    const format::OpenOptions& options) {
    // The layer name comes from the path alone here, whereas source_path also passes the options
    // to the naming.
    auto read = shp::read(path, layer_name_of(path.native()), format::crs_of(options));
    if (!read) return read.error();
    return TableRead{std::move(read->dataset), std::move(read->warnings), 0};
}

// Read in place by its .shp, in the system its .prj names unless the options
// give one.
format::ProviderResult source_path(const std::string& path, const format::OpenOptions& options) {
    return open_source(path, format::layer_name(path, options), format::crs_of(options));
}

// A shapefile set, committed beside the path as one transaction.
format::Result<std::uint64_t> write(const Dataset& ds, const std::filesystem::path& path,
                                    const Crs& target) {
    // The set is built before the path is used, so a dataset that cannot be converted leaves the
    // files there as they were. Only `files` is moved out of the set, so left_out can still be
    // read afterwards.
    auto set = write_dataset(ds, target);
    if (!set) return set.error();
    if (auto c = commit_set(path, std::move(set->files)); !c) return c.error();
    return set->left_out;
}

format::Result<std::vector<OpenedLayer>> open_member_bytes(std::string_view name,
                                                           std::span<const std::uint8_t>,
                                                           const format::OpenOptions&) {
    return DataError::unsupported_file_type(name_extension(name).value_or(std::string()) +
                                            " on its own: it is part of a Shapefile; add it "
                                            "together "
                                            "with its .shp");
}

// On disk a member file is only recognised, never read.
format::Result<TableRead> open_member_path(const std::filesystem::path& path,
                                           const format::OpenOptions&) {
    return DataError::unsupported_file_type(name_extension(path.native()).value_or(std::string()));
}

}  // namespace

format::Result<std::monostate> commit_set(const std::filesystem::path& main_path,
                                          std::vector<io::WrittenPiece> pieces,
                                          const RenameFn& rename) {
    struct Staged {
        std::filesystem::path temp;
        std::filesystem::path final_path;
    };
    std::vector<Staged> staged;
    auto drop_staged = [&] {
        for (const Staged& s : staged) remove_quietly(s.temp);
    };
    // 1. Stage every piece under a temporary name; nothing else is touched yet.
    for (const io::WrittenPiece& p : pieces) {
        // The main piece keeps the caller's path as given: roads.SHP stays spelled that way while
        // its table becomes roads.dbf.
        std::filesystem::path final_path =
            p.ext == "shp" ? main_path : with_extension(main_path, p.ext);
        // The temporary has to be a sibling because rename cannot cross file systems.
        auto tmp = base::temp_sibling_path(final_path);
        if (!tmp) {
            drop_staged();
            return DataError::io(tmp.error());
        }
        auto w = base::write_file(
            *tmp, std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
        if (!w) {
            drop_staged();
            return DataError::io(w.error());
        }
        staged.push_back(Staged{std::move(*tmp), std::move(final_path)});
    }
    // 2. The main file changes last.
    std::stable_partition(staged.begin(), staged.end(),
                          [&](const Staged& s) { return s.final_path != main_path; });

    // Side files of an older set that this set does not write.
    std::vector<std::filesystem::path> stale;
    // A side file left behind would be taken as part of the new set: an old .prj would give it the
    // wrong coordinate system, an old .qix would index shapes that are gone. If shp, shx and dbf
    // are staged over a set that also has roads.PRJ, only roads.PRJ is stale here; the old
    // roads.shx is replaced in step 3.
    for (std::string_view side : {"shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx"}) {
        for (const std::string& variant : {std::string(side), base::text::ascii_uppercase(side)}) {
            const std::filesystem::path candidate = with_extension(main_path, variant);
            // The main path is left to the staged loop, even when its own extension is in this
            // list.
            if (candidate == main_path) continue;
            bool written = false;
            for (const Staged& s : staged) written = written || s.final_path == candidate;
            if (!written && path_exists(candidate)) stale.push_back(candidate);
        }
    }

    std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
        backups;  // (backup, final)
    std::vector<std::filesystem::path> committed;
    // Say the .prj is stale, .shx is new, .dbf is replaced, and the .shp was moved aside but its
    // rename fails. The new .shx and .dbf are deleted, then .shp, .dbf and .prj come back from
    // their backups. The deletion is needed for .shx, which has no backup to overwrite it. A
    // backup that cannot be renamed back stays under its temporary name.
    auto roll_back = [&](DataError e) -> format::Result<std::monostate> {
        for (const auto& c : committed) remove_quietly(c);
        for (auto it = backups.rbegin(); it != backups.rend(); ++it)
            (void)rename(it->first, it->second);
        drop_staged();
        return e;
    };
    auto move_aside = [&](const std::filesystem::path& final_path) -> std::optional<DataError> {
        auto backup = base::temp_sibling_path(final_path);
        if (!backup) return DataError::io(backup.error());
        if (std::error_code ec = rename(final_path, *backup)) return DataError::io(ec);
        // Recorded only once the rename has succeeded, so a roll-back never tries to restore a
        // file that did not move.
        backups.emplace_back(std::move(*backup), final_path);
        return std::nullopt;
    };
    // 3. Stale side files go aside first, then each piece replaces its file.
    for (const auto& s : stale)
        if (auto e = move_aside(s)) return roll_back(std::move(*e));
    for (const Staged& s : staged) {
        // A piece with no earlier file gets no backup, so undoing it means just deleting it.
        if (path_exists(s.final_path))
            if (auto e = move_aside(s.final_path)) return roll_back(std::move(*e));
        if (std::error_code ec = rename(s.temp, s.final_path)) return roll_back(DataError::io(ec));
        committed.push_back(s.final_path);
    }
    // 4. Every piece is in place: the old files go.
    for (const auto& b : backups) remove_quietly(b.first);
    return std::monostate{};
}

format::Result<std::monostate> commit_set(const std::filesystem::path& main_path,
                                          std::vector<io::WrittenPiece> pieces) {
    return commit_set(main_path, std::move(pieces), rename_os);
}

// The extern declaration in the header gives this const external linkage; without it the object
// would be local to this source file.
const FormatDescriptor kFormat{
    .id = "shp",
    .extensions = kExtensions,
    .opens = format::Opens::Layers,
    .caps = {.side_files = true, .reads_in_place = true, .crs_override = true},
    .open_bytes = open_bytes,
    .open_path = open_path,
    .source_path = source_path,
    .write = write,
    .written_extensions = kExtensions,
    .write_crs = format::WriteCrs::Any,
};

// source_path and write are not set, so those fields keep their defaults.
const FormatDescriptor kSetMemberFormat{
    .id = "shp-member",
    .extensions = kMemberExtensions,
    .opens = format::Opens::SetMember,
    .caps = {.side_files = true},
    .open_bytes = open_member_bytes,
    .open_path = open_member_path,
};

}  // namespace orvella::data::shp

// Data stores, uploads into them and the list of what was shared.
#include "engine/cmd/share_stores.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/read_file.hpp"
#include "base/text.hpp"
#include "engine/describe.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "engine/share/share.hpp"

namespace orvella::engine::cmd {

namespace {

// A longer name is cut to this length, not refused.
constexpr std::size_t kMaxStoreNameChars = 200;
constexpr std::size_t kMaxStores = 1000;
// 256 × 1024 × 1024 bytes. A file of exactly this size is accepted. The refusal in share_upload
// spells the limit out as 256 MB, so change both together.
constexpr std::uint64_t kMaxUploadBytes = 268'435'456;
constexpr std::size_t kCopyChunk = 1 << 20;

nlohmann::json store_json(const DataStore& store) {
    return {{"name", store.name}, {"path", store.path}};
}

// Starts from an explicit array so that no stores gives [] and not null.
nlohmann::json stores_json(const std::vector<DataStore>& stores) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& store : stores) out.push_back(store_json(store));
    return out;
}

// The one test of store names for removing, replacing and finding duplicates: "Maps" and "maps"
// are the same store.
bool same_name(const DataStore& store, std::string_view name) {
    return base::text::eq_ignore_ascii_case(store.name, name);
}

std::string system_error(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Closes a descriptor when it goes.
struct Fd {
    // -1 stands for nothing to close, which is also what a failed open leaves here. Don't copy an
    // Fd: both copies would close the same descriptor.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// What a capped copy did: the bytes copied, the errno of a failed read or
// write, and whether the source held more than the cap (it grew while it was
// copied).
struct Copied {
    std::uint64_t bytes = 0;
    int error = 0;
    bool too_large = false;
};

// Copies chunk by chunk until the source ends. On an error or an oversized source it leaves what
// was already written, and the caller must remove it.
Copied copy_capped(int in, int out, std::uint64_t cap) {
    std::vector<char> buffer(kCopyChunk);
    Copied c;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            c.error = errno;
            return c;
        }
        if (got == 0) return c;
        // Tested before writing, so the output never exceeds the cap. After 256 full chunks the
        // total equals the upload limit, and one more byte read sets too_large.
        if (c.bytes + static_cast<std::uint64_t>(got) > cap) {
            c.too_large = true;
            return c;
        }
        std::size_t done = 0;
        // A write may take less than it was given. If 400,000 of 1,048,576 bytes go out, the next
        // call writes the remaining 648,576 from that offset.
        while (done < static_cast<std::size_t>(got)) {
            const ssize_t put =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                c.error = errno;
                return c;
            }
            done += static_cast<std::size_t>(put);
        }
        c.bytes += static_cast<std::uint64_t>(got);
    }
}

}  // namespace

// Trailing slashes are dropped first because the filename of "/data/maps/" would otherwise be
// empty; this gives "maps". Refusing "." and ".." keeps share_upload from joining a store's folder
// with a name that means the folder itself or its parent.
std::optional<std::string> last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::string name = std::filesystem::path(std::string(path)).filename().string();
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    return name;
}

CommandResult share_jobs(Session& s, const nlohmann::json&) {
    nlohmann::json items = nlohmann::json::array();
    const auto& shared = s.project.shared;
    // Read from the end, so the item added last comes first.
    for (auto it = shared.rbegin(); it != shared.rend(); ++it) {
        items.push_back({{"id", it->id},
                         {"kind", it->kind},
                         {"name", it->name},
                         {"source", it->source},
                         {"path", it->path},
                         {"created", number_or_null(it->created)},
                         {"updated", number_or_null(it->updated)},
                         {"bytes", it->bytes}});
    }
    return nlohmann::json{{"items", std::move(items)},
                          {"stores", stores_json(s.project.data_stores)}};
}

// "remove" wins over "path" when both are given, and with neither the list is only reported. Each
// successful call answers with the stores as they then stand.
CommandResult share_data_store(Session& s, const nlohmann::json& params) {
    auto& stores = s.project.data_stores;
    if (const auto remove = params::get_str(params, "remove")) {
        const auto before = stores.size();
        std::erase_if(stores, [&](const DataStore& store) { return same_name(store, *remove); });
        if (stores.size() == before) {
            return base::fail("no data store '" + base::text::quoted_prefix(*remove) + "'");
        }
    } else if (const auto given_path = params::get_str(params, "path")) {
        const std::string path(*given_path);
        // With an error code the test doesn't throw; a path that can't be examined gets the same
        // refusal as one that isn't a folder.
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::path(path), ec)) {
            return base::fail(path + " isn't a folder");
        }
        std::string name;
        if (const auto given = params::get_str(params, "name")) {
            name = std::string(*given);
        } else if (auto last = last_component(path)) {
            name = std::move(*last);
        } else {
            name = path;
        }
        // Cut before the comparisons below, so that they see the name as it will be stored.
        base::text::keep_first_chars(name, kMaxStoreNameChars);
        // Registering again replaces a store that came with the opened project.
        std::erase_if(stores, [&](const DataStore& store) {
            return !store.registered && same_name(store, name);
        });
        for (const auto& store : stores) {
            if (same_name(store, name)) {
                return base::fail("a data store is already called '" + name + "'");
            }
        }
        // Counted after the replaced store is gone, so a full list still allows a replacement.
        if (stores.size() >= kMaxStores) return base::fail(std::string("too many data stores"));
        // The true marks the store as registered, which share_upload demands before it writes
        // there.
        stores.push_back(DataStore{name, path, true});
    }
    return nlohmann::json{{"stores", stores_json(stores)}};
}

// Everything that can be refused without writing is checked first; the item is recorded only once
// the whole copy has succeeded.
CommandResult share_upload(Session& s, const nlohmann::json& params) {
    const auto given_path = params::get_str(params, "path");
    if (!given_path) return base::fail(std::string("path is required"));
    const std::string path(*given_path);
    const auto file = last_component(path);
    if (!file) return base::fail(std::string("path must name a file"));
    const DataStore* store = nullptr;
    if (const auto name = params::get_str(params, "store")) {
        store = sharing::find_store(s.project.data_stores, *name);
        if (!store) return base::fail("no data store '" + base::text::quoted_prefix(*name) + "'");
    } else if (!s.project.data_stores.empty()) {
        store = &s.project.data_stores.front();
    } else {
        return base::fail(
            std::string("register a data store first (Publish › Manage › Data Stores)"));
    }
    if (!store->registered) return base::fail(sharing::store_refusal(*store));

    const std::filesystem::path destination = std::filesystem::path(store->path) / *file;
    const std::string destination_text = destination.string();
    struct stat st {};
    // lstat doesn't follow links, so even a link to nothing counts as a name already taken.
    if (::lstat(destination.c_str(), &st) == 0) {
        return base::fail(store->name + " already has a file named " + *file);
    }
    // Opened before the destination is created, so an unreadable source leaves no empty file in
    // the store.
    auto source = base::ReadHandle::open(std::filesystem::path(path));
    if (!source) {
        // A folder or a device is refused with its own sentence, which names
        // the path already.
        if (source.error().code == std::errc::invalid_argument) {
            return base::fail(source.error().message);
        }
        return base::fail(path + ": " + source.error().message);
    }
    const std::string too_large = path + ": uploads are at most 256 MB";
    if (source->size() > kMaxUploadBytes) return base::fail(too_large);

    // Created new, never through a link: a file someone put there since the
    // test above is not overwritten.
    Fd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    if (out.fd < 0) return base::fail(destination_text + ": " + system_error(errno));
    const Copied copied = copy_capped(source->fd(), out.fd, kMaxUploadBytes);
    // Removes the partial file. A failure to remove it is ignored so that the answer still gives
    // the reason the copy stopped.
    if (copied.error != 0 || copied.too_large) {
        std::error_code ignored;
        std::filesystem::remove(destination, ignored);
        if (copied.too_large) return base::fail(too_large);
        return base::fail(path + ": " + system_error(copied.error));
    }

    // One clock reading fills both times, so a new item starts with them equal.
    const double now = sharing::share_clock();
    const std::uint32_t id = sharing::next_item_id(s.project.shared);
    sharing::append_item(s.project.shared, SharedItem{id, "file", *file, path, destination_text,
                                                      now, now, copied.bytes, true});
    return nlohmann::json{{"bytes", copied.bytes}, {"item", id}, {"path", destination_text}};
}

}  // namespace orvella::engine::cmd

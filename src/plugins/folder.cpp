// The plugins folder and state.json.
#include "plugins/folder.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "base/app_dir.hpp"
#include "base/atomic_file.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"

namespace orvella::plugins {
namespace fs = std::filesystem;

namespace {

// A state file holds two short lists; anything larger is not one, and is
// not read into memory whole.
constexpr std::uint64_t kMaxStateBytes = 16u << 20;
// How many set-aside copies of damaged state files are kept side by side.
constexpr int kMaxDamagedCopies = 100;

// Why the file at `path` gives no state: none when it is missing or read.
enum class StateFile { Missing, Read, Damaged };

StateFile read_state_file(const fs::path& path, PluginState& state) {
    auto bytes = base::read_capped(path, kMaxStateBytes);
    if (!bytes) {
        return bytes.error().code == std::errc::no_such_file_or_directory ? StateFile::Missing
                                                                          : StateFile::Damaged;
    }
    if (!*bytes || !base::text::is_valid_utf8(**bytes)) return StateFile::Damaged;
    auto parsed = PluginState::parse(**bytes);
    if (!parsed) return StateFile::Damaged;
    state = std::move(*parsed);
    return StateFile::Read;
}

// Moves a state file that does not read out of the way, under the first
// free name of `state.json.damaged`, `state.json.damaged.2`, ... (the last
// one is replaced once all are taken), so the next write loses nothing.
base::Result<void> set_damaged_aside(const fs::path& path) {
    fs::path aside;
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        aside = path;
        aside += n == 1 ? std::string(".damaged") : ".damaged." + std::to_string(n);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(aside, ec))) break;
    }
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return base::fail(path.string() + ": " + ec.message());
    return {};
}

std::mutex& state_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

std::optional<fs::path> dir() {
    const char* over = std::getenv(std::string(kPluginsDirVariable).c_str());
    if (over != nullptr && *over != '\0') return fs::path(over);
    auto data = base::app_dir(base::AppDir::AppData);
    if (!data) return std::nullopt;
    return *data / "plugins";
}

std::optional<fs::path> state_path() {
    auto d = dir();
    if (!d) return std::nullopt;
    return *d / "state.json";
}

std::optional<fs::path> unpacked_dir(std::string_view id) {
    auto d = dir();
    if (!d) return std::nullopt;
    return *d / "unpacked" / fs::path(std::string(id));
}

PluginState read_state() {
    PluginState state;
    if (auto path = state_path()) read_state_file(*path, state);
    return state;
}

namespace {

// Writes the state to `path`, creating its folder; a file there that did not
// read (`found`) is set aside first.
base::Result<void> write_state(const fs::path& path, StateFile found, const PluginState& state) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return base::fail(parent.string() + ": " + ec.message());
    }
    // Only a file is ours to move; anything else in its place makes the
    // write fail below and is left alone.
    std::error_code kind_ec;
    if (found == StateFile::Damaged && fs::is_regular_file(path, kind_ec)) {
        if (auto r = set_damaged_aside(path); !r) return r;
    }
    if (auto w = base::write_atomic(path, state.to_text()); !w)
        return base::fail(path.string() + ": " + w.error().message);
    return {};
}

}  // namespace

base::Result<void> update_state(const PluginState& state) {
    // The old file is read only to know whether it must be set aside, under
    // the same lock as every other change.
    return change_state([&](PluginState& current) { current = state; });
}

base::Result<void> change_state(const std::function<void(PluginState&)>& change) {
    const std::lock_guard lock(state_mutex());
    // One path and one reading for the whole change.
    const auto path = state_path();
    if (!path) return base::fail("there is no folder for plugins");
    PluginState state;
    const StateFile found = read_state_file(*path, state);
    const PluginState before = state;
    change(state);
    // A file that read and holds the state already is left as it is; a
    // missing or damaged one is written even so.
    if (found == StateFile::Read && state == before) return {};
    return write_state(*path, found, state);
}

}  // namespace orvella::plugins

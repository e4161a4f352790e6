// Installing, enabling and uninstalling plugins.
#include "plugins/install.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "base/atomic_file.hpp"
#include "base/text.hpp"
#include "plugins/folder.hpp"
#include "plugins/package.hpp"
#include "plugins/runtime/pyenv.hpp"
#include "plugins/unpack.hpp"

namespace orvella::plugins {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoFolder = "there is no folder for plugins";

// One change of what is installed at a time within the process: two
// installations of one plugin never interleave their writes, and an
// uninstallation never removes files an installation is writing.
std::mutex& change_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& notice_mutex() {
    static std::mutex mutex;
    return mutex;
}

InstallNotice& notice_hook() {
    static InstallNotice hook;
    return hook;
}

std::string path_error(const fs::path& path, std::string_view reason) {
    return path.string() + ": " + std::string(reason);
}

// Shows a process plugin's notice before it is installed. The hook is
// copied out so it runs with no lock held: it may wait for the user.
void notify_unsandboxed(const Plugin& plugin) {
    if (plugin.runtime.kind != PluginRuntime::Kind::Process) return;
    InstallNotice hook;
    {
        const std::lock_guard lock(notice_mutex());
        hook = notice_hook();
    }
    if (hook) hook(plugin);
}

void remember_folder(PluginState& state, const std::string& text) {
    if (std::find(state.folders.begin(), state.folders.end(), text) == state.folders.end())
        state.folders.push_back(text);
}

base::Result<PluginHandle> install_folder(const fs::path& path) {
    const std::string text = path.string();
    auto source = read_folder(path);
    if (!source) return base::fail(std::move(source.error()));
    auto plugin = Plugin::load(std::move(*source), text);
    if (!plugin) return base::fail(std::move(plugin.error()));
    notify_unsandboxed(*plugin);

    const std::lock_guard lock(change_mutex());
    PluginHandle handle = register_plugin(std::move(*plugin));
    // The plugin stays registered for this run even when the state can't be
    // written; it just won't come back at the next start-up. A folder listed
    // already leaves the state as it was, and so nothing is written.
    if (auto written = change_state([&](PluginState& s) { remember_folder(s, text); }); !written)
        return base::fail(std::move(written.error()));
    return handle;
}

}  // namespace

base::Result<PluginHandle> install(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    std::error_code ec;
    if (fs::is_directory(path, ec)) return install_folder(path);

    auto bytes = read_package_bytes(path, path.string());
    if (!bytes) return base::fail(std::move(bytes.error()));
    return install_file(base::text::as_bytes(*bytes));
}

base::Result<PluginHandle> install_file(std::span<const std::uint8_t> bytes) {
    auto source = package::read(bytes);
    if (!source) return base::fail(std::move(source.error()));
    return install_source(std::move(*source), bytes);
}

base::Result<PluginHandle> install_source(PluginSource source,
                                          std::span<const std::uint8_t> bytes) {
    const bool process = source.manifest.runtime == Runtime::Process;
    const std::string id = source.manifest.id;

    std::optional<fs::path> target;
    if (process) {
        target = unpacked_dir(id);
        if (!target) return base::fail(std::string(kNoFolder));
        source.folder = *target;
    } else {
        source.folder.reset();
    }
    const auto folder = dir();
    if (!folder) return base::fail(std::string(kNoFolder));
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return base::fail(path_error(*folder, ec.message()));
    const fs::path package_file = *folder / (id + ".ovplugin");

    // Checked (block lists, module, program) before anything is written.
    auto plugin = Plugin::load(std::move(source), package_file.string());
    if (!plugin) return base::fail(std::move(plugin.error()));
    notify_unsandboxed(*plugin);

    const std::lock_guard lock(change_mutex());
    std::optional<fs::path> staging;
    if (process) {
        auto outcome = install_plugin_package(bytes, plugin->sha256, *target,
                                              written_program(plugin->manifest));
        if (!outcome) return base::fail(std::move(outcome.error()));
        if (const auto* path = std::get_if<fs::path>(&*outcome)) staging = *path;
    }
    const std::string_view text = base::text::as_chars(bytes);
    if (auto written = base::write_atomic(package_file, text); !written) {
        if (staging) fs::remove_all(*staging, ec);
        return base::fail(path_error(package_file, written.error().message));
    }
    // From here on the package file is in place: should the swap fail, the
    // next start-up unpacks it again.
    if (staging) {
        if (auto swapped = replace_dir(*staging, *target); !swapped)
            return base::fail(std::move(swapped.error()));
    }
    return register_plugin(std::move(*plugin));
}

base::Result<void> enable(std::string_view id, bool enabled) {
    const std::lock_guard lock(change_mutex());
    if (auto set = set_enabled(id, enabled); !set) return set;
    return change_state([&](PluginState& state) {
        std::erase(state.disabled, id);
        if (!enabled) state.disabled.emplace_back(id);
    });
}

base::Result<void> uninstall(std::string_view id) {
    const std::lock_guard lock(change_mutex());
    const PluginHandle plugin = find(id);
    if (!plugin) return base::fail(no_plugin(id));
    const std::string& source = plugin->source;
    auto forgotten = change_state([&](PluginState& state) {
        std::erase(state.folders, source);
        std::erase(state.disabled, id);
    });
    if (!forgotten) return forgotten;
    unregister(id);

    const auto folder = dir();
    if (!folder) return {};
    // Files are deleted only for a plugin loaded from its installed package:
    // a development folder or a package given for one run stays as it is.
    const fs::path package_file = *folder / (std::string(id) + ".ovplugin");
    std::error_code ec;
    if (!fs::is_regular_file(package_file, ec) || package_file.string() != source) return {};
    if (!fs::remove(package_file, ec) && ec)
        return base::fail(path_error(package_file, ec.message()));
    if (const auto unpacked = unpacked_dir(id); unpacked && fs::is_directory(*unpacked, ec)) {
        fs::remove_all(*unpacked, ec);
        if (ec) return base::fail(path_error(*unpacked, ec.message()));
    }
    return pyenv::remove_env(id);
}

void set_install_notice(InstallNotice notice) {
    const std::lock_guard lock(notice_mutex());
    notice_hook() = std::move(notice);
}

std::string unsandboxed_notice(const Plugin& plugin) {
    std::string permissions = base::text::join(permission_names(plugin.manifest.permissions), ", ");
    if (permissions.empty()) permissions = "none";
    return plugin.name() + " " + plugin.manifest.version + " is a process plugin (" +
           written_program(plugin.manifest) +
           "): it runs outside the sandbox with your rights; permissions: " + permissions;
}

}  // namespace orvella::plugins

// Loading plugins: turning what a package or a folder was read into into a
// runnable record, the installed plugins at start-up, and a plugin named by
// a path for one run.
#include "plugins/load.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "plugins/blocklist.hpp"
#include "plugins/folder.hpp"
#include "plugins/list.hpp"
#include "plugins/registry.hpp"
#include "plugins/runtime/pyenv.hpp"
#include "plugins/runtime/wasm.hpp"
#include "plugins/unpack.hpp"

namespace orvella::plugins {

namespace {

namespace fs = std::filesystem;

// A program written as the interpreter's bare name is started from the
// plugin's own environment; any other spelling is started as written.
bool names_python(std::string_view program) {
    return program == "python" || program == "python3" || program == "python.exe";
}

base::Result<PluginRuntime> process_runtime(const PluginSource& source) {
    const Manifest& manifest = source.manifest;
    const std::string& name = manifest.name;
    if (!source.folder)
        return base::fail(name + ": a process plugin runs from a folder; install it first");
    // A process plugin always declares `run` (the manifest checks see to it).
    const ArgList* list = manifest.run ? manifest.run->chosen() : nullptr;
    if (!list) return base::fail(name + " doesn't run on this platform");
    auto command = RunDecl::program(*list, *source.folder);
    if (!command) return base::fail(std::move(command.error()));
    auto env = PythonEnv::for_plugin(manifest, command->folder);
    if (!env) return base::fail(name + ": " + env.error());
    if (*env) {
        if (names_python(command->program))
            command->program = pyenv::python_exe((*env)->root).string();
        command->python = std::make_shared<const PythonEnv>(std::move(**env));
    }
    PluginRuntime runtime;
    runtime.kind = PluginRuntime::Kind::Process;
    runtime.process = std::move(*command);
    return runtime;
}

base::Result<PluginRuntime> wasm_runtime(const PluginSource& source) {
    const std::string& name = source.manifest.name;
    // The compiler runs on bytes from outside; whatever escapes it is this
    // plugin's failure, never the program's.
    try {
        auto module = runtime::load_module(source.module);
        if (!module) return base::fail(name + ": " + module.error());
        PluginRuntime runtime;
        runtime.kind = PluginRuntime::Kind::Wasm;
        runtime.module = std::move(*module);
        return runtime;
    } catch (...) {
        return base::fail(name + ": the module couldn't be read");
    }
}

bool has_package_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    return base::text::eq_ignore_ascii_case(ext, ".ovplugin");
}

// The packages directly in the plugins folder, in path order; none when the
// folder can't be listed.
std::vector<fs::path> installed_packages(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (has_package_extension(it->path())) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The cached block list of the default registry, when it reads.
void install_cached_blocklist(const fs::path& folder) {
    auto bytes = read_folder_file(folder, "blocklist.json", registry::kMaxBlocklistBytes);
    if (!bytes) return;
    const std::string_view text = base::text::as_chars(*bytes);
    if (!base::text::is_valid_utf8(text)) return;
    auto list = Blocklist::parse(text);
    if (!list) return;
    set_default_blocklist(std::move(*list));
}

// Why a candidate at start-up didn't load; `names_path` when the text
// already starts with the path (the open, the size and the read).
struct CandidateError {
    std::string text;
    bool names_path = false;
};

using Candidate = base::Outcome<PluginSource, CandidateError>;

// A package file read whole and, for a process plugin, unpacked. The size is
// the one the open found, so a file swapped after a check by name changes
// nothing; the read stops one byte past the limit all the same.
Candidate read_package_file(const fs::path& path) {
    auto bytes = read_package_bytes(path, path.string());
    if (!bytes) return CandidateError{std::move(bytes.error()), true};
    const auto viewed = base::text::as_bytes(*bytes);
    auto source = package::read(viewed);
    if (!source) return CandidateError{std::move(source.error()), false};
    if (auto prepared = prepare_package(*source, viewed); !prepared)
        return CandidateError{std::move(prepared.error()), false};
    return std::move(*source);
}

Candidate read_folder_candidate(const fs::path& path) {
    auto source = read_folder(path);
    if (!source) return CandidateError{std::move(source.error()), false};
    return std::move(*source);
}

}  // namespace

base::Result<Plugin> Plugin::load(PluginSource&& source, std::string_view source_text) {
    const Manifest& manifest = source.manifest;
    if (auto blocked = find_blocked(manifest.id, source.sha256)) {
        std::string text = manifest.name + " was withdrawn from the plugin registry";
        if (!blocked->reason.empty()) text += ": " + blocked->reason;
        return base::fail(std::move(text));
    }
    base::Result<PluginRuntime> runtime = PluginRuntime{};
    switch (manifest.runtime) {
        case Runtime::Wasm:
            runtime = wasm_runtime(source);
            break;
        case Runtime::Process:
            runtime = process_runtime(source);
            break;
        case Runtime::Skills:
            runtime = PluginRuntime{};
            break;
    }
    if (!runtime) return base::fail(std::move(runtime.error()));
    Plugin plugin;
    plugin.manifest = std::move(source.manifest);
    plugin.runtime = std::move(*runtime);
    plugin.sha256 = std::move(source.sha256);
    plugin.skills = std::move(source.skills);
    plugin.source = std::string(source_text);
    plugin.enabled = true;
    return plugin;
}

std::vector<std::string> load_installed() {
    std::vector<std::string> warnings;
    const auto folder = dir();
    if (!folder) return warnings;
    install_cached_blocklist(*folder);
    const PluginState state = read_state();

    std::vector<fs::path> candidates = installed_packages(*folder);
    for (const std::string& path : state.folders) candidates.emplace_back(path);

    for (const fs::path& path : candidates) {
        const std::string shown = path.string();
        std::error_code ec;
        Candidate source =
            fs::is_directory(path, ec) ? read_folder_candidate(path) : read_package_file(path);
        if (!source) {
            const CandidateError& error = source.error();
            warnings.push_back(error.names_path ? error.text : shown + ": " + error.text);
            continue;
        }
        auto plugin = Plugin::load(std::move(*source), shown);
        if (!plugin) {
            warnings.push_back(shown + ": " + plugin.error());
            continue;
        }
        const std::string id = plugin->id();
        register_plugin(std::move(*plugin));
        if (std::find(state.disabled.begin(), state.disabled.end(), id) != state.disabled.end())
            (void)set_enabled(id, false);
    }
    return warnings;
}

base::Result<PluginSource> load_path(std::string_view path_text) {
    const fs::path path{std::string(path_text)};
    std::error_code ec;
    if (fs::is_directory(path, ec)) return read_folder(path);
    auto bytes = read_package_bytes(path, "the plugin package");
    if (!bytes) return base::fail(std::move(bytes.error()));
    return package::read(base::text::as_bytes(*bytes));
}

}  // namespace orvella::plugins

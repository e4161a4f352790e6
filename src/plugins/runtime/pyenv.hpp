#pragma once
// Python environments of process plugins: one virtual environment per plugin
// in the plugins folder's `envs/<id>`, made with a pinned uv release, marked
// with a stamp of what it was made from (the Python version and the
// requirements file's bytes), and swapped in whole, so an interrupted
// preparation never leaves a half-made environment in place.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "plugins/manifest/manifest.hpp"

namespace orvella::tiles::fetch {
class FetchClient;
}

namespace orvella::plugins {

// The log target of the records about environment preparation.
inline constexpr std::string_view kPyenvLogTarget = "orvella_plugins::pyenv";

// Is given one text at a time by the operations that may take long.
using Progress = std::function<void(std::string_view)>;

struct PythonEnv {
    std::string id;                // the plugin's id
    std::filesystem::path root;    // envs/<id> in the plugins folder
    std::string version;           // as written in the manifest
    std::string requirements;      // as written; empty: none
    std::filesystem::path folder;  // the plugin's folder, where requirements are read

    // None when the manifest declares no `python`. Error: "there is no
    // folder for plugins".
    static base::Result<std::optional<PythonEnv>> for_plugin(const Manifest& manifest,
                                                             const std::filesystem::path& folder);
    // SHA-256 (64 lower-case hex digits) of the version, a line feed and the
    // requirements file's bytes. Error: the file's path, ": " and the
    // system's text.
    base::Result<std::string> stamp() const;
    // Whether the interpreter is there and the stamp file matches the stamp
    // computed now. Never fails: any failure on the way means not ready.
    bool is_ready() const;
};

namespace pyenv {

// envs/<id> in the plugins folder; none without a plugins folder.
std::optional<std::filesystem::path> envs_dir(std::string_view id);
// The environment's interpreter, bin/python.
std::filesystem::path python_exe(const std::filesystem::path& env_root);
// Whether the loaded plugin's environment is ready; none when no loaded
// plugin has that id, it is not a process plugin or it has no environment.
std::optional<bool> env_status(std::string_view id);
// Removes envs/<id> with everything in it when it is a folder. Error: the
// path, ": " and the system's text.
base::Result<void> remove_env(std::string_view id);

// The pinned uv release, and the bounds of what its download may be.
inline constexpr std::string_view kUvVersion = "0.13.1";
inline constexpr std::uint64_t kMaxReleaseBytes = 10485760;
inline constexpr std::uint64_t kMaxWheelBytes = 104857600;

// The platform tag of the uv wheel for the system this program was built
// for; empty on a system uv publishes no wheel for.
std::string_view wheel_platform_tag();

// The steps of a preparation, each failing with the text the user sees.
//
// The uv program: `ORVELLA_UV` when set and not empty (unchecked), else
// tools/uv-0.13.1/uv in the plugins folder, downloaded there first when
// missing.
base::Result<std::filesystem::path> uv_program(const Progress& progress);
// Runs uv with the arguments, its Python installations and cache in the
// plugins folder's tools; each non-blank line of its error stream goes to the
// progress callback. Error: "uv failed: " and its last five such lines.
base::Result<void> run_uv(const std::filesystem::path& uv, const std::vector<std::string>& args,
                          const Progress& progress);
// Makes the environment in `staging` (the Python version, then the
// requirements), writes its stamp and swaps it in place of `env.root`; an old
// environment is moved aside as envs/.<id>-<n>-old and back when the swap
// fails.
base::Result<void> make_env(const PythonEnv& env, const std::filesystem::path& uv,
                            const std::filesystem::path& staging, std::uint64_t n,
                            std::string_view stamp, const Progress& progress);
// A GET of the address with at most `limit` bytes of answer. Error: the
// address, ": " and the client's text (an answer that is not a success
// included).
base::Result<std::vector<std::uint8_t>> download(const tiles::fetch::FetchClient& client,
                                                 std::string_view address, std::uint64_t limit);

namespace testing {
// Takes uv's release description from `index_base` (instead of the package
// index this build names) and checks the wheel against `sha256`.
void set_uv_source(std::string index_base, std::string sha256);
// Back to this build's own settings.
void reset_uv_source();
}  // namespace testing

}  // namespace pyenv

// Makes the loaded plugin's environment ready and gives its interpreter's
// path; blocks until done (uv runs without a time limit). Progress texts:
// "Installing Python {version}", "Installing the packages in {file}",
// "Downloading uv 0.13.1", "Waiting for another preparation of this
// environment to finish", "Ready".
base::Result<std::filesystem::path> prepare_python_env(std::string_view id,
                                                       const Progress& progress);

}  // namespace orvella::plugins

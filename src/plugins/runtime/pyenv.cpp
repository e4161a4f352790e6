#include "plugins/runtime/pyenv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

#include "base/codec.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "plugins/folder.hpp"

namespace orvella::plugins {

namespace {

// A requirements file (or a stamp file) larger than this is not one.
constexpr std::uint64_t kMaxRequirementsBytes = 64ull << 20;
constexpr std::uint64_t kMaxStampBytes = 4096;

std::string path_error(const std::filesystem::path& path, const std::string& message) {
    return path.string() + ": " + message;
}

}  // namespace

base::Result<std::optional<PythonEnv>> PythonEnv::for_plugin(const Manifest& manifest,
                                                             const std::filesystem::path& folder) {
    if (!manifest.python) return std::optional<PythonEnv>{};
    auto root = pyenv::envs_dir(manifest.id);
    if (!root) return base::fail("there is no folder for plugins");
    PythonEnv env;
    env.id = manifest.id;
    env.root = std::move(*root);
    env.version = manifest.python->version;
    env.requirements = manifest.python->requirements;
    env.folder = folder;
    return std::optional<PythonEnv>(std::move(env));
}

base::Result<std::string> PythonEnv::stamp() const {
    std::string bytes = version;
    bytes += '\n';
    if (!requirements.empty()) {
        const std::filesystem::path file = folder / requirements;
        auto read = base::read_capped(file, kMaxRequirementsBytes);
        if (!read) return base::fail(path_error(file, read.error().message));
        if (!*read) {
            return base::fail(
                path_error(file, std::make_error_code(std::errc::file_too_large).message()));
        }
        bytes += **read;
    }
    return base::sha256_hex(bytes);
}

bool PythonEnv::is_ready() const {
    // A venv's bin/python is a link to the interpreter it was made from, so
    // the link is followed: what must be there is a regular file that can be
    // run at its end.
    const std::string exe = pyenv::python_exe(root).string();
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::access(exe.c_str(), X_OK) != 0) return false;
    const auto expected = stamp();
    if (!expected) return false;
    const auto text = base::read_capped(root / ".orvella-env", kMaxStampBytes);
    if (!text || !*text) return false;
    return base::text::trim(**text) == *expected;
}

namespace pyenv {

std::optional<std::filesystem::path> envs_dir(std::string_view id) {
    auto folder = plugins::dir();
    if (!folder) return std::nullopt;
    return *folder / "envs" / std::string(id);
}

std::filesystem::path python_exe(const std::filesystem::path& env_root) {
    return env_root / "bin" / "python";
}

std::optional<bool> env_status(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

base::Result<void> remove_env(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace pyenv

base::Result<std::filesystem::path> prepare_python_env(std::string_view, const Progress&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins

#pragma once
// Changing what is installed: a package copied into the plugins folder (a
// process plugin's also unpacked into `unpacked/<id>`), a plugin folder
// remembered as a development folder, a plugin turned on or off, a plugin
// forgotten with the files it was installed with. Every operation also
// updates the plugin list, so a change takes effect at once.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "plugins/list.hpp"
#include "plugins/package.hpp"

namespace orvella::plugins {

// Installs what `path` names: a folder is loaded in place and added to
// `state.json`'s `folders`; anything else is read as a package file (at most
// `kMaxPackageBytes`: "{path} is larger than 64 MB") and installed by
// `install_file`. Errors that name a path read "{path}: {reason}".
base::Result<PluginHandle> install(std::string_view path);
// Installs a package given as bytes: loaded (and so checked) before anything
// is written, a process plugin unpacked into a staging folder, the package
// file `<id>.ovplugin` written atomically, the folders swapped, the plugin
// registered (replacing one with the same id and keeping its enabled flag).
base::Result<PluginHandle> install_file(std::span<const std::uint8_t> bytes);
// `install_file` for a package its caller has already read: `source` is what
// `package::read(bytes)` gave (its `sha256` the digest of `bytes`), so a
// caller that checks the package first reads and hashes it only once.
base::Result<PluginHandle> install_source(PluginSource source, std::span<const std::uint8_t> bytes);
// Turns the plugin on or off and remembers the choice in `state.json`.
// Errors: "no plugin '{id}'"; the state file's.
base::Result<void> enable(std::string_view id, bool enabled);
// Forgets the plugin (its `state.json` entries, its registration) and, when
// it was loaded from its installed package file, deletes that file, its
// unpacked folder and its Python environment. A development folder's files
// are never touched. Error: "no plugin '{id}'"; a path's.
base::Result<void> uninstall(std::string_view id);

// A process plugin's program runs with the user's rights: permissions do not
// bound it. Before such a plugin is installed (after it was read and
// checked, before anything is written), the notice hook receives it; the
// front end shows `unsandboxed_notice`. No hook: nothing is shown.
using InstallNotice = std::function<void(const Plugin&)>;
void set_install_notice(InstallNotice notice);
// "{name} {version} is a process plugin ({program}): it runs outside the
// sandbox with your rights; permissions: {edit, files, network or none}".
std::string unsandboxed_notice(const Plugin& plugin);

}  // namespace orvella::plugins

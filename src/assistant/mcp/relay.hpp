#pragma once
// The command line's half of the desktop application's two doors: the
// loopback relay (its port and the token file its relay writes) and the HTTP
// MCP endpoint (its port and the bearer token kept in mcp-http.token in the
// settings folder, made here when missing, safely against other processes
// making it at the same moment). Nothing is kept in memory between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvella::assistant::relay {

inline constexpr std::uint16_t kDefaultPort = 8767;
inline constexpr std::uint16_t kDefaultHttpPort = 8768;
// The largest token file read.
inline constexpr std::uintmax_t kMaxTokenFileBytes = 1024;
inline constexpr std::string_view kTokenFileHint =
    "check the token file path (--token-file) and whether its relay or grant is still active";

// ORVELLA_MCP_PORT, else 8767; an unusable value is an error naming it.
base::Result<std::uint16_t> port();
// ORVELLA_MCP_HTTP_PORT, else (also when unusable) 8768.
std::uint16_t http_port();
// "+"? digits, 1..65535, after trimming; none when unusable.
std::optional<std::uint16_t> parse_port(std::string_view text);
// XDG_RUNTIME_DIR/orvella when that names an existing absolute folder, else
// the temporary folder's "orvella-mcp-{user tag}". Creates nothing.
std::filesystem::path runtime_dir();
// Whether `runtime_dir` fell back to the shared temporary folder.
bool runtime_dir_is_fallback();
// The user tag of the fallback folder: USER, else USERNAME, letters, digits,
// "_" and "-" kept; "user" when nothing is left.
std::string user_tag();
// The runtime folder joined with "{port}.token".
std::filesystem::path token_path(std::uint16_t port);
// The trimmed token of a relay token file, or the error text.
base::Result<std::string> read_token_file(const std::filesystem::path& path);
// A token file in the shared temporary folder is used only when the folder
// and the file belong to the current user and grant nothing to group or
// others (another user could have planted either); the error names the path.
base::Result<void> check_private(const std::filesystem::path& path);
// 32 lower-case hexadecimal digits from 16 bytes of the system random source.
base::Result<std::string> new_token();
// The settings folder's mcp-http.token; none without a settings folder.
std::optional<std::filesystem::path> http_token_path();
// The uid that owns the far end of a loopback TCP connection, from the text
// of a kernel socket table (the /proc/net/tcp or tcp6 form): the entry whose
// local end is 127.0.0.1 (or ::ffff:127.0.0.1) at `server_port` and whose
// remote end is the same address at `client_port`. None when no entry is.
std::optional<std::uint32_t> peer_uid_in(std::string_view table, std::uint16_t server_port,
                                         std::uint16_t client_port);
// Checks, before a secret is sent on a connected loopback socket, that the
// program that accepted it runs as the current user: another user could
// have bound the relay's port first. The error names the port.
base::Result<void> check_peer_owner(int fd);
// The HTTP endpoint's token, read or made and published once (mode 0600).
base::Result<std::string> http_token();
// The same at a path of the caller's (tests).
base::Result<std::string> http_token_at(const std::filesystem::path& path);

}  // namespace orvella::assistant::relay

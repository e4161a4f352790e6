// The relay's ports, runtime folder and token files.
#include "assistant/mcp/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "assistant/mcp/relay_text.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/skills/files.hpp"
#include "base/app_dir.hpp"
#include "base/atomic_file.hpp"
#include "base/numparse.hpp"
#include "base/random.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "base/words.hpp"

namespace orvella::assistant::relay {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPortVariable = "ORVELLA_MCP_PORT";
constexpr std::string_view kHttpPortVariable = "ORVELLA_MCP_HTTP_PORT";
constexpr std::string_view kHttpTokenName = "mcp-http.token";
constexpr int kHttpTokenAttempts = 3;
// An empty token file older than this was left by a creator that stopped.
constexpr std::chrono::seconds kAbandonedAfter{5};
// How long a reader waits for a creator that is still writing the file.
constexpr std::chrono::milliseconds kWriterPause{100};
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kMinHttpTokenChars = 32;
// A socket table larger than this is read only this far: a machine with
// that many connections is not worth reading them all for one look-up.
constexpr std::size_t kSocketTableCap = std::size_t{16} << 20;
// An accepted connection is in the table once the handshake is over, which
// is before connect returns; the pauses only cover a slow table update.
constexpr int kPeerLookups = 5;
constexpr std::chrono::milliseconds kPeerPause{10};

std::string os_text(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string path_error(const fs::path& path, int err) {
    return skills::path_message(path, os_text(err));
}

std::string refused(const fs::path& path) {
    return skills::path_message(path, "not a token file; refused");
}

// XDG_RUNTIME_DIR when it is an absolute path of an existing folder.
std::optional<fs::path> xdg_runtime_dir() {
    std::optional<std::string> value = env_text("XDG_RUNTIME_DIR");
    if (!value) return std::nullopt;
    fs::path dir(*value);
    std::error_code ec;
    if (!dir.is_absolute() || !fs::is_directory(dir, ec)) return std::nullopt;
    return dir;
}

// Whether a file's own metadata shows a regular file within the limit.
bool is_token_file_kind(const struct stat& st) {
    return S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) <= kMaxTokenFileBytes;
}

// The whole text of a token file that the metadata showed to be small and
// regular. The open refuses a link, so a file swapped for a link or a
// folder after the look is refused as well.
base::Result<std::string> read_small_text(const fs::path& path) {
    base::IoResult<std::optional<std::string>> read =
        base::read_capped(path, kMaxTokenFileBytes, base::Links::Refuse);
    if (!read) {
        const std::error_code& code = read.error().code;
        if (code == std::errc::too_many_symbolic_link_levels ||
            code == std::errc::invalid_argument) {
            return base::fail(refused(path));
        }
        return base::fail(skills::path_message(path, read.error().message));
    }
    if (!*read) return base::fail(refused(path));
    if (!base::text::is_valid_utf8(**read)) {
        return base::fail(skills::path_message(path, skills::kNotUtf8));
    }
    return std::move(**read);
}

// Letters and digits of the calling thread's identifier: different for
// every thread of the process, usable in a file name.
std::string thread_tag() {
    std::ostringstream id;
    id << std::this_thread::get_id();
    std::string tag;
    for (char c : id.str()) {
        if (base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c)) tag += c;
    }
    return tag;
}

// Creates `path` new (never an existing file or a link), readable and
// writable by the user alone, and writes `content`; the file is closed on
// every way out. The error is the system's text; `exists` tells the
// creation failed because the path was taken.
struct CreateFailure {
    std::string text;
    bool exists = false;
};
std::optional<CreateFailure> create_new(const fs::path& path, std::string_view content) {
    base::IoResult<void> written = base::write_file(path, content, 0600);
    if (written) return std::nullopt;
    return CreateFailure{written.error().message, written.error().code == std::errc::file_exists};
}

// An empty regular file last changed more than the allowed time ago (and
// not in the future) was left by a creator that stopped half-way.
bool is_abandoned(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return false;
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const auto to_ns = [](const struct timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto changed = to_ns(st.st_mtim);
    const auto current = to_ns(now);
    return changed <= current && current - changed > kAbandonedAfter;
}

// What one attempt at making the HTTP token file came to: the token, an
// error, or another attempt (with or without a pause first).
struct Attempt {
    enum class Next : std::uint8_t { Done, Again, AgainAfterPause };
    Next next = Next::Done;
    base::Result<std::string> token = std::string();
};

Attempt create_http_token(const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        if (const std::error_code made = base::make_private_folders(folder))
            return {Attempt::Next::Done, base::fail(skills::path_message(folder, made.message()))};
    }
    base::Result<std::string> token = new_token();
    if (!token) return {Attempt::Next::Done, token};
    const std::string content = *token + "\n";
    const fs::path temp = folder / ("." + path.filename().string() + "." +
                                    std::to_string(::getpid()) + "." + thread_tag());
    ::unlink(temp.c_str());
    if (std::optional<CreateFailure> failed = create_new(temp, content)) {
        ::unlink(temp.c_str());
        return {Attempt::Next::Done, base::fail(skills::path_message(temp, failed->text))};
    }
    // The link makes the token visible complete, and only when no other
    // creator published one first.
    const int linked = ::link(temp.c_str(), path.c_str());
    const int link_err = errno;
    ::unlink(temp.c_str());
    if (linked == 0) {
        base::sync_folder(folder.empty() ? fs::path(".") : folder);
        return {Attempt::Next::Done, token};
    }
    if (link_err == EEXIST) return {Attempt::Next::Again, std::string()};
    // No hard links here: exclusive creation picks the one creator; readers
    // meeting the file still empty wait for it.
    if (std::optional<CreateFailure> failed = create_new(path, content)) {
        if (failed->exists) return {Attempt::Next::AgainAfterPause, std::string()};
        return {Attempt::Next::Done, base::fail(skills::path_message(path, failed->text))};
    }
    return {Attempt::Next::Done, token};
}

base::Result<std::string> read_http_token(const fs::path& path, const struct stat& st) {
    if (!is_token_file_kind(st)) return base::fail(refused(path));
    base::Result<std::string> text = read_small_text(path);
    if (!text) return text;
    const std::string_view token = base::text::trim(*text);
    bool letters_and_digits = token.size() >= kMinHttpTokenChars;
    for (char c : token) {
        if (!base::text::is_ascii_letter(c) && !base::text::is_ascii_digit(c)) {
            letters_and_digits = false;
        }
    }
    if (!letters_and_digits) {
        return base::fail(
            skills::path_message(path, "holds no token; remove it to make a new one"));
    }
    return std::string(token);
}

// Four hexadecimal digits of a port, or eight or 32 of an address, as the
// kernel writes them; none for anything else.
std::optional<std::uint32_t> hex_word(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = base::text::hex_digit(c);
        if (d < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Whether an address of a socket table (eight digits of tcp, 32 of tcp6,
// each group of eight one 32-bit word in the machine's byte order) is
// 127.0.0.1 or its IPv4-mapped IPv6 form.
bool is_loopback_text(std::string_view digits) {
    if (digits.size() != 8 && digits.size() != 32) return false;
    std::array<std::uint8_t, 16> bytes{};
    const std::size_t words = digits.size() / 8;
    for (std::size_t i = 0; i < words; ++i) {
        std::optional<std::uint32_t> word = hex_word(digits.substr(i * 8, 8));
        if (!word) return false;
        std::memcpy(bytes.data() + i * 4, &*word, 4);
    }
    static constexpr std::array<std::uint8_t, 4> kLoopback = {127, 0, 0, 1};
    if (words == 1) return std::memcmp(bytes.data(), kLoopback.data(), 4) == 0;
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                             0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(bytes.data(), kMapped.data(), 12) == 0 &&
           std::memcmp(bytes.data() + 12, kLoopback.data(), 4) == 0;
}

// "ADDRESS:PORT" of a table entry is 127.0.0.1 at `port`.
bool is_loopback_end(std::string_view field, std::uint16_t port) {
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view port_digits = field.substr(colon + 1);
    if (port_digits.size() != 4) return false;
    std::optional<std::uint32_t> value = hex_word(port_digits);
    return value && *value == port && is_loopback_text(field.substr(0, colon));
}

// The text of a kernel socket table, cut at the cap; empty when it cannot
// be read (IPv6 may be off).
std::string socket_table(const char* path) {
    base::IoResult<base::ReadHandle> file = base::ReadHandle::open(path);
    if (!file) return {};
    base::IoResult<std::string> text = file->read_up_to(kSocketTableCap, 1 << 16);
    if (!text) return {};
    return std::move(*text);
}

// The port of an IPv4 or IPv6 socket address; 0 for another family.
std::uint16_t port_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return 0;
}

// Whether a socket address is 127.0.0.1, plain or IPv4-mapped.
bool is_loopback_v4(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        return ntohl(reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr) == INADDR_LOOPBACK;
    }
    if (addr.ss_family != AF_INET6) return false;
    static constexpr std::array<std::uint8_t, 16> kMapped = {0, 0, 0,    0,    0,   0, 0, 0,
                                                             0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, kMapped.data(),
                       16) == 0;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::optional<std::uint16_t> value = base::parse_u16(base::text::trim(text));
    if (!value || *value == 0) return std::nullopt;
    return value;
}

base::Result<std::uint16_t> port() {
    std::optional<std::string> value = env_setting(kPortVariable);
    if (!value) return kDefaultPort;
    if (std::optional<std::uint16_t> parsed = parse_port(*value)) return *parsed;
    return base::fail(std::string(kPortVariable) + "=" + base::text::quoted_prefix(*value) +
                      " is not a port number (1 to 65535); fix or unset it");
}

std::uint16_t http_port() {
    std::optional<std::string> value = env_setting(kHttpPortVariable);
    if (!value) return kDefaultHttpPort;
    return parse_port(*value).value_or(kDefaultHttpPort);
}

std::string user_tag() {
    std::optional<std::string> name = env_text("USER");
    if (!name) name = env_text("USERNAME");
    std::string tag;
    for (char c : name.value_or(std::string())) {
        if (base::text::is_ascii_letter(c) || base::text::is_ascii_digit(c) || c == '_' || c == '-')
            tag += c;
    }
    return tag.empty() ? std::string("user") : tag;
}

std::filesystem::path runtime_dir() {
    if (std::optional<fs::path> xdg = xdg_runtime_dir()) return *xdg / "orvella";
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp / ("orvella-mcp-" + user_tag());
}

bool runtime_dir_is_fallback() {
    return !xdg_runtime_dir().has_value();
}

std::filesystem::path token_path(std::uint16_t port) {
    return runtime_dir() / (std::to_string(port) + ".token");
}

base::Result<std::string> read_token_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return base::fail(path_error(path, errno) + " (" + std::string(kTokenFileHint) + ")");
    }
    if (!is_token_file_kind(st)) return base::fail(refused(path));
    base::Result<std::string> text = read_small_text(path);
    if (!text) return text;
    const std::string_view token = base::text::trim(*text);
    if (token.empty()) {
        return base::fail(
            skills::path_message(path, "holds no token (" + std::string(kTokenFileHint) + ")"));
    }
    return std::string(token);
}

base::Result<void> check_private(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return base::fail(path_error(path, errno));
    if (st.st_uid != ::geteuid()) {
        return base::fail(skills::path_message(path, "belongs to another user; refused"));
    }
    if (S_ISLNK(st.st_mode)) return base::fail(skills::path_message(path, "is a link; refused"));
    const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777u;
    if ((mode & 077u) != 0) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        return base::fail(skills::path_message(
            path, "other users can reach it (mode " + std::string(octal) + "); refused"));
    }
    return {};
}

base::Result<std::string> new_token() {
    std::array<std::uint8_t, kTokenBytes> bytes{};
    if (auto filled = base::random_bytes(bytes); !filled)
        return base::fail("the MCP relay could not read the operating system's random source: " +
                          filled.error());
    std::string token;
    append_hex(bytes, token);
    return token;
}

std::optional<std::filesystem::path> http_token_path() {
    std::optional<fs::path> config = base::app_dir(base::AppDir::Config);
    if (!config) return std::nullopt;
    return *config / kHttpTokenName;
}

base::Result<std::string> http_token() {
    std::optional<fs::path> path = http_token_path();
    if (!path) return base::fail("no settings folder for the MCP HTTP token");
    return http_token_at(*path);
}

base::Result<std::string> http_token_at(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < kHttpTokenAttempts; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && is_abandoned(st)) ::unlink(path.c_str());
        if (::lstat(path.c_str(), &st) != 0) {
            Attempt made = create_http_token(path);
            if (made.next == Attempt::Next::Done) return std::move(made.token);
            if (made.next == Attempt::Next::AgainAfterPause)
                std::this_thread::sleep_for(kWriterPause);
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_size != 0) return read_http_token(path, st);
        // A creator without hard links may be writing it.
        std::this_thread::sleep_for(kWriterPause);
    }
    return base::fail(skills::path_message(path, "the token file kept changing; try again"));
}

std::optional<std::uint32_t> peer_uid_in(std::string_view table, std::uint16_t server_port,
                                         std::uint16_t client_port) {
    // The state of a closing connection that no process holds: the kernel
    // shows it with uid 0, which says nothing of who served it.
    constexpr std::string_view kTimeWait = "06";
    while (!table.empty()) {
        const std::size_t end = table.find('\n');
        const std::string_view line = table.substr(0, end);
        table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
        // sl local rem st tx:rx tr:when retrnsmt uid
        const std::vector<std::string_view> fields = base::text::white_space_words(line);
        if (fields.size() < 8 || fields[0].empty() || fields[0].back() != ':') continue;
        if (!is_loopback_end(fields[1], server_port) || !is_loopback_end(fields[2], client_port))
            continue;
        if (fields[3] == kTimeWait) continue;
        std::optional<std::uint64_t> uid = base::parse_u64(fields[7], false);
        if (!uid || *uid > UINT32_MAX) continue;
        return static_cast<std::uint32_t>(*uid);
    }
    return std::nullopt;
}

base::Result<void> check_peer_owner(int fd) {
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
        return base::fail("the relay connection has no far end (" + os_text(errno) +
                          "); the relay token was not sent");
    }
    const std::uint16_t server_port = port_of(peer);
    const std::string served = "127.0.0.1:" + std::to_string(server_port);
    const bool loopback = is_loopback_v4(peer) &&
                          ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
                          is_loopback_v4(local);
    for (int lookup = 0; loopback && lookup < kPeerLookups; ++lookup) {
        if (lookup > 0) std::this_thread::sleep_for(kPeerPause);
        const std::uint16_t client_port = port_of(local);
        std::optional<std::uint32_t> uid =
            peer_uid_in(socket_table("/proc/net/tcp"), server_port, client_port);
        if (!uid) uid = peer_uid_in(socket_table("/proc/net/tcp6"), server_port, client_port);
        if (!uid) continue;
        if (*uid == ::geteuid()) return {};
        return base::fail(
            served + " is served by another user of this computer; the relay token was not sent");
    }
    return base::fail("could not tell who serves " + served + "; the relay token was not sent");
}

}  // namespace orvella::assistant::relay

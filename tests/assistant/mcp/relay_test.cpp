// The relay's ports, runtime folder, token files and the check of who
// serves its port.
#include "assistant/mcp/relay.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::relay_tests {
namespace {

namespace fs = std::filesystem;
using tests::ScopedEnv;
using tests::TempDir;

// Both the length and the alphabet must match: capital A to F fails, as does a line feed left at
// the end.
bool is_token_text(const std::string& token, std::size_t size) {
    return token.size() == size && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission, set-id and sticky bits. If lstat fails, the failure is recorded
// and the zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode) & 07777u;
}

// Sets the modification time of a file `seconds` from now (negative: past).
void shift_mtime(const fs::path& path, int seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(mcp_relay, relay_port_from_the_environment) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint16_t> port;  // none: the port message
        std::string quoted;                 // what the message quotes
    };
    // White space around the value is trimmed before parsing, and a value that is then empty
    // counts as unset. One plus sign and leading zeros are accepted. 65535 is the largest port and
    // 65536 the first one refused; the 23-digit number checks that a value too large for any
    // integer type is refused and does not wrap around to a valid port.
    const Case cases[] = {
        {std::nullopt, 8767, ""},
        {"", 8767, ""},
        {"   ", 8767, ""},
        {" 9000 ", 9000, ""},
        {"+9000", 9000, ""},
        {"08767", 8767, ""},
        {"65535", 65535, ""},
        {"1", 1, ""},
        {"0", std::nullopt, "0"},
        {"65536", std::nullopt, "65536"},
        {"-1", std::nullopt, "-1"},
        {"+", std::nullopt, "+"},
        {" 80a\t", std::nullopt, "80a"},
        {" +0 ", std::nullopt, "+0"},
        {"++80", std::nullopt, "++80"},
        {"99999999999999999999999", std::nullopt, "99999999999999999999999"},
    };
    for (const Case& c : cases) {
        ScopedEnv env("ORVELLA_MCP_PORT", c.value);
        base::Result<std::uint16_t> got = relay::port();
        if (c.port) {
            ASSERT_TRUE(got.has_value()) << c.value.value_or("(unset)") << ": " << got.error();
            EXPECT_EQ(*got, *c.port) << *c.value;
        } else {
            ASSERT_FALSE(got.has_value()) << *c.value;
            // The message quotes the trimmed text, not the raw variable: " 80a" with its tab is
            // shown as 80a, and " +0 " as +0.
            EXPECT_EQ(got.error(), "ORVELLA_MCP_PORT=" + c.quoted +
                                       " is not a port number (1 to 65535); fix or unset it");
        }
    }
}

// Unlike relay::port(), this port has no error to return: a value that does not parse gives the
// default 8768, the same as an unset variable.
TEST(mcp_relay, http_port_falls_back_quietly) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    };
    const Case cases[] = {{std::nullopt, 8768}, {"abc", 8768},     {"0", 8768},     {"65536", 8768},
                          {"-5", 8768},         {" 9001\n", 9001}, {"+01234", 1234}};
    for (const Case& c : cases) {
        ScopedEnv env("ORVELLA_MCP_HTTP_PORT", c.value);
        EXPECT_EQ(relay::http_port(), c.port) << c.value.value_or("(unset)");
    }
    // Trimming covers Unicode white space too, here a no-break space in front and an em space
    // behind. White space between digits is not skipped, so "4 2" is no number rather than 42.
    EXPECT_EQ(relay::parse_port("\u00a0 42\u2003"), 42);
    EXPECT_EQ(relay::parse_port(""), std::nullopt);
    EXPECT_EQ(relay::parse_port("4 2"), std::nullopt);
}

TEST(mcp_relay, user_tag_keeps_letters_digits_underscores_and_hyphens) {
    struct Case {
        std::optional<std::string> user;
        std::optional<std::string> username;
        std::string tag;
    };
    // USER decides alone once it is set to valid text, even when nothing usable is left of it:
    // "..." gives "user" and not the other name. Only ASCII letters count, so the "ö" is dropped
    // and "Jörg" becomes "Jrg".
    const Case cases[] = {
        {"a.b c@d", "other", "abcd"},
        {"...", "other", "user"},
        {"", "other", "user"},  // set, though empty: USERNAME is not read
        {std::nullopt, "x_y-z!9", "x_y-z9"},
        {std::nullopt, std::nullopt, "user"},
        {"\xff\xfe", "backup", "backup"},  // not Unicode: as if unset
        {"J\u00f6rg", std::nullopt, "Jrg"},
    };
    for (const Case& c : cases) {
        // Both variables are set for each case, so that the names in the environment running the
        // tests cannot leak into the result.
        ScopedEnv user("USER", c.user);
        ScopedEnv username("USERNAME", c.username);
        EXPECT_EQ(relay::user_tag(), c.tag) << c.user.value_or("(unset)");
    }
}

TEST(mcp_relay, runtime_folder_and_token_path) {
    TempDir tmp;
    const fs::path xdg = tmp.dir / "xdg";
    fs::create_directories(xdg);
    fs::create_directory_symlink(xdg, tmp.dir / "xdg-link");
    tmp.put("a-file", "x");
    ScopedEnv tmpdir("TMPDIR", tmp.dir.string());
    ScopedEnv user("USER", "ann.e");
    // The name ends in the user tag, which drops the dot: "ann.e" becomes "anne". TMPDIR points
    // into the test's own folder, so the expected path does not depend on the computer.
    const fs::path fallback = tmp.dir / "orvella-mcp-anne";
    struct Case {
        std::optional<std::string> xdg;
        fs::path dir;
    };
    // XDG_RUNTIME_DIR counts only if it names an existing folder; otherwise the fallback is used
    // without an error. A link to a folder is accepted, and its path is kept as given, not
    // resolved to the target.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"", fallback},
        {"relative/dir", fallback},
        {(tmp.dir / "missing").string(), fallback},
        {(tmp.dir / "a-file").string(), fallback},
        {xdg.string(), xdg / "orvella"},
        {(tmp.dir / "xdg-link").string(), tmp.dir / "xdg-link" / "orvella"},
    };
    for (const Case& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.xdg);
        EXPECT_EQ(relay::runtime_dir(), c.dir) << c.xdg.value_or("(unset)");
        // The flag has to agree with the path in each case, so a caller can tell the fallback from
        // the folder named by the environment.
        EXPECT_EQ(relay::runtime_dir_is_fallback(), c.dir == fallback);
        EXPECT_EQ(relay::token_path(8767), c.dir / "8767.token");
    }
    // Nothing is made in either place.
    EXPECT_FALSE(fs::exists(xdg / "orvella"));
    EXPECT_FALSE(fs::exists(fallback));
}

TEST(mcp_relay, reads_a_relay_token_file) {
    TempDir tmp;
    const std::string hint(relay::kTokenFileHint);
    // 1024 bytes is the largest file accepted; the "big" file below is one byte longer and is
    // refused.
    const fs::path exact = tmp.put("exact", std::string(1024, 'k'));
    // White space around the token is dropped, inside it nothing is changed. This reader accepts
    // "-" and ".", which http_token_at would refuse.
    const fs::path spaced = tmp.put("spaced", " \t tok-en.1 \r\n\n");
    const fs::path blank = tmp.put("blank", " \n\t\u3000");
    const fs::path big = tmp.put("big", std::string(1025, 'k'));
    const fs::path bad = tmp.put("bad", "ab\xff");
    const fs::path link = tmp.dir / "link";
    // The link points to a file that is read without error in its own case, so a refusal here can
    // only come from its being a link.
    fs::create_symlink(exact, link);
    const fs::path folder = tmp.dir / "folder";
    fs::create_directory(folder);
    const fs::path fifo = tmp.dir / "fifo";
    // A plain blocking open of a pipe for reading waits until a writer appears. There is none
    // here, so a reader that opened it that way would hang the test instead of refusing the path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path missing = tmp.dir / "missing";
    struct Case {
        fs::path path;
        base::Result<std::string> want;
    };
    // The hint is added only where a token is absent, in the blank and the missing file. The
    // refusals and the UTF-8 error go without it.
    const Case cases[] = {
        {exact, std::string(1024, 'k')},
        {spaced, std::string("tok-en.1")},
        {blank, base::fail(blank.string() + ": holds no token (" + hint + ")")},
        {big, base::fail(big.string() + ": not a token file; refused")},
        {link, base::fail(link.string() + ": not a token file; refused")},
        {folder, base::fail(folder.string() + ": not a token file; refused")},
        {fifo, base::fail(fifo.string() + ": not a token file; refused")},
        {bad, base::fail(bad.string() + ": stream did not contain valid UTF-8")},
        {missing, base::fail(missing.string() + ": No such file or directory (" + hint + ")")},
    };
    for (const Case& c : cases) EXPECT_EQ(relay::read_token_file(c.path), c.want) << c.path;
}

TEST(mcp_relay, new_tokens_are_32_lower_case_hexadecimal_digits) {
    // A set drops duplicates, so a size of 20 at the end means that no token came up twice.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        base::Result<std::string> token = relay::new_token();
        ASSERT_TRUE(token.has_value()) << token.error();
        EXPECT_TRUE(is_token_text(*token, 32)) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(mcp_relay, check_private_refuses_what_others_can_reach_or_own) {
    TempDir tmp;
    const fs::path own = tmp.dir / "own";
    // The mode is set by chmod after creation, because the one given at creation depends on the
    // umask.
    fs::create_directory(own);
    ::chmod(own.c_str(), 0700);
    const fs::path open = tmp.dir / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    const fs::path file = tmp.put("file", "t");
    ::chmod(file.c_str(), 0600);
    const fs::path shared = tmp.put("shared", "t");
    ::chmod(shared.c_str(), 0640);
    const fs::path link = tmp.dir / "link";
    // The target passes the check by itself, so the refusal is about the link and shows that it is
    // not followed.
    fs::create_symlink(own, link);
    // Another user's path: as root, a file given away; otherwise the root
    // folder. In a user namespace that maps root alone nothing can be given
    // away, and that case is left out.
    std::optional<fs::path> foreign = fs::path("/");
    if (::geteuid() == 0) {
        foreign = tmp.put("foreign", "t");
        ::chmod(foreign->c_str(), 0600);
        // If chown fails, the path still belongs to this user and would pass, so the case is
        // dropped instead of expecting a refusal.
        if (::chown(foreign->c_str(), 65534, 65534) != 0) foreign.reset();
    }
    const fs::path missing = tmp.dir / "missing";
    struct Case {
        fs::path path;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {own, std::nullopt},
        {file, std::nullopt},
        {open, open.string() + ": other users can reach it (mode 0755); refused"},
        {shared, shared.string() + ": other users can reach it (mode 0640); refused"},
        {link, link.string() + ": is a link; refused"},
        {missing, missing.string() + ": No such file or directory"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // The owner has to be checked before the mode: the root folder is normally open to other users
    // as well, yet the message expected for it is the one about its owner.
    if (foreign)
        all.push_back({*foreign, foreign->string() + ": belongs to another user; refused"});
    for (const Case& c : all) {
        base::Result<void> got = relay::check_private(c.path);
        if (!c.error) {
            EXPECT_TRUE(got.has_value()) << got.error();
        } else {
            ASSERT_FALSE(got.has_value()) << c.path;
            EXPECT_EQ(got.error(), *c.error);
        }
    }
}

// Modes come from the code, not from the umask of the process.
struct NoUmask {
    // umask() sets the new mask and returns the old one in a single call, which the destructor
    // puts back. The mask belongs to the whole process, so leaving it at 0 would affect later
    // tests.
    mode_t old = ::umask(0);
    ~NoUmask() { ::umask(old); }
};

TEST(mcp_relay, http_token_is_made_once_in_a_private_settings_folder) {
    TempDir tmp;
    NoUmask no_umask;
    // Neither "a" nor "b" exists yet, so the call has to make both levels, and both must come out
    // as 0700. With the umask at 0, a folder made with default permissions would show up as 0777.
    const fs::path config = tmp.dir / "a" / "b";
    ScopedEnv dir("ORVELLA_CONFIG_DIR", config.string());
    ASSERT_EQ(relay::http_token_path(), config / "mcp-http.token");
    base::Result<std::string> first = relay::http_token();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(is_token_text(*first, 32)) << *first;
    const fs::path file = config / "mcp-http.token";
    // The file holds the 32 digits and a line feed, 33 bytes, while the returned token has no line
    // feed.
    EXPECT_EQ(TempDir::read(file), *first + "\n");
    EXPECT_EQ(fs::file_size(file), 33u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(mode_of(tmp.dir / "a"), 0700u);
    // The second call has to read the file made by the first; a new token here would shut out
    // clients that had read the old one.
    EXPECT_EQ(relay::http_token(), first);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(config))
        names.push_back(entry.path().filename());
    // Nothing but the token may remain; the temporary file used to make it has to be gone.
    EXPECT_EQ(names, std::vector<std::string>{"mcp-http.token"});
}

TEST(mcp_relay, http_token_without_a_settings_folder) {
    // With all three variables unset there is no place to derive a settings folder from. The path
    // is then empty, and http_token() turns that into an error rather than choosing some other
    // folder.
    ScopedEnv config("ORVELLA_CONFIG_DIR", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(relay::http_token_path(), std::nullopt);
    EXPECT_EQ(relay::http_token(),
              base::Result<std::string>(base::fail("no settings folder for the MCP HTTP token")));
}

TEST(mcp_relay, http_token_reads_what_is_there) {
    TempDir tmp;
    // 40 characters with capitals and letters beyond f: a token already in place needs at least 32
    // ASCII letters or digits, and need not look like one from new_token().
    const std::string forty = "abcdefghijABCDEFGHIJ01234567890123456789";
    const std::string remove = ": holds no token; remove it to make a new one";
    const std::string refused = ": not a token file; refused";
    struct Case {
        std::string name;
        std::string content;
        base::Result<std::string> want;
    };
    const fs::path link = tmp.dir / "link";
    const fs::path folder = tmp.dir / "folder";
    fs::create_directory(folder);
    const std::string good32(32, 'a');
    tmp.put("good", good32);
    fs::create_symlink(tmp.dir / "good", link);
    // Each refusal isolates one rule. "hyphen" is 16 + 1 + 15 = 32 characters, so its length is
    // fine and only the hyphen is at fault. "accent" is 32 characters but 33 bytes, and fails
    // because the last letter is not ASCII. "bytes" has 32 good characters before the bad byte, so
    // invalid UTF-8 fails the whole file.
    const Case cases[] = {
        {"short", std::string(31, 'x'), base::fail(tmp.at("short") + remove)},
        {"hyphen", std::string(16, 'x') + "-" + std::string(15, 'y'),
         base::fail(tmp.at("hyphen") + remove)},
        {"forty", forty, forty},
        {"trimmed", "\n  " + good32 + " \r\n", good32},
        {"blank", "   \n", base::fail(tmp.at("blank") + remove)},
        {"accent", std::string(31, 'x') + "\u00e9", base::fail(tmp.at("accent") + remove)},
        {"bytes", std::string(32, 'x') + "\xff",
         base::fail(tmp.at("bytes") + ": stream did not contain valid UTF-8")},
        {"big", std::string(1025, 'a'), base::fail(tmp.at("big") + refused)},
    };
    for (const Case& c : cases) {
        const fs::path path = tmp.put(c.name, c.content);
        EXPECT_EQ(relay::http_token_at(path), c.want) << c.name;
        // A file that holds something is never replaced, even if it is no token; the message
        // leaves removing it to the user.
        EXPECT_EQ(TempDir::read(path), c.content) << c.name << " was changed";
    }
    EXPECT_EQ(relay::http_token_at(link),
              base::Result<std::string>(base::fail(link.string() + refused)));
    EXPECT_EQ(relay::http_token_at(folder),
              base::Result<std::string>(base::fail(folder.string() + refused)));
    // The refusals must leave the link and the folder as they were, not put a token file in their
    // place.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(mcp_relay, empty_token_files_young_abandoned_and_future) {
    TempDir tmp;
    // Young: a creator may still be writing it; left alone.
    const fs::path young = tmp.put("young", "");
    // Only a file of zero bytes is treated as one still being made; the "blank" file of the
    // previous test, which holds white space, is reported at once. The call gives up after a while
    // with an error instead of waiting forever.
    EXPECT_EQ(relay::http_token_at(young),
              base::Result<std::string>(
                  base::fail(young.string() + ": the token file kept changing; try again")));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(fs::file_size(young), 0u);
    // Dated in the future: not taken for abandoned either.
    const fs::path future = tmp.put("future", "");
    // The age of this file comes out negative, which must not be read as a large one, for instance
    // through unsigned arithmetic.
    shift_mtime(future, 60);
    EXPECT_FALSE(relay::http_token_at(future).has_value());
    EXPECT_EQ(fs::file_size(future), 0u);
    // Ten seconds old: abandoned, replaced by a new token.
    const fs::path old = tmp.put("old", "");
    shift_mtime(old, -10);
    base::Result<std::string> token = relay::http_token_at(old);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_TRUE(is_token_text(*token, 32));
    EXPECT_EQ(TempDir::read(old), *token + "\n");
}

// The thread tag as the token code makes it, to know the temporary name.
std::string this_thread_tag() {
    std::ostringstream id;
    // A thread id can be turned into text only through a stream, and the format is up to the
    // library, so just the ASCII letters and digits are kept for the file name.
    id << std::this_thread::get_id();
    std::string tag;
    for (char c : id.str()) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) tag += c;
    }
    return tag;
}

TEST(mcp_relay, http_token_creation_failures) {
    TempDir tmp;
    // The folder cannot be made: a file stands where a parent should be.
    tmp.put("plain", "x");
    // The error names the folder that could not be made, not the token file inside it.
    const fs::path under_file = tmp.dir / "plain" / "cfg" / "mcp-http.token";
    EXPECT_EQ(relay::http_token_at(under_file),
              base::Result<std::string>(
                  base::fail((tmp.dir / "plain" / "cfg").string() + ": Not a directory")));
    // The temporary file cannot be made: a folder holds its name.
    const fs::path path = tmp.dir / "mcp-http.token";
    // The temporary file lies beside the token, and its name joins the process id and the thread
    // tag, so that two processes or two threads do not share one. For process 4321 it begins with
    // ".mcp-http.token.4321.".
    const fs::path temp =
        tmp.dir / (".mcp-http.token." + std::to_string(::getpid()) + "." + this_thread_tag());
    fs::create_directory(temp);
    // A folder in the way is not cleared as a stale file is, so creation fails. The error names
    // the temporary path, and no token file may appear.
    EXPECT_EQ(relay::http_token_at(path),
              base::Result<std::string>(base::fail(temp.string() + ": File exists")));
    EXPECT_FALSE(fs::exists(path));
    // A stale temporary file of this thread is replaced, and removed after.
    fs::remove(temp);
    tmp.put(temp.filename().string(), "stale");
    base::Result<std::string> token = relay::http_token_at(path);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(tmp.names(), std::vector<std::string>({"mcp-http.token", "plain"}));
}

TEST(mcp_relay, processes_making_the_token_at_once_agree) {
    TempDir tmp;
    // The "cfg" folder is missing too, so the processes race to make the folder as well as the
    // file.
    const fs::path path = tmp.dir / "cfg" / "mcp-http.token";
    constexpr int kChildren = 8;
    // This pipe is the starting gate. No byte is ever written to it: the children's reads return
    // when the last write end closes, which happens in the parent after the loop. Each child
    // closes its own copy of the write end first, as an open copy would keep the gate shut for
    // all.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    std::vector<int> outputs;
    for (int i = 0; i < kChildren; ++i) {
        // Each child gets its own pipe for its answer, so the texts cannot mix.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            ::close(out[0]);
            char c;
            // Every child waits here until the parent lets all go at once.
            (void)!::read(go[0], &c, 1);
            base::Result<std::string> token = relay::http_token_at(path);
            // An error is sent in place of the token, so that a mismatch in the parent shows its
            // reason. The child then leaves through _exit, which skips the destructors and exit
            // handlers inherited from the parent.
            const std::string text = token ? *token : "error: " + token.error();
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(out[1]);
        children.push_back(child);
        outputs.push_back(out[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::vector<std::string> tokens;
    // Reads up to the end of each pipe, which comes only because the parent closed its own copy of
    // the write end right after the fork.
    for (int fd : outputs) {
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        tokens.push_back(text);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string stored = TempDir::read(path);
    ASSERT_EQ(stored.size(), 33u);
    // Processes that lose the race must return the token that was stored, not the one they made
    // themselves; otherwise they would hold a token that no one else knows.
    for (const std::string& token : tokens) EXPECT_EQ(token + "\n", stored);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>({"mcp-http.token"}));
}

TEST(mcp_relay, threads_making_the_token_at_once_agree) {
    TempDir tmp;
    const fs::path path = tmp.dir / "mcp-http.token";
    // The slots exist before any thread starts and the vector does not grow afterwards, so the
    // references the threads hold stay valid. Each thread writes only its own slot, and the slots
    // are read after the joins, so no lock is needed.
    std::vector<base::Result<std::string>> got(6, std::string());
    std::vector<std::thread> threads;
    for (auto& slot : got)
        threads.emplace_back([&slot, &path] { slot = relay::http_token_at(path); });
    for (auto& t : threads) t.join();
    const std::string stored = TempDir::read(path);
    for (const auto& token : got) {
        ASSERT_TRUE(token.has_value()) << token.error();
        EXPECT_EQ(*token + "\n", stored);
    }
    EXPECT_EQ(tmp.names(), std::vector<std::string>{"mcp-http.token"});
}

TEST(mcp_relay, finds_the_owner_in_a_socket_table) {
    // Port 8767 is 223F, 40000 is 9C40, 40001 is 9C41.
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    const std::string tcp = header +
                            "   0: 0100007F:223F 00000000:0000 0A 00000000:00000000 00:00000000 "
                            "00000000  1000        0 1 1\n"
                            "   1: 0100007F:9C40 0100007F:223F 01 00000000:00000000 00:00000000 "
                            "00000000  1001        0 2 1\n"
                            "   2: 0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 "
                            "00000000  1002        0 3 1\n"
                            "   3: 0100007F:223F 0100007F:9C41 06 00000000:00000000 03:00001770 "
                            "00000000     0        0 0 3\n"
                            "   4: 0100007F:223F 0100007F:9C41 03 00000000:00000000 00:00000000 "
                            "00000000  1004        0 0 1\n"
                            "   5: 0200007F:223F 0100007F:9C42 01 00000000:00000000 00:00000000 "
                            "00000000  1005        0 0 1\n";
    // The first port is matched against the local side of a row and the second against the remote
    // side. Row 2 fits, with user 1002; row 1 is the same connection seen from the client and has
    // user 1001. Mixing them up would check the caller instead of the server.
    EXPECT_EQ(relay::peer_uid_in(tcp, 8767, 40000), 1002u);
    EXPECT_EQ(relay::peer_uid_in(tcp, 40000, 8767), 1001u);  // the other end's entry
    EXPECT_EQ(relay::peer_uid_in(tcp, 8767, 40001), 1004u);  // closed entry with uid 0 skipped
    EXPECT_EQ(relay::peer_uid_in(tcp, 8767, 40002), std::nullopt);  // 127.0.0.2
    EXPECT_EQ(relay::peer_uid_in(tcp, 8767, 0), std::nullopt);      // the listener
    const std::string tcp6 =
        header +
        "   0: 0000000000000000FFFF00000100007F:223F 0000000000000000FFFF00000100007F:9C40 01 "
        "00000000:00000000 00:00000000 00000000  1006        0 7 1\n"
        "   1: 00000000000000000000000001000000:223F 00000000000000000000000001000000:9C41 01 "
        "00000000:00000000 00:00000000 00000000  1007        0 8 1\n";
    EXPECT_EQ(relay::peer_uid_in(tcp6, 8767, 40000), 1006u);
    EXPECT_EQ(relay::peer_uid_in(tcp6, 8767, 40001), std::nullopt);  // ::1 is not 127.0.0.1
    // After the empty table and the bare header come a row without a user, one above the 32-bit
    // range, a negative one, a digit that is not hexadecimal, a port of five digits, an address
    // without its colon, a row number without its colon, an address of seven digits and a long run
    // of colons. Field widths are exact: 0223F has the value of 223F and is still refused.
    const std::string malformed[] = {
        "",
        header,
        "   2: 0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000\n",
        "   2: 0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  99999999999 "
        "0\n",
        "   2: 0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  -1 0\n",
        "   2: 0100007G:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  5 0\n",
        "   2: 0100007F:0223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  5 0\n",
        "   2: 0100007F223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  5 0\n",
        "   2  0100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  5 0\n",
        "   2: 100007F:223F 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  5 0\n",
        std::string(100000, ':') + "\n\n\n",
    };
    for (const std::string& table : malformed) {
        EXPECT_EQ(relay::peer_uid_in(table, 8767, 40000), std::nullopt) << table;
    }
    // A good line after bad ones is still found.
    EXPECT_EQ(relay::peer_uid_in(malformed[6] + malformed[4] + tcp, 8767, 40000), 1002u);
}

// A listener on the loopback address at a port of the system's choice.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    explicit Listener(int family) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            // The port stays 0, which makes the system choose a free one; it is read back below.
            // Tests running at the same time therefore do not compete for a fixed number.
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        } else {
            // Both address families, as a dual-stack server listens.
            int v6only = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_any;
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        EXPECT_EQ(::listen(fd, 4), 0);
        // Large enough for the address of either family.
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        // The port lies right behind the family in both the IPv4 and the IPv6 struct, so reading
        // it through sockaddr_in serves both.
        port = ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    }
    ~Listener() { ::close(fd); }
    // A copy would close the same descriptor twice.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
};

// The caller owns the returned descriptor and has to close it. The system completes the connection
// as soon as the port is listening, so this returns without anyone calling accept().
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
    return fd;
}

TEST(mcp_relay, a_relay_of_this_user_passes_the_owner_check) {
    // The two families put the server's end into different tables, so both lookups are covered.
    for (int family : {AF_INET, AF_INET6}) {
        Listener listener(family);
        // Before the server accepts, and after.
        const int client = connect_loopback(listener.port);
        // The connection still waits in the listen queue, and no process holds a descriptor for
        // the server's end. The owner must be known even so, because a client may check before the
        // server gets to accept().
        base::Result<void> pending = relay::check_peer_owner(client);
        EXPECT_TRUE(pending.has_value()) << pending.error();
        const int served = ::accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(served, 0);
        base::Result<void> accepted = relay::check_peer_owner(client);
        EXPECT_TRUE(accepted.has_value()) << accepted.error();
        ::close(served);
        ::close(client);
    }
}

TEST(mcp_relay, owner_check_without_a_loopback_connection) {
    const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a far end there is no port to look up. That has to be an error, since passing the
    // check would let the token be sent.
    base::Result<void> got = relay::check_peer_owner(unconnected);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(
        got.error(),
        "the relay connection has no far end (Transport endpoint is not connected); the relay "
        "token was not sent");
    ::close(unconnected);
    int pair[2];
    // A Unix socket pair does have a far end, but no IPv4 address or port; the message therefore
    // shows port 0, and the check refuses when it cannot tell the owner.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    got = relay::check_peer_owner(pair[0]);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "could not tell who serves 127.0.0.1:0; the relay token was not sent");
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(mcp_relay, a_relay_of_another_user_is_refused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    // "ready" brings the listener's port to the parent, and "done" keeps the child alive until the
    // parent closes its end.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        // The group has to change first: once the user is no longer root, the process may not
        // change its group. On failure the child exits without writing, which closes "ready" and
        // ends the parent's read.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(1);
        // Made only after the change of user, so that the socket belongs to the other user. The
        // read that follows keeps the listener open while the parent runs its check.
        Listener listener(AF_INET);
        (void)!::write(ready[1], &listener.port, sizeof listener.port);
        char c;
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    std::uint16_t port = 0;
    // A read of 0 bytes means the child left early. It can end this way only because the parent
    // closed its own write end of "ready" above.
    if (::read(ready[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
        // The child could not become another user (a user namespace that
        // maps root alone): nobody else can listen here.
        ::close(done[1]);
        ::close(ready[0]);
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "no second user to listen as";
    }
    const int client = connect_loopback(port);
    // The result is kept and tested only after the pipes are closed and the child is reaped; an
    // assertion returning from here would leave the child unreaped.
    base::Result<void> got = relay::check_peer_owner(client);
    ::close(client);
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              "127.0.0.1:" + std::to_string(port) +
                  " is served by another user of this computer; the relay token was not sent");
}

}  // namespace
}  // namespace orvella::assistant::relay_tests

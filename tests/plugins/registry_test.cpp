// The plugin registry: its address rules, its download from a loopback
// server, and the reading of its document.
#include "plugins/registry.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"

namespace orvella::plugins::registry {
namespace plugin_registry_test {

// Exercises the registry's address rules, its download and the reading of its document, mostly
// through tables of cases. The parsing tests build JSON text with entry() and read it through
// parsed(), which reports a document-level error itself, so that an entry missing from the result
// was skipped by the parser. The download tests run against a loopback server whose handler
// threads record each User-Agent under a mutex; the count of those records also shows how many
// requests arrived. No state is shared between tests beyond the constants here.
const std::string kDigest(64, 'a');
constexpr std::string_view kBase = "https://h.example/r/registry.json";

// A valid entry's members with `extra` members after them (a later key of
// the same name replaces the earlier one).
std::string entry(const std::string& id, const std::string& name, const std::string& extra = "") {
    // The id and name are pasted in without JSON escaping, and `extra` is raw JSON, so callers
    // must pass text that is already valid there. The package is made from the id: "foo-2" gives
    // "foo-2.ovplugin".
    std::string e = R"({"id": ")" + id + R"(", "name": ")" + name +
                    R"(", "version": "1.0.0", "package": ")" + id + R"(.ovplugin", "sha256": ")" +
                    kDigest + "\"";
    if (!extra.empty()) e += ", " + extra;
    return e + "}";
}

// For documents that must be readable as a whole. On an error it fails the test but still returns
// an empty list, so callers that index into the result check its size first.
std::vector<Entry> parsed(const std::string& text, std::string_view base = kBase) {
    auto r = parse(text, base);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<Entry>{};
}

// Keeps the order parse() returned, so comparing ids checks the sorting as well as which entries
// were kept.
std::vector<std::string> ids_of(const std::vector<Entry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.id);
    return ids;
}

// A loopback server with a few fixed answers; it notes each request's
// User-Agent.
class RegistryServer {
  public:
    // The handlers are in place before the thread starts, and the constructor returns only once
    // the server is running, so a test can fetch at once and the destructor's stop() finds a
    // running server. The body is a run of 'x', not JSON: fetch() is tested on bytes alone.
    explicit RegistryServer(std::size_t body_size) : body_(body_size, 'x') {
        server_.Get("/registry.json", [this](const httplib::Request& q, httplib::Response& r) {
            note(q);
            r.set_content(body_, "application/json");
        });
        // Points at a path that would answer with the body, so a client that followed the redirect
        // would succeed and leave a second record.
        server_.Get("/moved", [this](const httplib::Request& q, httplib::Response& r) {
            note(q);
            r.set_redirect("/registry.json");
        });
        server_.Get("/missing", [this](const httplib::Request& q, httplib::Response& r) {
            note(q);
            r.status = 404;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // The thread is always started by the constructor, so it can be joined without asking; stop()
    // must come first or the join would never return.
    ~RegistryServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(std::string_view host, std::string_view path) const {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
    }
    // Returns a copy made under the lock, so the caller can read it while handlers may still be
    // adding to the original.
    std::vector<std::string> agents() {
        std::lock_guard lock(mutex_);
        return agents_;
    }

  private:
    // Called on the server's own threads while the test's thread may be in agents(), hence the
    // lock.
    void note(const httplib::Request& q) {
        std::lock_guard lock(mutex_);
        agents_.push_back(q.get_header_value("User-Agent"));
    }
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    // Assigned in the constructor's body, not in its initialiser list: by then the mutex and the
    // list declared below it exist, and the handlers this thread runs use both.
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> agents_;
};

TEST(PluginRegistry, AllowsHttpsAndLocalHttpAddressesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"https://h.example/registry.json", true},
        {"https://", true},
        {"http://localhost:8000/registry.json", true},
        {"http://localhost", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1/x?y#z", true},
        {"http://localhost?x", true},
        {"http://localhost#x", true},
        {"http://localhost/a@b", true},
        {"HTTPS://h.example/registry.json", false},
        {"http://LOCALHOST/x", false},
        {"http://localhost.h.example/x", false},
        {"http://127.0.0.1.h.example/x", false},
        {"http://localhost:80@h.example/x", false},
        {"http://h.example/x", false},
        {"ftp://localhost/x", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(check_url(address), allowed);
    }
}

TEST(PluginRegistry, ResolvesPackageAddressesBesideTheDocument) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://H/r/registry.json", "pkgs/a.ovplugin", "https://H/r/pkgs/a.ovplugin"},
        {"https://H/r/registry.json", "./a.ovplugin", "https://H/r/a.ovplugin"},
        {"https://H/r/registry.json", "././a.ovplugin", "https://H/r/a.ovplugin"},
        {"https://H/r/registry.json", "/a.ovplugin", "https://H/a.ovplugin"},
        {"https://H/r/registry.json", "//a.ovplugin", "https://H//a.ovplugin"},
        {"https://H/r/registry.json", "../a.ovplugin", "https://H/r/../a.ovplugin"},
        {"https://H/r/registry.json", "http://x/a", "http://x/a"},
        {"https://H/r/registry.json", "z://", "z://"},
        {"https://H", "a.ovplugin", "https://H/a.ovplugin"},
        {"https://H", "/a.ovplugin", "https://H/a.ovplugin"},
        {"https://H?q=/x", "a", "https://H?q=/a"},
        {"registry.json", "a.ovplugin", "a.ovplugin"},
        {"", "a", "a"},
    };
    for (const auto& [base, reference, want] : cases) {
        SCOPED_TRACE(std::string(base) + " + " + reference);
        EXPECT_EQ(resolve_url(base, reference), want);
    }
}

TEST(PluginRegistry, TheDefaultAddressIsAnHttpsRegistryDocument) {
    EXPECT_TRUE(default_address().starts_with("https://"));
    EXPECT_TRUE(default_address().ends_with("/registry.json"));
    const std::string given(default_address());
    // Surrounding white space is ignored, and an empty or blank address stands for the default
    // one.
    for (const std::string& address : {given, " " + given + "\n", std::string(), std::string(" ")})
        EXPECT_TRUE(is_default_address(address)) << address;
    for (const std::string& address :
         {given + "x", given.substr(1), std::string("https://o.example/registry.json")})
        EXPECT_FALSE(is_default_address(address)) << address;
}

TEST(PluginRegistry, FetchesFromLoopbackWithItsOwnUserAgent) {
    // The body is exactly as long as the limit passed to fetch() below, which must still be
    // accepted.
    RegistryServer server(1000);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto body = fetch(server.url(host, "/registry.json"), 1000);
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(body->size(), 1000u);
    }
    const auto agents = server.agents();
    // One record for each host in the loop, so each fetch made a single request.
    ASSERT_EQ(agents.size(), 2u);
    for (const auto& a : agents) EXPECT_EQ(a, "Orvella/0.4.0");
}

TEST(PluginRegistry, FetchFailuresNameTheAddress) {
    // One server serves the whole test, because the last check counts the requests that reached it
    // through all the cases.
    RegistryServer server(1000);
    // Refused before any traffic.
    for (const std::string address :
         {"http://example.org/registry.json", "HTTPS://example.org/registry.json"}) {
        auto r = fetch(address, 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), address + ": only HTTPS addresses are allowed");
    }
    // A long or odd address is shown cut and escaped.
    for (const std::string address : {"http://example.org/" + std::string(500, 'r'),
                                      std::string("http://a.example/\n") + std::string(300, 'x')}) {
        auto r = fetch(address, 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  base::text::quoted_prefix(address, 200) + ": only HTTPS addresses are allowed");
        // The message after the address is 34 characters long; with 200 of the address that leaves
        // at most 15 for whatever the cutting and escaping add.
        EXPECT_LT(r.error().size(), 250u);
    }
    {
        // The system's address rules name the address themselves, once.
        const std::string address = "https://169.254.169.254/registry.json";
        auto r = fetch(address, 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), address + ": that address is never fetched");
    }
    {
        // Checked once, before any traffic: said once, cut like the others.
        const std::string address = "https://a.example/a b/" + std::string(300, 's');
        auto r = fetch(address, 1000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(),
                  base::text::quoted_prefix(address, 200) + ": the address has spaces in it");
    }
    {
        const std::string address = server.url("127.0.0.1", "/registry.json");
        // One byte under the body's 1000. The message gives the limit in whole megabytes, so 999
        // bytes reads as 0 MB.
        auto r = fetch(address, 999);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), address + " is larger than 0 MB");
    }
    // A redirect counts as a failure just as a 404 does. Only the address at the front of the
    // message is fixed here; the rest may change without breaking the test.
    for (const char* path : {"/moved", "/missing"}) {
        SCOPED_TRACE(path);
        const std::string address = server.url("127.0.0.1", path);
        auto r = fetch(address, 1000);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(address + ": ")) << r.error();
    }
    // The redirect was not followed: no request reached its target.
    EXPECT_EQ(server.agents().size(), 3u);
}

TEST(PluginRegistry, TheSizeLimitIsInclusiveAndSaidInMegabytes) {
    // The same body, one byte over the block list's limit, is fetched twice: a limit equal to its
    // size lets it through and a limit one byte lower refuses it. The caller's argument decides,
    // not a fixed size inside fetch().
    RegistryServer server(kMaxBlocklistBytes + 1);
    const std::string address = server.url("127.0.0.1", "/registry.json");
    auto whole = fetch(address, kMaxBlocklistBytes + 1);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->size(), kMaxBlocklistBytes + 1);
    auto over = fetch(address, kMaxBlocklistBytes);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), address + " is larger than 4 MB");
}

TEST(PluginRegistry, DocumentShapes) {
    // The document may be an object with a "plugins" list or the bare list itself, and an empty
    // list is a valid registry.
    EXPECT_TRUE(parsed(R"({"plugins": []})").empty());
    EXPECT_TRUE(parsed("[]").empty());
    // Of a repeated "plugins" key the last one counts, even after one of the wrong kind. The
    // failures below hold the reverse, where a later 1 spoils an earlier list.
    EXPECT_EQ(ids_of(parsed(R"({"plugins": {}, "plugins": [)" + entry("a", "A") + "]}")),
              std::vector<std::string>{"a"});
    const std::pair<const char*, const char*> failures[] = {
        {R"({"plugins": {}})", "the plugin registry has no 'plugins' list"},
        {R"({})", "the plugin registry has no 'plugins' list"},
        {R"({"plugins": [], "plugins": 1})", "the plugin registry has no 'plugins' list"},
        {R"("text")", "the plugin registry isn't a list of plugins"},
        {"null", "the plugin registry isn't a list of plugins"},
        {"7", "the plugin registry isn't a list of plugins"},
    };
    // These fail the document as a whole, unlike a bad entry inside a list, which is only left
    // out.
    for (const auto& [text, message] : failures) {
        SCOPED_TRACE(text);
        auto r = parse(text, kBase);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), message);
    }
    // Cut-off text, a trailing comma, text after the end and a leading byte order mark are all
    // syntax errors. Only the start of the message is compared, since the rest is the parser's own
    // detail.
    for (const char* text : {"", "[", "[1,]", "{\"plugins\": [}", "[] x", "\xEF\xBB\xBF[]"}) {
        SCOPED_TRACE(text);
        auto r = parse(text, kBase);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("the plugin registry isn't valid JSON: ")) << r.error();
    }
    // Bad syntax past the elements looked at still fails the document.
    const std::string deep = "[" + entry("a", "A") + R"(, {"x": )" + std::string(200, '[') +
                             std::string(200, ']') + "}]";
    // The 200 brackets opened are all closed again, so it is the depth that is refused. It fails
    // the whole document, although the nesting sits under an unknown key in the second entry and
    // the first entry is valid.
    EXPECT_FALSE(parse(deep, kBase));
}

// Each document holds one entry before and one after the case; the case is
// kept or skipped.
TEST(PluginRegistry, EntryChecks) {
    // One character over the longest id allowed; substr(1) below makes the 64-character id that is
    // still accepted.
    const std::string big_id(65, 'a');
    // Most cases start from a valid entry and replace or add one member, so only that member can
    // cause a skip. Sizes must be written as plain integers: 2.0, 2e0 and -0 are refused, while
    // 18446744073709551615, the largest 64-bit unsigned value, is kept and the next number is not.
    // An unknown member is ignored whatever its kind. In the list form the ten members up to the
    // digest are required and sixteen are the most allowed; the last list case has a seventeenth.
    const std::pair<std::string, bool> cases[] = {
        {entry("foo-2", "X"), true},
        {entry("Foo", "X"), false},
        {entry("foo_bar", "X"), false},
        {entry("1foo", "X"), false},
        {entry(big_id, "X"), false},
        {entry(big_id.substr(1), "X"), true},
        {entry("m", "X", R"("version": "v1.2")"), true},
        {entry("m", "X", R"("version": "vv1.2.3-beta")"), true},
        {entry("m", "X", R"("version": "1.2.3.4")"), false},
        {entry("m", "X", R"("version": "1..2")"), false},
        {entry("m", "X", R"("version": "V1.2")"), false},
        {entry("m", "X", R"("version": "")"), false},
        {entry("m", "X", R"("sha256": ")" + std::string(64, 'A') + "\""), false},
        {entry("m", "X", R"("sha256": ")" + std::string(63, 'a') + "\""), false},
        {entry("m", "   "), false},
        {entry("m", "X", R"("description": null)"), false},
        {entry("m", "X", R"("python": null)"), true},
        {entry("m", "X", R"("package": "http://h.example/a.ovplugin")"), false},
        {entry("m", "X", R"("size": 1.5)"), false},
        {entry("m", "X", R"("size": 2.0)"), false},
        {entry("m", "X", R"("size": 2e0)"), false},
        {entry("m", "X", R"("size": -1)"), false},
        {entry("m", "X", R"("size": -0)"), false},
        {entry("m", "X", R"("size": 18446744073709551615)"), true},
        {entry("m", "X", R"("size": 18446744073709551616)"), false},
        {entry("m", "X", R"("unknown": {"a": [1, null]})"), true},
        {entry("m", "X", R"("runtime": "native")"), false},
        {entry("m", "X", R"("runtime": "process")"), true},
        {entry("m", "X", R"("runtime": {"process": null})"), true},
        {entry("m", "X", R"("runtime": {"process": 1})"), false},
        {entry("m", "X", R"("runtime": {"process": null, "wasm": null})"), false},
        {entry("m", "X", R"("runtime": {"native": null})"), false},
        {entry("m", "X", R"("runtime": {})"), false},
        {entry("m", "X", R"("runtime": 5)"), false},
        {entry("m", "X", R"("permissions": [{"edit": null}, "files"])"), true},
        {entry("m", "X", R"("permissions": [{"edit": "edit"}])"), false},
        {entry("m", "X", R"("permissions": ["edit", "admin"])"), false},
        {entry("m", "X", R"("permissions": ["edit", "files", "network"])"), true},
        {entry("m", "X", R"("categories": ["a", 1])"), false},
        {entry("m", "X", R"("i18n": {"de": {"X": 5}})"), false},
        {entry("m", "X", R"("i18n": {"de": []})"), false},
        {entry("m", "X", R"("homepage": 5)"), false},
        // Of a key given twice the last counts, its kind included.
        {entry("m", "X", R"("description": null, "description": "d")"), true},
        {entry("m", "X", R"("description": "d", "description": null)"), false},
        {entry("m", "X", R"("i18n": {"de": {"X": 5}, "de": {"X": "x"}})"), true},
        {entry("m", "X", R"("i18n": {"de": {"X": 5, "X": "x"}})"), true},
        {R"({"id": "m", "name": "X", "version": "1"})", false},
        {R"(["m", "X", "1", "", "", "", "", [], "m.ovplugin", ")" + kDigest + R"("])", true},
        {R"(["m", "X", "1", "", "", "", "", [], "m.ovplugin"])", false},
        {R"(["m", "X", "1", "", "", "", "", [], "m.ovplugin", ")" + kDigest +
             R"(", 0, "", [], {}, "wasm", null, 1])",
         false},
        {R"("m")", false},
        {"5", false},
        {"null", false},
    };
    for (const auto& [element, kept] : cases) {
        SCOPED_TRACE(element);
        // The neighbours show that a bad element costs only itself. The case's name "X" sorts
        // between "A" and "Z", so a kept entry lands in the middle.
        const auto entries =
            parsed("[" + entry("a", "A") + ", " + element + ", " + entry("z", "Z") + "]");
        const std::vector<std::string> want =
            kept ? std::vector<std::string>{"a", "m", "z"} : std::vector<std::string>{"a", "z"};
        // The kept cases with another id, "foo-2" and the 64-letter one, can't match the fixed
        // list of ids, so only their number is checked.
        if (kept && element.find("\"m\"") == std::string::npos) {
            EXPECT_EQ(entries.size(), 3u);
        } else {
            EXPECT_EQ(ids_of(entries), want);
        }
    }
}

TEST(PluginRegistry, ReadsEveryMemberOfBothForms) {
    const std::string object =
        R"({"id": "full", "name": "Full", "version": "v2.0",)"
        R"( "description": "Does it", "author": "Ann", "homepage":)"
        R"( "https://a.example", "license": "MIT", "categories": ["x", "y"],)"
        R"( "package": "./p/full.ovplugin", "sha256": ")" +
        kDigest +
        R"(", "size": 12, "minOrvellaVersion": "0.3", "permissions":)"
        R"( ["files"], "i18n": {"de": {"Full": "Voll"}}, "runtime":)"
        R"( "process", "python": "3.12"})";
    // The list form has no keys, so position alone gives the meaning. The order must match the
    // parser's: a member moved here would be read as another one.
    const std::string list = R"(["full", "Full", "v2.0", "Does it", "Ann", "https://a.example",)"
                             R"( "MIT", ["x", "y"], "./p/full.ovplugin", ")" +
                             kDigest +
                             R"(", 12, "0.3", ["files"], {"de": {"Full": "Voll"}}, "process",)"
                             R"( "3.12"])";
    // Both forms must give this same entry. The package comes out resolved with its "./" gone,
    // while the version keeps its leading "v".
    Entry want;
    want.id = "full";
    want.name = "Full";
    want.version = "v2.0";
    want.description = "Does it";
    want.author = "Ann";
    want.homepage = "https://a.example";
    want.license = "MIT";
    want.categories = {"x", "y"};
    want.package = "https://h.example/r/p/full.ovplugin";
    want.sha256 = kDigest;
    want.size = 12;
    want.min_orvella_version = "0.3";
    want.permissions = {Permission::Files};
    want.i18n = {{"de", {{"Full", "Voll"}}}};
    want.runtime = Runtime::Process;
    want.python = "3.12";
    for (const std::string& element : {object, list}) {
        SCOPED_TRACE(element);
        const auto entries = parsed("[" + element + "]");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], want);
    }
    // The defaults of the members left out.
    const auto plain = parsed("[" + entry("plain", "P") + "]");
    ASSERT_EQ(plain.size(), 1u);
    // Only the five required members are set; everything else is left at what a default-built
    // Entry holds, which is what parsing must leave for members not given.
    Entry blank;
    blank.id = "plain";
    blank.name = "P";
    blank.version = "1.0.0";
    blank.package = "https://h.example/r/plain.ovplugin";
    blank.sha256 = kDigest;
    EXPECT_EQ(plain[0], blank);
}

TEST(PluginRegistry, ThePackageMustResolveToAnAllowedAddress) {
    // A relative package takes its scheme and host from the document's address, so a loopback
    // registry may offer packages over plain HTTP.
    const auto local = parsed("[" + entry("a", "A") + "]", "http://127.0.0.1:8000/registry.json");
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].package, "http://127.0.0.1:8000/a.ovplugin");
    EXPECT_TRUE(parsed("[" + entry("a", "A") + "]", "http://h.example/registry.json").empty());
    const auto absolute =
        parsed("[" + entry("a", "A", R"("package": "https://cdn.example/a.ovplugin")") + "]",
               "http://h.example/registry.json");
    ASSERT_EQ(absolute.size(), 1u);
    EXPECT_EQ(absolute[0].package, "https://cdn.example/a.ovplugin");
}

TEST(PluginRegistry, TheFirstValidEntryOfAnIdWins) {
    // The first entry's version "x" is invalid, so it is skipped without taking the id. "Second"
    // is then the first valid one, and "Third" is dropped as a duplicate.
    const auto entries = parsed("[" + entry("d", "First", R"("version": "x")") + ", " +
                                entry("d", "Second") + ", " + entry("d", "Third") + "]");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Second");
}

TEST(PluginRegistry, CleansHomepagePythonAndTranslations) {
    const std::pair<std::string, std::string> homepages[] = {
        {"https://a.example", "https://a.example"},
        {"http://a.example", "http://a.example"},
        {"ftp://a.example", ""},
        {"HTTPS://a.example", ""},
        {"a.example", ""},
    };
    // A homepage with another scheme is blanked and the entry stays, whereas a homepage that isn't
    // a string loses the entry, as EntryChecks shows.
    for (const auto& [written, kept] : homepages) {
        const auto e = parsed("[" + entry("a", "A", R"("homepage": ")" + written + "\"") + "]");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].homepage, kept) << written;
    }
    const std::tuple<const char*, const char*, bool> pythons[] = {
        {"3", "process", true},
        {"3.12", "process", true},
        {"3.12.4", "process", true},
        {"3.12", "wasm", false},
        {"3.1234", "process", false},
        {"3.", "process", false},
        {"3.x", "process", false},
        {"30.1", "process", false},
        {"3..1", "process", false},
        {"3.1.1.1.1.1.1.1", "process", true},
        {"3.1.1.1.1.1.1.111", "process", false},
    };
    // An unusable version is dropped and the entry kept. It must be "3", optionally followed by
    // dotted numbers, and it counts only for the process runtime. "3.1234" fails for its
    // four-digit part; a long run of parts passes at 15 characters and fails at 17 with a
    // three-digit last part.
    for (const auto& [python, runtime, kept] : pythons) {
        SCOPED_TRACE(python);
        const auto e = parsed(
            "[" +
            entry("a", "A",
                  std::string(R"("runtime": ")") + runtime + R"(", "python": ")" + python + "\"") +
            "]");
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].python.has_value(), kept);
        if (kept) EXPECT_EQ(*e[0].python, python);
    }

    // Only translations of the entry's own name and description are kept, so "Other" goes. A text
    // of 2000 characters stays and one of 2001 is dropped, which leaves "fr" empty and removes the
    // language. A language code may have 16 characters but not 17.
    std::string i18n = R"("description": "Desc", "i18n": {)";
    i18n += R"("de": {"A": "Ah", "Other": "Anders", "Desc": ")" + std::string(2000, 'd') + "\"},";
    i18n += R"("fr": {"A": ")" + std::string(2001, 'f') + "\"},";
    i18n += "\"" + std::string(17, 'q') + R"(": {"A": "Q"}, ")" + std::string(16, 'q') +
            R"(": {"A": "Q"}})";
    const auto e = parsed("[" + entry("a", "A", i18n) + "]");
    ASSERT_EQ(e.size(), 1u);
    const std::map<std::string, std::map<std::string, std::string>> want = {
        {"de", {{"A", "Ah"}, {"Desc", std::string(2000, 'd')}}},
        {std::string(16, 'q'), {{"A", "Q"}}},
    };
    EXPECT_EQ(e[0].i18n, want);

    // Of 70 languages the 64 with the lowest codes remain.
    std::string many = R"("i18n": {)";
    // Written from l169 down to l100, so keeping the first 64 met would give l169 to l106 instead
    // of the expected l100 to l163. Starting at 100 gives every code three digits, which makes
    // text order match number order.
    for (int i = 69; i >= 0; --i) {
        many += "\"l" + std::to_string(100 + i) + R"(": {"A": "t"})";
        if (i) many += ",";
    }
    many += "}";
    const auto m = parsed("[" + entry("a", "A", many) + "]");
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].i18n.size(), 64u);
    EXPECT_EQ(m[0].i18n.begin()->first, "l100");
    EXPECT_EQ(m[0].i18n.rbegin()->first, "l163");
}

TEST(PluginRegistry, WordsWrittenAsObjectsReadAsTheWord) {
    // A word may also be written as an object whose one key is the word and whose value is null;
    // both members here must read like the plain strings "process" and "network".
    const auto e = parsed(
        "[" +
        entry("a", "A", R"("runtime": {"process": null}, "permissions": [{"network": null}])") +
        "]");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].runtime, Runtime::Process);
    EXPECT_EQ(e[0].permissions, std::vector<Permission>{Permission::Network});
}

// Many translations given first with the wrong kind and later again: only
// the values that count decide.
TEST(PluginRegistry, RepeatedTranslationKeysKeepTheirLastValue) {
    constexpr int kKeys = 3000;
    // Builds "de" six times with a wrong kind somewhere in it, then once as the object that
    // counts. In that object each "k" key is first a number and later a string, and "A" swings
    // between null and text before its last value. "fr" follows, alternating wrong and right and
    // ending right.
    auto document = [&](bool last_wrong) {
        std::string i18n = R"("i18n": {)";
        for (int round = 0; round < 3; ++round) i18n += R"("de": {"A": 1}, "de": 2, )";
        i18n += R"("de": {)";
        for (int i = 0; i < kKeys; ++i) i18n += "\"k" + std::to_string(i) + "\": 5, ";
        for (int i = 0; i < kKeys; ++i) i18n += "\"k" + std::to_string(i) + "\": \"t\", ";
        for (int i = 0; i < kKeys; ++i) i18n += R"("A": null, "A": "Ah", )";
        // With `last_wrong` the final value of "k7" is a list. That key is no text of the entry
        // and would be dropped anyway, yet its wrong kind loses the whole entry.
        i18n += last_wrong ? R"("k7": [], "A": "Ah2"})" : R"("A": "Ah2"})";
        for (int i = 0; i < kKeys; ++i) i18n += R"(, "fr": {"A": 5}, "fr": {"A": "Ah3"})";
        i18n += "}";
        return "[" + entry("a", "A", i18n) + "]";
    };
    const auto kept = parsed(document(false));
    ASSERT_EQ(kept.size(), 1u);
    const std::map<std::string, std::map<std::string, std::string>> want = {
        {"de", {{"A", "Ah2"}}},
        {"fr", {{"A", "Ah3"}}},
    };
    EXPECT_EQ(kept[0].i18n, want);
    EXPECT_TRUE(parsed(document(true)).empty());
}

// Translations are read against the name and description that count, even
// when they come before them in the entry.
TEST(PluginRegistry, TranslationsBeforeTheNameAndDescription) {
    const std::string digest = kDigest;
    // The name is given twice, both times after the translations: "First" and then "A". Only "A"
    // counts, so a translation of "First" must not survive.
    const auto document = [&](const std::string& i18n) {
        return R"([{"id": "a", "i18n": )" + i18n +
               R"(, "name": "First", "version": "1.0.0", "package": "a.ovplugin", "sha256": ")" +
               digest + R"(", "name": "A", "description": "D"}])";
    };
    const std::string long_code(17, 'q');
    // Of "de" only the texts for "A" and "D" remain. The 17-character code is dropped, and "fr"
    // disappears because its only key matches neither the name nor the description.
    const auto e =
        parsed(document(R"({"de": {"First": "Erst", "A": "Ah", "D": "De", "X": "x"}, ")" +
                        long_code + R"(": {"A": "Q"}, "fr": {"X": "x"}})"));
    ASSERT_EQ(e.size(), 1u);
    const std::map<std::string, std::map<std::string, std::string>> want = {
        {"de", {{"A", "Ah"}, {"D", "De"}}},
    };
    EXPECT_EQ(e[0].i18n, want);
    // A wrong kind that counts makes the entry unreadable wherever it is:
    // under a key no one shows, in a language of too long a code, or as the
    // language's value itself; a later right value clears it.
    const std::pair<std::string, bool> kinds[] = {
        {R"({"de": {"X": 1}})", false},
        {"{\"" + long_code + R"(": {"A": []}})", false},
        {R"({"de": {"A": "Ah"}, "de": 3})", false},
        {R"({"de": {"X": 1, "X": "x"}})", true},
        {R"({"de": {"A": 1, "A": ")" + std::string(2001, 'l') + R"("}})", true},
        {R"({"de": 3, "de": {}})", true},
        {R"({"de": {"A": "Ah"}, "de": {}})", true},
    };
    for (const auto& [i18n, readable] : kinds) {
        // Cut to 60 characters because one case holds a text of 2001.
        SCOPED_TRACE(i18n.substr(0, 60));
        const auto r = parsed(document(i18n));
        ASSERT_EQ(r.size(), readable ? 1u : 0u);
        // Readable doesn't mean kept: "X" is no text of the entry, the 2001-character text is too
        // long, and a later empty "de" replaces the earlier one instead of being merged with it,
        // so "Ah" is gone too.
        if (readable) EXPECT_TRUE(r[0].i18n.empty());
    }
}

TEST(PluginRegistry, SortsStablyByLowerCasedName) {
    // "Alpha" and "alpha" are equal once lower-cased and stay in the order given, c before d.
    // Sorting by the raw bytes would put "Alpha" ahead of "al".
    const auto entries =
        parsed("[" + entry("b", "beta") + "," + entry("c", "Alpha") + "," + entry("d", "alpha") +
               "," + entry("e", "Élan") + "," + entry("f", "elan") + "," + entry("g", "al") + "]");
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    // "é" (0xC3 0xA9) sorts after every ASCII letter.
    EXPECT_EQ(names, (std::vector<std::string>{"al", "Alpha", "alpha", "beta", "elan", "Élan"}));
}

TEST(PluginRegistry, LooksAtTheFirstHundredThousandElementsOnly) {
    std::string doc = "[";
    // Writes one zero fewer than the limit, so "last" is the final element looked at and "past"
    // the first one beyond it; with a limit of 4 that would be three zeros, then "last". The zeros
    // are skipped as entries but still use up the limit.
    for (std::size_t i = 0; i + 1 < kMaxRegistryEntries; ++i) doc += "0,";
    doc += entry("last", "Last") + "," + entry("past", "Past") + "]";
    EXPECT_EQ(ids_of(parsed(doc)), std::vector<std::string>{"last"});
}

}  // namespace plugin_registry_test
}  // namespace orvella::plugins::registry

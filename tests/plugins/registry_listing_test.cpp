// A registry listed as the engine lists one: its document fetched from a
// loopback server and read, then the block list beside it fetched and
// applied, unloading the loaded plugin it names.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>
#include <vector>

#include "plugins/blocklist.hpp"
#include "plugins/list.hpp"
#include "plugins/registry.hpp"
#include "registered.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::registry_listing_test {
namespace {

// Lists a three-entry registry over loopback HTTP and then applies the block list served beside
// it. Each step feeds the next: the fetched bytes are parsed against the address they came from,
// that address gives the block list's, and the fetched list is applied under the registry's
// address. A plugin with the id "listed" is registered first so the block list has something to
// unload. Loaded plugins and block lists outlive a single test, so the lists are cleared before
// and after.
std::string entry(const std::string& id, const std::string& name, const std::string& package) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","version":"1.0.0","package":")" +
           package + R"(","sha256":")" + std::string(64, 'e') + R"("})";
}

// The server's thread, stopped and joined however the test ends (a failed
// ASSERT returns early; a joinable thread left behind would end the program).
struct Serving {
    httplib::Server& server;
    std::thread thread;
    // Waits until the server is running, so that a stop() soon afterwards can't come before the
    // listening loop and leave join() waiting. The reference is declared before the thread and is
    // therefore set when the thread's lambda uses it.
    explicit Serving(httplib::Server& s)
        : server(s), thread([this] { server.listen_after_bind(); }) {
        while (!server.is_running()) std::this_thread::yield();
    }
    // The thread's lambda holds this object's address, so the object must stay where it was built;
    // deleting the copies also leaves it without implicit moves.
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
    // Runs twice when the test calls it and the destructor follows; after the first join the
    // thread is no longer joinable and the second join is skipped.
    void stop() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    ~Serving() { stop(); }
};

TEST(PluginRegistryListing, EntriesSortedWithPackagesBesideAndTheBlockListApplied) {
    tests::TempDir folder;
    tests::ScopedEnv env("ORVELLA_PLUGINS_DIR", (folder.dir / "plugins").string());
    testing::clear_blocklists();
    plugins_testing::Registered registered;
    registered.add(plugins_testing::tool_plugin("listed", "Listed", "t", "T"));

    httplib::Server server;
    // Written out of order, with three kinds of package reference: beside the document, from the
    // server's root, and with a leading "./". The name "listed" differs in case from the
    // registered "Listed", which shows below whose name is reported.
    const std::string document = "{\"plugins\":[" + entry("zeta", "zeta", "pkgs/zeta.ovplugin") +
                                 "," + entry("alpha", "Alpha", "/top/alpha.ovplugin") + "," +
                                 entry("listed", "listed", "./listed.ovplugin") + "]}";
    server.Get("/r/registry.json", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(document, "application/json");
    });
    server.Get("/r/blocklist.json", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"blocked":[{"id":"listed","reason":"withdrawn"}]})", "application/json");
    });
    // Binding comes before the thread starts, because listen_after_bind() needs a bound socket and
    // the addresses below need the port.
    const int port = server.bind_to_any_port("127.0.0.1");
    Serving serving(server);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string address = origin + "/r/registry.json";

    auto body = registry::fetch(address, registry::kMaxRegistryBytes);
    ASSERT_TRUE(body) << body.error();
    // The view borrows the body's bytes, so `body` has to outlive the call.
    auto entries = registry::parse(
        std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), address);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].id, "alpha");
    EXPECT_EQ((*entries)[0].package, origin + "/top/alpha.ovplugin");
    EXPECT_EQ((*entries)[1].id, "listed");
    EXPECT_EQ((*entries)[1].package, origin + "/r/listed.ovplugin");
    EXPECT_EQ((*entries)[2].id, "zeta");
    EXPECT_EQ((*entries)[2].package, origin + "/r/pkgs/zeta.ovplugin");

    const std::string list_address = registry::resolve_url(address, "blocklist.json");
    auto list = registry::fetch(list_address, registry::kMaxBlocklistBytes);
    ASSERT_TRUE(list) << list.error();
    auto unloaded = registry::fetch_blocklist(
        address, std::string_view(reinterpret_cast<const char*>(list->data()), list->size()));
    // No request follows, so the server ends here, before the checks on the result.
    serving.stop();
    ASSERT_TRUE(unloaded) << unloaded.error();
    EXPECT_EQ(*unloaded, std::vector<std::string>{"Listed"});
    EXPECT_EQ(find("listed"), nullptr);
    // The block outlasts the unloading: the id and digest are still found although the plugin
    // itself is gone.
    EXPECT_TRUE(find_blocked("listed", std::string(64, 'e')));
    testing::clear_blocklists();
}

}  // namespace
}  // namespace orvella::plugins::registry_listing_test

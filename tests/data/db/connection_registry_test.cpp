// The lookup of a live shared connection in a connector's registry.
#include "data/db/connection_registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace connection_registry_test_ns {

namespace registry = orvella::data::db::connection_registry;

struct RegConnection {
    int id = 0;
};
using RegEntry = registry::Entry<RegConnection>;
using RegList = registry::Registry<RegConnection>;

std::vector<std::string> reg_keys(const RegList& list) {
    std::vector<std::string> out;
    for (const RegEntry& e : list) out.push_back(e.key);
    return out;
}

TEST(ConnectionRegistry, KeyAndPasswordMustBothMatch) {
    auto plain = std::make_shared<RegConnection>(RegConnection{1});
    auto with_pw = std::make_shared<RegConnection>(RegConnection{2});
    RegList list = {
        {"mysql://ann@db/shop", std::nullopt, plain},
        {"mysql://ann@db/shop", std::string("pw"), with_pw},
    };
    struct Case {
        std::string key;
        std::optional<std::string> password;
        int id;  // 0: nothing found
    };
    const std::vector<Case> cases = {
        {"mysql://ann@db/shop", std::nullopt, 1}, {"mysql://ann@db/shop", "pw", 2},
        {"mysql://ann@db/shop", "PW", 0},         {"mysql://ann@db/shop", "", 0},
        {"MYSQL://ann@db/shop", std::nullopt, 0}, {"mysql://ann@db/shop ", "pw", 0},
        {"mysql://bob@db/shop", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> pw;
        if (c.password) pw = *c.password;
        auto found = registry::find(c.key, pw, list);
        EXPECT_EQ(found ? found->id : 0, c.id) << c.key << " " << c.password.value_or("(none)");
    }
    EXPECT_EQ(list.size(), 2u);

    // Without a password only an entry without one answers, and the reverse.
    RegList only_plain = {{"k", std::nullopt, plain}};
    EXPECT_FALSE(registry::find("k", "pw", only_plain));
    RegList only_pw = {{"k", std::string("pw"), with_pw}};
    EXPECT_FALSE(registry::find("k", std::nullopt, only_pw));
    // An empty password is a password.
    RegList empty_pw = {{"k", std::string(), with_pw}};
    EXPECT_FALSE(registry::find("k", std::nullopt, empty_pw));
    EXPECT_EQ(registry::find("k", "", empty_pw), with_pw);
}

TEST(ConnectionRegistry, FoundHandleSharesTheConnection) {
    auto first = std::make_shared<RegConnection>(RegConnection{1});
    auto second = std::make_shared<RegConnection>(RegConnection{2});
    RegList list = {{"k", std::nullopt, first}, {"k", std::nullopt, second}};
    auto found = registry::find("k", std::nullopt, list);
    ASSERT_EQ(found, first);  // the first matching entry wins
    EXPECT_EQ(first.use_count(), 2);
}

TEST(ConnectionRegistry, PruneDropsGoneConnectionsKeepingOrder) {
    auto a = std::make_shared<RegConnection>(RegConnection{1});
    auto b = std::make_shared<RegConnection>(RegConnection{2});
    auto c = std::make_shared<RegConnection>(RegConnection{3});
    RegList list = {{"a", std::nullopt, a}, {"b", std::nullopt, b}, {"c", std::nullopt, c}};
    list.push_back({"never-set", std::nullopt, {}});
    b.reset();
    registry::prune(list);
    EXPECT_EQ(reg_keys(list), (std::vector<std::string>{"a", "c"}));
    // A lookup prunes first, whatever it looks for.
    list.push_back({"d", std::nullopt, std::make_shared<RegConnection>()});  // nobody holds it
    EXPECT_FALSE(registry::find("nothing", std::nullopt, list));
    EXPECT_EQ(reg_keys(list), (std::vector<std::string>{"a", "c"}));
}

TEST(ConnectionRegistry, AfterEveryHolderClosedNothingIsFoundAndTheEntryGoes) {
    RegList list;
    {
        auto shared = std::make_shared<RegConnection>(RegConnection{7});
        list.push_back({"postgres://ann@h/gis", std::string("pw"), shared});
        // Two layers use it; the registry does not keep it alive.
        auto layer_a = registry::find("postgres://ann@h/gis", "pw", list);
        auto layer_b = registry::find("postgres://ann@h/gis", "pw", list);
        ASSERT_EQ(layer_a, shared);
        ASSERT_EQ(layer_b, shared);
        // The last holder lets go on another thread.
        std::thread closer([held = std::move(layer_b)]() mutable { held.reset(); });
        closer.join();
        EXPECT_TRUE(registry::find("postgres://ann@h/gis", "pw", list));
    }
    EXPECT_FALSE(registry::find("postgres://ann@h/gis", "pw", list));
    EXPECT_TRUE(list.empty());
}

}  // namespace connection_registry_test_ns

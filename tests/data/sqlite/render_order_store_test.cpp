/*
 * Exercises a store of payloads ordered by a double priority: where its database file lives and
 * when it is deleted, the order of reads, payload bytes, and how refused inserts, failing visitors
 * and a missing temporary folder surface. Each test opens its own store, so no rows pass from one
 * to the next. Payloads go in through insert and mostly come back through order_read_all, which
 * turns the visited byte spans into strings that can be compared with a plain list.
 */
#include "data/sqlite/render_order_store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "scoped_env.hpp"

namespace orvella::data {
namespace {

std::vector<std::uint8_t> order_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Every payload of the store as text, in read order.
std::vector<std::string> order_read_all(RenderOrderStore& store) {
    std::vector<std::string> out;
    // Returning success from the visitor keeps the read going. A failed read is recorded by the
    // EXPECT below without ending the test, and the payloads gathered until then are still
    // returned.
    auto r = store.read_in_order([&](std::span<const std::uint8_t> p) -> base::Result<void> {
        out.emplace_back(p.begin(), p.end());
        return {};
    });
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return out;
}

TEST(RenderOrderStore, OpensItsOwnFolderAndRemovesItOnDrop) {
    // Declared outside the block so that both paths outlive the stores and can be looked up after
    // the destructors have run.
    std::filesystem::path folder, other;
    {
        auto a = open_render_order_store();
        auto b = open_render_order_store();
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(b) << b.error();
        folder = a->folder();
        other = b->folder();
        EXPECT_NE(folder, other);
        EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
        const std::string name = folder.filename().string();
        // The prefix is 15 characters long and six more follow it. The check is fatal because
        // substr(15) below would throw on a name shorter than the prefix.
        ASSERT_EQ(name.size(), std::string("orvella-render-").size() + 6);
        EXPECT_EQ(name.rfind("orvella-render-", 0), 0u);
        for (char c : name.substr(15))
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "ordering.sqlite"));
        // The row goes in before the move, so reading it through `moved` shows that the contents
        // came along and not just the folder's path.
        ASSERT_TRUE(a->insert(1.0, order_bytes("x")));
        // A moved store keeps the folder; the emptied one deletes nothing.
        RenderOrderStore moved = std::move(*a);
        EXPECT_TRUE(std::filesystem::exists(folder));
        EXPECT_EQ(order_read_all(moved), std::vector<std::string>{"x"});
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(other));
}

TEST(RenderOrderStore, ReadsBackByPriorityThenInsertionOrder) {
    auto store = open_render_order_store();
    ASSERT_TRUE(store) << store.error();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double priority;
        const char* payload;
    };
    // The three rows at -1.5 and the two at 2.0 are inserted apart from each other, so an order
    // that mixes up ties shows in the result. The infinities have to sort to the two ends.
    const Row rows[] = {{2.0, "two"},     {-1.5, "minus-a"}, {inf, "top"},   {0.0, "zero"},
                        {-inf, "bottom"}, {-1.5, "minus-b"}, {2.0, "two-b"}, {-1.5, "minus-c"}};
    for (const Row& r : rows) ASSERT_TRUE(store->insert(r.priority, order_bytes(r.payload)));
    const std::vector<std::string> want = {"bottom", "minus-a", "minus-b", "minus-c",
                                           "zero",   "two",     "two-b",   "top"};
    EXPECT_EQ(order_read_all(*store), want);
    // The rows stay: a second read gives the same sequence.
    EXPECT_EQ(order_read_all(*store), want);
}

TEST(RenderOrderStore, KeepsPayloadBytesUnchanged) {
    auto store = open_render_order_store();
    ASSERT_TRUE(store) << store.error();
    std::vector<std::uint8_t> binary(70000);
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // A zero near the start: a payload handled as a C string would end after three bytes.
    binary[3] = 0;
    ASSERT_TRUE(store->insert(1.0, binary));
    // An empty payload is kept as an empty blob, not refused as no value.
    ASSERT_TRUE(store->insert(0.5, {}));
    std::vector<std::vector<std::uint8_t>> got;
    ASSERT_TRUE(store->read_in_order([&](std::span<const std::uint8_t> p) -> base::Result<void> {
        got.emplace_back(p.begin(), p.end());
        return {};
    }));
    // The empty payload went in second but has the lower priority, 0.5 against 1.0, so it is read
    // first.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].empty());
    EXPECT_EQ(got[1], binary);
}

TEST(RenderOrderStore, EmptyStoreReadsNothing) {
    auto store = open_render_order_store();
    ASSERT_TRUE(store) << store.error();
    EXPECT_TRUE(order_read_all(*store).empty());
}

TEST(RenderOrderStore, NanPriorityIsRefusedAndTheStoreGoesOn) {
    auto store = open_render_order_store();
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->insert(3.0, order_bytes("a")));
    // SQLite binds a NaN as NULL, so the refusal comes from a NOT NULL constraint. The message
    // must keep that text behind the store's own prefix.
    auto r = store->insert(std::nan(""), order_bytes("nan"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("render ordering: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("NOT NULL"), std::string::npos) << r.error();
    ASSERT_TRUE(store->insert(1.0, order_bytes("b")));
    EXPECT_EQ(order_read_all(*store), (std::vector<std::string>{"b", "a"}));
}

TEST(RenderOrderStore, VisitErrorEndsTheReadAndALaterReadStartsOver) {
    auto store = open_render_order_store();
    ASSERT_TRUE(store) << store.error();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->insert(i, order_bytes(std::to_string(i))));
    int seen = 0;
    auto r = store->read_in_order([&](std::span<const std::uint8_t>) -> base::Result<void> {
        // The visits for "0" and "1" succeed and the third fails. `seen` staying at 3 shows that
        // no visit follows the error.
        if (++seen == 3) return base::fail("stop here");
        return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "stop here");
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(order_read_all(*store), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    // Inserting after a read still works and lands in order.
    ASSERT_TRUE(store->insert(2.5, order_bytes("2.5")));
    EXPECT_EQ(order_read_all(*store), (std::vector<std::string>{"0", "1", "2", "2.5", "3", "4"}));
}

TEST(RenderOrderStore, MissingTemporaryFolderGivesTheSystemError) {
    // Worked out before TMPDIR changes: temp_directory_path reads that variable, and this overload
    // throws when the folder it names is missing.
    const std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "orvella-no-such-folder-xyz";
    std::filesystem::remove_all(missing);
    // The lambda ends the life of `tmpdir` as soon as the open returns, so the checks below run
    // after its destructor.
    auto store = [&] {
        orvella::tests::ScopedEnv tmpdir("TMPDIR", missing.string());
        return open_render_order_store();
    }();
    ASSERT_FALSE(store);
    // The prefix that a refused insert carries must be absent here, which tells a folder failure
    // from a database one.
    EXPECT_EQ(store.error().find("render ordering"), std::string::npos) << store.error();
    EXPECT_FALSE(store.error().empty());
    EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace orvella::data

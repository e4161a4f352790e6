// A database layer that failed to open says whether a password is wanted,
// from the kind of the opener's error, never from its words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/dataset.hpp"
#include "map/layer.hpp"
#include "map/source.hpp"

namespace source_open_outcome_test_ns {

using orvella::data::DataError;
using orvella::map::Layer;
using orvella::map::MysqlOrigin;
using orvella::map::SourceLayer;
using orvella::map::SourceOpeners;
using orvella::map::SourceOpenOutcome;

// Leaves no opener behind for the other tests of the program.
struct OutcomeOpenersReset {
    ~OutcomeOpenersReset() { orvella::map::set_source_openers(SourceOpeners{}); }
};

TEST(SourceOpenOutcome, PasswordWantedIsToldByTheKind) {
    struct Case {
        DataError error;
        bool needs_password;
    };
    const std::vector<Case> cases = {
        {DataError::password_required("password authentication failed for user \"ann\""), true},
        {DataError::password_required("no password supplied"), true},
        // Words alone do not make it one.
        {DataError::message("password authentication failed for user \"ann\""), false},
        {DataError::io(std::string("password refused")), false},
    };
    for (const Case& c : cases) {
        const SourceOpenOutcome out = SourceOpenOutcome::from_error(c.error);
        EXPECT_FALSE(out.provider);
        EXPECT_EQ(out.error, c.error.to_text());
        EXPECT_EQ(out.needs_password, c.needs_password) << c.error.to_text();

        // Opening a layer through such an opener keeps the error and the flag.
        OutcomeOpenersReset reset;
        SourceOpeners openers;
        openers.mysql = [&](const MysqlOrigin& origin) {
            EXPECT_EQ(origin.database, "shop");
            return SourceOpenOutcome::from_error(c.error);
        };
        orvella::map::set_source_openers(std::move(openers));
        SourceLayer layer;
        layer.mysql = MysqlOrigin{};
        layer.mysql->database = "shop";
        layer.mysql->table = "orders";
        auto opened = Layer::open_source(layer);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error.to_text());
        EXPECT_EQ(layer.last_error, c.error.to_text());
        EXPECT_EQ(layer.needs_password, c.needs_password);
    }
}

TEST(SourceOpenOutcome, NoOpenerNamesTheDatabase) {
    OutcomeOpenersReset reset;
    orvella::map::set_source_openers(SourceOpeners{});
    SourceLayer layer;
    layer.mysql = MysqlOrigin{};
    layer.mysql->database = "mysql://u@db.so7/shop";
    layer.mysql->table = "orders";
    auto opened = Layer::open_source(layer);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "shop: MySQL tables can't be opened by this program");
}

}  // namespace source_open_outcome_test_ns

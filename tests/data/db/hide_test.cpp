// Hiding a connection's password in texts and in the errors of the database
// connectors, and the kind that asks for a password.
#include "data/db/hide.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace hide_test_ns {

using orvella::data::DataError;
using orvella::data::db::kMask;
using orvella::data::db::redact_text;
using orvella::data::db::error::hide_password;

TEST(HideRedactText, MasksEveryOccurrenceLeftToRight) {
    struct Case {
        std::string text, secret, out;
    };
    const std::vector<Case> cases = {
        // Once, then twice in a row further on: one mask, then two side by side.
        {"login s3cret refused; retried with s3crets3cret", "s3cret",
         "login ******** refused; retried with ****************"},
        // Matches do not overlap.
        {"aaa", "aa", "********a"},
        {"aaaa", "aa", "****************"},
        {"s3cret", "s3cret", "********"},
        {"s3cret at the start and the end s3cret", "s3cret",
         "******** at the start and the end ********"},
        // A one-byte secret is still masked as eight asterisks.
        {"x=1", "1", "x=********"},
        // Exact bytes: letter case counts.
        {"S3CRET", "s3cret", "S3CRET"},
        {"nothing to hide", "s3cret", "nothing to hide"},
        {"anything", "", "anything"},
        {"", "s3cret", ""},
        // Bytes that are not UTF-8 compare as bytes.
        {"\xff\xfe pw \xff", "\xff", "********\xfe pw ********"},
    };
    for (const Case& c : cases) EXPECT_EQ(redact_text(c.text, c.secret), c.out) << c.text;
    EXPECT_EQ(kMask, "********");
}

TEST(HideRedactText, TextWithoutTheSecretIsNotCopied) {
    for (const char* secret : {"s3cret", ""}) {
        std::string text(200, 'x');
        const char* bytes = text.data();
        const std::string out = redact_text(std::move(text), secret);
        EXPECT_EQ(out.data(), bytes) << secret;
        EXPECT_EQ(out, std::string(200, 'x'));
    }
}

TEST(HideDataError, PasswordRequiredIsShownAsItsTextAlone) {
    const DataError e = DataError::password_required("password authentication failed for ann");
    EXPECT_EQ(e.kind(), DataError::Kind::PasswordRequired);
    EXPECT_EQ(e.to_text(), "password authentication failed for ann");
    EXPECT_NE(e, DataError::message("password authentication failed for ann"));
}

TEST(HideDataError, EveryTextKindKeepsItsKindWithTheMaskedText) {
    const std::string text = "user ann with s3cret: s3crets3cret";
    const std::string masked = "user ann with ********: ****************";
    const std::vector<DataError> errors = {
        DataError::message(text),
        DataError::password_required(text),
        DataError::unsupported(text),
        DataError::unsupported_file_type(text),
        DataError::no_readable_chunks(text),
        DataError::io(text),
    };
    for (const DataError& e : errors) {
        const DataError hidden = hide_password(e, "s3cret");
        EXPECT_EQ(hidden.kind(), e.kind()) << e.to_text();
        EXPECT_EQ(hidden.text(), masked) << e.to_text();
        EXPECT_EQ(hidden.to_text().find("s3cret"), std::string::npos);
        EXPECT_EQ(hidden.code(), e.code());
        // An empty secret, or one that does not occur, changes nothing.
        EXPECT_EQ(hide_password(e, ""), e);
        EXPECT_EQ(hide_password(e, "absent"), e);
    }
}

TEST(HideDataError, InputOutputFailures) {
    const std::error_code reset(ECONNRESET, std::generic_category());

    // A connection reset told in words holding the password keeps its code.
    const DataError told = DataError::io(reset, "server closed the link for ann:pw-9 at 10:02");
    const DataError hidden = hide_password(told, "pw-9");
    EXPECT_EQ(hidden.kind(), DataError::Kind::Io);
    EXPECT_EQ(hidden.code(), reset);
    EXPECT_EQ(hidden.to_text(), "i/o: server closed the link for ann:******** at 10:02");

    // A failure made from the system's code alone is the system's own
    // wording: it comes back unchanged even when the secret occurs in it.
    const DataError bare = DataError::io(reset);
    const std::string word = reset.message().substr(0, 5);
    ASSERT_FALSE(word.empty());
    EXPECT_EQ(hide_password(bare, word), bare);
}

}  // namespace hide_test_ns

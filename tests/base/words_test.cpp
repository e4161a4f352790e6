#include "base/words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvella::base::text::words_test {

TEST(WhiteSpaceWords, SplitAtRunsOfUnicodeWhiteSpace) {
    using W = std::vector<std::string_view>;
    struct Case {
        std::string text;
        W words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"one", {"one"}},
        {"  one  two ", {"one", "two"}},
        {"a\u00a0b\u3000c\u2028d", {"a", "b", "c", "d"}},
        // U+200B is not white space; an invalid byte is part of a word.
        {"a\u200bb \xff c", {"a\u200bb", "\xff", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(white_space_words(c.text), c.words);
    }
}

}  // namespace orvella::base::text::words_test

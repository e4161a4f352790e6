// The page-releasing file text: what is given back ends before the page the
// view in use starts in, and everything from there on reads as the file does.
#include "base/mapped_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "temp_dir.hpp"

namespace orvella::base {
namespace {

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Six pages and a bit of bytes that are never zero, each place with its own.
std::string file_bytes() {
    std::string s(6 * kPage + 123, ' ');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / kPage) % 26);
    return s;
}

// `file_bytes()` as a file of a fresh folder, read.
struct Pages {
    const std::string written = file_bytes();
    tests::TempDir dir;
    MappedText m = *MappedText::open(dir.put("text.txt", written).string());
};

// How many bytes at the front read as zeros; the rest must read as written.
std::size_t zeros_in_front(std::string_view seen, std::string_view written) {
    std::size_t n = 0;
    while (n < seen.size() && seen[n] == '\0') ++n;
    EXPECT_EQ(seen.substr(n), written.substr(n));
    return n;
}

TEST(MappedText, GivesBackOnlyWholePagesBeforeTheViewInUse) {
    const std::size_t size = file_bytes().size();
    struct Case {
        const char* what;
        std::size_t in_use;  // where the view in use starts
        std::size_t step;
        std::size_t zeros;  // the bytes given back
    };
    const Case cases[] = {
        {"inside a page: that page stays", 2 * kPage + 100, kPage, 2 * kPage},
        {"at a page's first byte", 3 * kPage, kPage, 3 * kPage},
        {"in the first page", kPage - 1, 1, 0},
        {"not a step yet", 2 * kPage + 100, 3 * kPage, 0},
        {"the empty rest at the end", size, kPage, 6 * kPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pages p;
        const std::string_view text = p.m.text();
        p.m.release_before(text.substr(c.in_use), c.step);
        EXPECT_EQ(p.m.gave_back(), c.zeros > 0);
        EXPECT_EQ(zeros_in_front(text, p.written), c.zeros);
    }
}

TEST(MappedText, NothingFromTheViewOnIsEverGivenBack) {
    // A reader that moves forward, naming the record it is in every 97
    // bytes: the step is reached many times over, and each time the bytes
    // from the record on still read as written.
    Pages p;
    const std::string_view text = p.m.text();
    std::size_t last = 0;
    for (std::size_t at = 0; at <= text.size(); at += 97) {
        p.m.release_before(text.substr(at, 50), kPage);
        ASSERT_EQ(text.substr(at), std::string_view(p.written).substr(at)) << "at " << at;
        const std::size_t zeros = zeros_in_front(text, p.written);
        ASSERT_LE(zeros, at / kPage * kPage);
        ASSERT_GE(zeros, last);
        last = zeros;
    }
    EXPECT_GE(last, 5 * kPage);
}

TEST(MappedText, AViewOutsideTheTextGivesNothingBack) {
    Pages p;
    // A copy of the last bytes (as a cell with doubled quotes is copied)
    // says nothing of how far the reader is.
    const std::string copy(p.m.text().substr(5 * kPage));
    p.m.release_before(copy, 1);
    // Nor does a view that runs past the end of the text.
    p.m.release_before(std::string_view(p.m.text().data() + 4 * kPage, 3 * kPage), 1);
    EXPECT_FALSE(p.m.gave_back());
    EXPECT_EQ(p.m.text(), p.written);
}

}  // namespace
}  // namespace orvella::base

// The one reader of "{prefix}{z}/{x}/{y}@{archive}" tile addresses shared by
// the PMTiles, COG and MBTiles readers.
#include "tiles/source/archive_address.hpp"

#include <gtest/gtest.h>

namespace orvella::tiles::address {
namespace archive_address_cases {

std::string shown(const std::optional<ArchiveTileAddress>& a) {
    if (!a) return "none";
    return std::to_string(a->tile.z) + "/" + std::to_string(a->tile.x) + "/" +
           std::to_string(a->tile.y) + " @" + a->archive;
}

TEST(ArchiveAddress, ReadsAndRefuses) {
    struct Case {
        std::string text;
        std::string ignoring;  // with pieces after the third ignored
        std::string refusing;  // with a fourth piece refused
    };
    const std::vector<Case> cases = {
        {"t:3/4/5@A", "3/4/5 @A", "3/4/5 @A"},
        {"t:+3/+4/+5@A", "3/4/5 @A", "3/4/5 @A"},
        {"t:3/4/5/6@A", "3/4/5 @A", "none"},
        {"t:3/4/5/@A", "3/4/5 @A", "none"},
        // Everything after the first "@" is the archive, "@" and "#" included.
        {"t:1/0/1@http://u@h/a@b.x#bands=1", "1/0/1 @http://u@h/a@b.x#bands=1",
         "1/0/1 @http://u@h/a@b.x#bands=1"},
        {"t:30/4294967295/4294967295@A", "30/4294967295/4294967295 @A",
         "30/4294967295/4294967295 @A"},
        {"t:31/0/0@A", "none", "none"},
        {"t:3/4294967296/0@A", "none", "none"},
        {"t:3/0/4294967296@A", "none", "none"},
        {"t:3/4@A", "none", "none"},
        {"t:3//5@A", "none", "none"},
        {"t:3/4/5@", "none", "none"},
        {"t:3/4/5", "none", "none"},
        {"t:-1/0/0@A", "none", "none"},
        {"t:3/+/5@A", "none", "none"},
        {"t:3/4/5x@A", "none", "none"},
        {"T:3/4/5@A", "none", "none"},
        {"3/4/5@A", "none", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(parse_archive_tile(c.text, "t:")), c.ignoring) << c.text;
        EXPECT_EQ(shown(parse_archive_tile(c.text, "t:", ExtraPieces::Refuse)), c.refusing)
            << c.text;
    }
}

}  // namespace archive_address_cases
}  // namespace orvella::tiles::address

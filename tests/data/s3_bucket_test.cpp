// Picking the next valid bucket name.
#include "data/s3_bucket.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvella::data {
namespace s3_bucket_test_h5 {

// The first candidate that is valid once surrounding blanks are trimmed wins, so "later" is not
// reached. Lengths of 3 and 63 pass, 2 and 64 do not; capitals, underscores, non-ASCII letters and
// hyphens at either end are refused.
TEST(S3NextBucketName, SkipsInvalidCandidates) {
    struct Case {
        std::vector<std::string> texts;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"ab", "My-Bucket", "-bucket", "bucket_1", "bucket-", "  my.bucket-01\t", "later"},
         "my.bucket-01"},
        {{"abc"}, "abc"},
        {{std::string(63, 'a')}, std::string(63, 'a')},
        {{std::string(64, 'a')}, std::nullopt},
        {{"caf\xc3\xa9s"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(s3::next_bucket_name(c.texts), c.want);
}

}  // namespace s3_bucket_test_h5
}  // namespace orvella::data

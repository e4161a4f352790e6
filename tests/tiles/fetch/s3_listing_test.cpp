#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiles/fetch/s3.hpp"

namespace s3list_test {

using namespace orvella::tiles::s3;

std::string listing_doc(const std::string& inner) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">)" +
           inner + "</ListBucketResult>";
}

std::string contents(const std::string& key, const std::string& size,
                     const std::string& modified = "2024-01-02T03:04:05.000Z") {
    return "<Contents><Key>" + key + "</Key><LastModified>" + modified + "</LastModified><Size>" +
           size + "</Size></Contents>";
}

TEST(S3ListingUrl, VirtualHostAndPathStyle) {
    const S3Connection regional{.name = "r", .region = "eu-west-1"};
    const S3Connection custom{.name = "c", .endpoint = "http://127.0.0.1:9000"};
    const std::string q = "?list-type=2&delimiter=%2F&max-keys=1000&prefix=";
    struct Case {
        std::string bucket;
        std::string prefix;
        std::optional<std::string> token;
        const S3Connection* connection;
        std::string url;
    };
    const Case cases[] = {
        {"my-bucket", "", std::nullopt, nullptr, "https://my-bucket.s3.amazonaws.com/" + q},
        {"my-bucket", "a dir/", std::nullopt, &regional,
         "https://my-bucket.s3.eu-west-1.amazonaws.com/" + q + "a%20dir%2F"},
        {"my.bucket", "x", std::nullopt, nullptr, "https://s3.amazonaws.com/my.bucket" + q + "x"},
        {"my.bucket", "", std::nullopt, &regional,
         "https://s3.eu-west-1.amazonaws.com/my.bucket" + q},
        {"data", "p/", "1/abc+=", &custom,
         "http://127.0.0.1:9000/data" + q + "p%2F&continuation-token=1%2Fabc%2B%3D"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> token;
        if (c.token) token = *c.token;
        EXPECT_EQ(listing_url(c.bucket, c.prefix, token, c.connection), c.url);
    }
}

TEST(S3ListingUrl, ServiceUrl) {
    S3Connection c;
    c.region = "ap-south-1";
    EXPECT_EQ(service_url(c), "https://s3.ap-south-1.amazonaws.com/");
    c.endpoint = "https://minio.example.com:9000";
    EXPECT_EQ(service_url(c), "https://minio.example.com:9000/");
}

TEST(S3ListingParse, ObjectsPrefixesAndSizes) {
    const std::string doc = listing_doc(
        "<Name>b</Name><Prefix>p/</Prefix>" + contents("p/a.tif", "12345") +
        contents("p/plus", "+7") + contents("p/neg", "-1") + contents("p/word", "ten") +
        contents("p/empty", "") + contents("p/huge", "18446744073709551616") +
        contents("p/max", "18446744073709551615") +
        "<Contents><Size>5</Size></Contents>" +                     // no key: skipped
        contents(std::string(1025, 'k'), "1") +                     // key too long: skipped
        "<Contents><Key><b>x</b></Key><Size>1</Size></Contents>" +  // key not text first: skipped
        "<CommonPrefixes><Prefix>p/sub/</Prefix></CommonPrefixes>"
        "<CommonPrefixes><Prefix></Prefix></CommonPrefixes>"
        "<IsTruncated>false</IsTruncated><NextContinuationToken>tok</NextContinuationToken>");
    auto listing = parse_listing(doc);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    const std::vector<S3Object> expected{
        {"p/a.tif", "2024-01-02T03:04:05.000Z", 12345},
        {"p/plus", "2024-01-02T03:04:05.000Z", 7},
        {"p/neg", "2024-01-02T03:04:05.000Z", 0},
        {"p/word", "2024-01-02T03:04:05.000Z", 0},
        {"p/empty", "2024-01-02T03:04:05.000Z", 0},
        {"p/huge", "2024-01-02T03:04:05.000Z", 0},
        {"p/max", "2024-01-02T03:04:05.000Z", 18446744073709551615ull},
    };
    EXPECT_EQ(listing->objects, expected);
    EXPECT_EQ(listing->prefixes, std::vector<std::string>{"p/sub/"});
    EXPECT_FALSE(listing->continuation_token.has_value());
}

TEST(S3ListingParse, ContinuationTokenOnlyWhenTruncatedIsExactlyTrue) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>next+1</NextContinuationToken>",
         "next+1"},
        {"<IsTruncated>True</IsTruncated><NextContinuationToken>next</NextContinuationToken>",
         std::nullopt},
        {"<IsTruncated>false</IsTruncated><NextContinuationToken>next</NextContinuationToken>",
         std::nullopt},
        {"<IsTruncated>true</IsTruncated>", std::nullopt},
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>" + std::string(4096, 't') +
             "</NextContinuationToken>",
         std::string(4096, 't')},
        {"<IsTruncated>true</IsTruncated><NextContinuationToken>" + std::string(4097, 't') +
             "</NextContinuationToken>",
         std::nullopt},
    };
    for (const auto& [inner, token] : cases) {
        auto listing = parse_listing(listing_doc(inner));
        ASSERT_TRUE(listing.has_value()) << listing.error();
        EXPECT_EQ(listing->continuation_token, token) << inner.substr(0, 80);
    }
}

TEST(S3ListingParse, Failures) {
    const std::string not_listing = "the answer isn't an S3 listing";
    const std::pair<std::string, std::string> cases[] = {
        {"\xff\xfe<x/>", "the answer isn't UTF-8 text"},
        {"", not_listing},
        {"<ListBucketResult>", not_listing},
        {"<ListAllMyBucketsResult/>", not_listing},
        {R"(<!DOCTYPE ListBucketResult [<!ELEMENT ListBucketResult ANY>]><ListBucketResult/>)",
         not_listing},
        {R"(<!DOCTYPE x SYSTEM "http://example.com/x.dtd"><ListBucketResult/>)", not_listing},
        {"<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
         "AccessDenied: Access Denied"},
        {"<Error><Message>only a message</Message></Error>", ": only a message"},
        {"<Error><Code><x/>NoSuchBucket</Code></Error>", ": "},
    };
    for (const auto& [doc, message] : cases) {
        auto listing = parse_listing(doc);
        ASSERT_FALSE(listing.has_value()) << doc;
        EXPECT_EQ(listing.error(), message) << doc;
        auto names = parse_bucket_names(doc);
        // A bucket list's root is not checked: only that one reads as an (empty) list.
        if (doc == "<ListAllMyBucketsResult/>") {
            EXPECT_TRUE(names.has_value() && names->empty());
        } else {
            ASSERT_FALSE(names.has_value()) << doc;
            EXPECT_EQ(names.error(), message) << doc;
        }
    }
    // A long message is cut to 300 characters in all (multi-byte ones count once).
    const std::string message(400, 'm');
    auto cut =
        parse_listing("<Error><Code>SlowDown</Code><Message>" + message + "</Message></Error>");
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), "SlowDown: " + std::string(290, 'm'));
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "\xc3\xa9";
    auto cut_utf8 =
        parse_bucket_names("<Error><Code>E</Code><Message>" + accents + "</Message></Error>");
    ASSERT_FALSE(cut_utf8.has_value());
    EXPECT_EQ(cut_utf8.error(), "E: " + accents.substr(0, 297 * 2));
}

TEST(S3ListingParse, AtMostTenThousandChildren) {
    std::string inner;
    for (int i = 0; i < 10'001; ++i)
        inner += "<Contents><Key>k" + std::to_string(i) + "</Key><Size>1</Size></Contents>";
    auto listing = parse_listing(listing_doc(inner));
    ASSERT_TRUE(listing.has_value()) << listing.error();
    ASSERT_EQ(listing->objects.size(), 10'000u);
    EXPECT_EQ(listing->objects.back().key, "k9999");
    // Other elements count too: a name first pushes the last object out.
    auto named = parse_listing(listing_doc("<Name>b</Name>" + inner));
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->objects.size(), 9'999u);
}

TEST(S3ListingParse, BucketNames) {
    const std::string doc =
        R"(<?xml version="1.0"?><ListAllMyBucketsResult><Owner><ID>x</ID></Owner><Buckets>)"
        "<Bucket><Name>first</Name><CreationDate>d</CreationDate></Bucket>"
        "<Bucket><CreationDate>d</CreationDate></Bucket>"
        "<Bucket><Name>second</Name></Bucket>"
        "<Bucket><Name>x:y@evil.example#</Name></Bucket>"
        "<Bucket><Name>Upper</Name></Bucket><Bucket><Name>ab</Name></Bucket>"
        "<Bucket><Name>dotted.name-1</Name></Bucket>"
        "</Buckets><Deep><Bucket><Name>nested</Name></Bucket></Deep></ListAllMyBucketsResult>";
    auto names = parse_bucket_names(doc);
    ASSERT_TRUE(names.has_value()) << names.error();
    // Names that are no bucket names are skipped: they would steer the next
    // address to another host.
    EXPECT_EQ(*names, (std::vector<std::string>{"first", "second", "dotted.name-1", "nested"}));

    std::string many = "<Buckets>";
    for (int i = 0; i < 1'001; ++i)
        many += "<Bucket><Name>b" + std::to_string(i + 100) + "</Name></Bucket>";
    many += "</Buckets>";
    auto capped = parse_bucket_names(many);
    ASSERT_TRUE(capped.has_value());
    ASSERT_EQ(capped->size(), 1'000u);
    EXPECT_EQ(capped->back(), "b1099");
}

}  // namespace s3list_test

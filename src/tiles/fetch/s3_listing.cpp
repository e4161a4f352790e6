// The addresses of S3 listings (ListObjectsV2 pages and a service's bucket
// list) and the reading of their XML answers, error documents included. The
// answers come from the network: document types are refused and every list is
// bounded.
#include "base/codec.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"
#include "base/xml.hpp"
#include "tiles/fetch/s3.hpp"

namespace orvella::tiles::s3 {

namespace {

namespace text = base::text;
namespace xml = base::xml;

constexpr std::string_view kNotListing = "the answer isn't an S3 listing";
constexpr std::size_t kMaxChildren = 10'000;
constexpr std::size_t kMaxBucketNames = 1'000;
constexpr std::size_t kMaxKey = 1'024;
constexpr std::size_t kMaxToken = 4'096;
constexpr std::size_t kMaxErrorChars = 300;

base::Result<xml::XmlDocument> answer_document(std::string_view bytes) {
    if (!text::is_valid_utf8(bytes)) return base::fail("the answer isn't UTF-8 text");
    // The reader's own size and node limits stay: a page holds at most 1,000
    // entries, far below them, and a hostile answer cannot grow past them.
    xml::XmlReadOptions options;
    options.allow_doctype = false;
    options.force_utf8 = true;
    auto doc = xml::parse_tree(bytes, options);
    if (!doc) return base::fail(std::string(kNotListing));
    return std::move(*doc);
}

// The text of the first child element of that name when its first content is
// text; otherwise empty.
std::string child_text(const xml::XmlElement& parent, std::string_view name) {
    const auto child = parent.child(name);
    if (!child) return {};
    const auto nodes = child->nodes();
    if (nodes.empty() || !nodes.front().is_text()) return {};
    return std::string(nodes.front().text());
}

std::optional<std::string> error_answer(const xml::XmlDocument& doc) {
    const xml::XmlElement root = doc.root();
    if (root.name() != "Error") return std::nullopt;
    std::string message = child_text(root, "Code") + ": " + child_text(root, "Message");
    text::keep_first_chars(message, kMaxErrorChars);
    return message;
}

}  // namespace

std::string listing_url(std::string_view bucket, std::string_view prefix,
                        std::optional<std::string_view> token, const S3Connection* connection) {
    std::string base = object_url(bucket, "", connection);
    const bool virtual_host =
        (!connection || !connection->endpoint) && bucket.find('.') == std::string_view::npos;
    // Path style: the query follows the bucket name itself.
    if (!virtual_host) {
        while (!base.empty() && base.back() == '/') base.pop_back();
    }
    base += "?list-type=2&delimiter=%2F&max-keys=1000&prefix=";
    base += base::percent_encode(prefix);
    if (token) {
        base += "&continuation-token=";
        base += base::percent_encode(*token);
    }
    return base;
}

std::string service_url(const S3Connection& connection) {
    if (connection.endpoint) return *connection.endpoint + "/";
    return "https://s3." + connection.region + "." + std::string(kDomain) + "/";
}

base::Result<S3Listing> parse_listing(std::string_view bytes) {
    auto doc = answer_document(bytes);
    if (!doc) return base::fail(doc.error());
    if (auto error = error_answer(*doc)) return base::fail(std::move(*error));
    const xml::XmlElement root = doc->root();
    if (root.name() != "ListBucketResult") return base::fail(std::string(kNotListing));

    S3Listing listing;
    std::size_t seen = 0;
    for (const xml::XmlElement& child : root.children()) {
        if (seen++ >= kMaxChildren) break;
        if (child.name() == "Contents") {
            std::string key = child_text(child, "Key");
            if (key.empty() || key.size() > kMaxKey) continue;
            const std::uint64_t size = base::parse_u64(child_text(child, "Size"), true).value_or(0);
            listing.objects.push_back(
                S3Object{std::move(key), child_text(child, "LastModified"), size});
        } else if (child.name() == "CommonPrefixes") {
            std::string prefix = child_text(child, "Prefix");
            if (prefix.empty() || prefix.size() > kMaxKey) continue;
            listing.prefixes.push_back(std::move(prefix));
        }
    }
    if (child_text(root, "IsTruncated") == "true") {
        std::string next = child_text(root, "NextContinuationToken");
        if (!next.empty() && next.size() <= kMaxToken) listing.continuation_token = std::move(next);
    }
    return listing;
}

base::Result<std::vector<std::string>> parse_bucket_names(std::string_view bytes) {
    auto doc = answer_document(bytes);
    if (!doc) return base::fail(doc.error());
    if (auto error = error_answer(*doc)) return base::fail(std::move(*error));
    std::vector<std::string> names;
    for (const xml::XmlElement& element : doc->root().descendants()) {
        if (names.size() >= kMaxBucketNames) break;
        if (element.name() != "Bucket") continue;
        // A hostile endpoint's names end up in the host of the next address
        // ("x:y@evil.example#" would lead elsewhere): only well-formed ones.
        std::string name = child_text(element, "Name");
        if (is_bucket_name(name)) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace orvella::tiles::s3

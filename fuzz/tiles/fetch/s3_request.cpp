// Reads arbitrary bytes as an address the S3 side is asked about: a saved S3
// address from a project file, an s3:// address or a web address. Two keyed
// connections are registered first (one on the public service, one on a local
// endpoint reached over plain http, one of them saved under a fixed token), so
// signing is reached. Nothing may crash, and a signed request never goes over
// plain http to anything but a local host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "tiles/fetch/s3.hpp"
#include "tiles/fetch/s3_registry.hpp"

namespace {

namespace s3 = orvella::tiles::s3;
using fuzz::check;

bool register_connections() {
    s3::testing::set_clock_seconds(1'700'000'000);
    s3::S3Connection aws;
    aws.name = "fuzz-aws";
    aws.region = "eu-west-1";
    aws.buckets = {"fuzz-bucket", "dotted.bucket"};
    aws.credentials = s3::S3Credentials{"AKIDFUZZ", "secretfuzz", std::string("token")};
    check(s3::S3Connection::register_unbound(aws).has_value());

    s3::S3Connection local;
    local.name = "fuzz-local";
    local.buckets = {"local-bucket"};
    local.endpoint = "http://127.0.0.1:9000";
    local.credentials = s3::S3Credentials{"AKIDLOCAL", "secretlocal", std::nullopt};
    check(s3::S3Connection::register_saved(local, "0123456789abcdef", "saved-1").has_value());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = register_connections();
    (void)registered;
    const std::string_view address(reinterpret_cast<const char*>(data), size);

    if (const auto request = s3::request_for(address); request && request->is_signed) {
        const std::string& url = request->url;
        check(url.starts_with("https://") || !s3::detail::plain_http_refusal(url));
        check(!request->headers.empty());
    }
    (void)s3::resolve_saved(address);
    (void)s3::web_address(address);
    if (const auto object = s3::object_address(address)) check(!object->empty());
    for (const bool path_style : {false, true}) {
        if (const auto bucket = s3::bucket_of(address, path_style))
            check(bucket->size() <= address.size());
    }
    return 0;
}

// An S3 connection with keys registered for one test: its requests to the
// endpoint are signed. Removed again when the value goes.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tiles/fetch/s3.hpp"

namespace orvella::tests {

struct KeyedStore {
    std::string name;
    KeyedStore(std::string connection_name, std::string endpoint)
        : name(std::move(connection_name)) {
        tiles::s3::S3Connection c;
        c.name = name;
        c.endpoint = std::move(endpoint);
        c.credentials = tiles::s3::S3Credentials{"AKIDEXAMPLE", "secret", std::nullopt};
        const auto registered = tiles::s3::S3Connection::register_unbound(c);
        EXPECT_TRUE(registered.has_value()) << registered.error();
    }
    ~KeyedStore() { tiles::s3::S3Connection::registry_remove(name); }
    KeyedStore(const KeyedStore&) = delete;
    KeyedStore& operator=(const KeyedStore&) = delete;
};

}  // namespace orvella::tests

#pragma once
// One JSON value held inside a record (a tool's parameters, a command's
// parameters), without the JSON library in the record's header: records that
// many files include stay cheap to compile. The value is copied deeply, compares
// by content and is null when nothing was set. Objects keep their members in
// byte order of the keys.
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace orvella::base {

class JsonValue {
  public:
    JsonValue();
    JsonValue(const nlohmann::json& value);  // NOLINT: converts like the value it holds
    JsonValue(nlohmann::json&& value);       // NOLINT
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    // The value; null when none was set.
    const nlohmann::json& get() const;
    nlohmann::json& get();
    bool is_null() const;

    bool operator==(const JsonValue& other) const;

  private:
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace orvella::base

/*
 * Holds a JSON value behind a pointer that stays empty until something other than null is stored.
 * An empty pointer and a stored JSON null both read as null: the const get() answers for an empty
 * pointer with one shared null, while the mutable get() first creates a value to hand out.
 */
#include "base/json_value.hpp"

#include <nlohmann/json.hpp>

namespace orvella::base {

namespace {
const nlohmann::json& null_value() {
    static const nlohmann::json v;
    return v;
}
}  // namespace

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const nlohmann::json& value)
    : value_(value.is_null() ? nullptr : std::make_unique<nlohmann::json>(value)) {}
JsonValue::JsonValue(nlohmann::json&& value)
    : value_(value.is_null() ? nullptr : std::make_unique<nlohmann::json>(std::move(value))) {}
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other)
        value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
JsonValue::~JsonValue() = default;

const nlohmann::json& JsonValue::get() const {
    return value_ ? *value_ : null_value();
}
nlohmann::json& JsonValue::get() {
    // The caller may write through the reference, so it needs a value of its own; the shared null
    // must stay untouched.
    if (!value_) value_ = std::make_unique<nlohmann::json>();
    return *value_;
}
bool JsonValue::is_null() const {
    return !value_ || value_->is_null();
}
bool JsonValue::operator==(const JsonValue& other) const {
    // Compared through get(), so an unset value equals one that holds an explicit null.
    return get() == other.get();
}

}  // namespace orvella::base

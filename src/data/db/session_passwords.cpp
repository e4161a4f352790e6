#include "data/db/session_passwords.hpp"

#include <functional>
#include <map>
#include <mutex>

namespace orvella::data::db {

namespace {

struct Entry {
    std::string password;
    std::optional<std::string> tag;  // the saved connection that supplied it
};

struct Table {
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> entries;
};

// Created on first use and kept until the process ends, so that no thread can
// outlive it.
Table& table() {
    static Table* const t = new Table();
    return *t;
}

void store(std::string_view key, Entry entry) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key);
    if (it == t.entries.end())
        t.entries.emplace(std::string(key), std::move(entry));
    else
        it->second = std::move(entry);
}

}  // namespace

void SessionPasswords::remember(std::string_view key, std::string_view password) {
    store(key, Entry{std::string(password), std::nullopt});
}

std::optional<std::string> SessionPasswords::get(std::string_view key) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key);
    if (it == t.entries.end()) return std::nullopt;
    return it->second.password;
}

void SessionPasswords::reset() {
    Table& t = table();
    std::lock_guard guard(t.lock);
    std::erase_if(t.entries, [](const auto& kv) { return kv.second.tag.has_value(); });
}

bool SessionPasswords::has_untagged(std::string_view key) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key);
    return it != t.entries.end() && !it->second.tag.has_value();
}

bool SessionPasswords::has_tag(std::string_view key, std::string_view tag) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key);
    return it != t.entries.end() && it->second.tag.has_value() && *it->second.tag == tag;
}

void SessionPasswords::set_or_clear(std::string_view key, std::string_view tag,
                                    const std::optional<std::string>& password) {
    if (password) {
        store(key, Entry{*password, std::string(tag)});
        return;
    }
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key);
    if (it != t.entries.end() && it->second.tag.has_value()) t.entries.erase(it);
}

void SessionPasswords::forget_tagged(std::string_view tag) {
    Table& t = table();
    std::lock_guard guard(t.lock);
    std::erase_if(t.entries, [&](const auto& kv) {
        return kv.second.tag.has_value() && *kv.second.tag == tag;
    });
}

}  // namespace orvella::data::db

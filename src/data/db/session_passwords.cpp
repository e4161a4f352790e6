#include "data/db/session_passwords.hpp"

#include <functional>
#include <map>
#include <mutex>

namespace orvella::data::db {

struct SessionPasswordsTable {
    using Entry = SessionPasswords::Entry;
    std::mutex lock;
    std::map<std::string, Entry, std::less<>> entries;
};

namespace {

using Entry = SessionPasswordsTable::Entry;
using Table = SessionPasswordsTable;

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

SessionPasswords::Trial::Trial(std::string_view key, std::string_view tag,
                               std::string_view password)
    : key_(key), stored_{std::string(password), std::string(tag)} {
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key_);
    if (it == t.entries.end()) {
        t.entries.emplace(key_, stored_);
    } else {
        earlier_ = std::move(it->second);
        it->second = stored_;
    }
}

SessionPasswords::Trial::~Trial() {
    if (kept_) return;
    Table& t = table();
    std::lock_guard guard(t.lock);
    auto it = t.entries.find(key_);
    // Only the very entry this trial stored is taken back; an entry without a
    // tag is never one of them.
    if (it == t.entries.end() || !it->second.tag || it->second.tag != stored_.tag ||
        it->second.password != stored_.password)
        return;
    if (earlier_)
        it->second = std::move(*earlier_);
    else
        t.entries.erase(it);
}

}  // namespace orvella::data::db

/*
 * Works out which worldview suits the user and holds the one in use for the whole process.
 * Detection gathers an override, the time zone and the preferred language from the system, and
 * choose decides from those three values alone. Detection does not store its answer: the current
 * view stays Default until set is called.
 */
#include "map/worldview.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "base/text.hpp"

namespace orvella::map {

namespace {

// Relaxed access is enough because the value stands alone; no other data is published through it.
std::atomic<std::uint8_t> g_worldview{Worldview::Default};

std::optional<std::string_view> env(const char* name) {
    // Keeps an unset variable (nothing) apart from an empty one. The view points into the
    // environment, so callers that keep the text copy it.
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
}

// A zone name from a path such as /usr/share/zoneinfo/Asia/Shanghai.
std::string zone_from_path(std::string_view path) {
    constexpr std::string_view kMark = "zoneinfo/";
    const auto at = path.rfind(kMark);
    if (at == std::string_view::npos) return std::string(path);
    return std::string(path.substr(at + kMark.size()));
}

}  // namespace

std::optional<Worldview> Worldview::parse(std::string_view text) {
    std::string word(base::text::trim(text));
    for (char& c : word) c = base::text::ascii_lower(c);
    if (word == "default") return Worldview(Default);
    if (word == "cn" || word == "chn" || word == "china") return Worldview(China);
    return std::nullopt;
}

Worldview Worldview::detect() {
    // These strings must live until choose returns, as it receives only views of them.
    const std::optional<std::string> zone = worldview::system_time_zone();
    const std::optional<std::string> lang = worldview::first_preferred_language();
    return worldview::choose(env("ORVELLA_WORLDVIEW"),
                             zone ? std::optional<std::string_view>(*zone) : std::nullopt,
                             lang ? std::optional<std::string_view>(*lang) : std::nullopt);
}

namespace worldview {

Worldview current() {
    return Worldview(static_cast<Worldview::Kind>(g_worldview.load(std::memory_order_relaxed)));
}

void set(Worldview view) {
    g_worldview.store(view.kind(), std::memory_order_relaxed);
}

Worldview choose(std::optional<std::string_view> env_value,
                 std::optional<std::string_view> time_zone,
                 std::optional<std::string_view> first_language) {
    if (env_value && base::text::is_valid_utf8(*env_value)) {
        // A recognised word ends the choice, so "default" overrides a Chinese time zone. An
        // unknown word is ignored and detection goes on.
        if (auto named = Worldview::parse(*env_value)) return *named;
    }
    if (time_zone && is_china_time_zone(*time_zone)) return Worldview::China;
    if (first_language && is_china_language(*first_language)) return Worldview::China;
    return Worldview::Default;
}

bool is_china_time_zone(std::string_view zone) {
    static constexpr std::array<std::string_view, 7> kZones = {
        "PRC",         "Asia/Shanghai", "Asia/Chongqing", "Asia/Chungking",
        "Asia/Harbin", "Asia/Urumqi",   "Asia/Kashgar"};
    const std::string_view z = base::text::trim(zone);
    for (std::string_view k : kZones) {
        // The comparison is exact, case included, so "asia/shanghai" does not match.
        if (z == k) return true;
    }
    return false;
}

bool is_china_language(std::string_view tag) {
    // Drops the encoding or modifier: "zh_CN.UTF-8" becomes "zh-cn" below. Its first part is "zh"
    // and a later one is "cn", so it matches; "zh_TW" has no "cn", and "en_CN" fails on its first
    // part.
    const auto cut = tag.find_first_of("@.");
    std::string t(tag.substr(0, cut));
    for (char& c : t) {
        if (c == '_') c = '-';
        c = base::text::ascii_lower(c);
    }
    std::string_view rest = t;
    bool first = true;
    bool primary_zh = false;
    while (true) {
        const auto dash = rest.find('-');
        const std::string_view part = rest.substr(0, dash);
        if (first) {
            primary_zh = part == "zh";
            if (!primary_zh) return false;
            first = false;
        } else if (part == "cn") {
            return true;
        }
        if (dash == std::string_view::npos) break;
        rest = rest.substr(dash + 1);
    }
    return false;
}

std::optional<std::string> system_time_zone() {
    if (auto tz = env("TZ"); tz && !tz->empty()) {
        std::string_view z = *tz;
        // A TZ value may begin with a colon before the zone name. If nothing follows it, the
        // search goes on to the system files.
        if (z.front() == ':') z.remove_prefix(1);
        if (!z.empty()) return zone_from_path(z);
    }
    {
        std::ifstream in("/etc/timezone");
        std::string line;
        if (in && std::getline(in, line)) {
            const std::string_view z = base::text::trim(line);
            if (!z.empty()) return std::string(z);
        }
    }
    std::error_code ec;
    // Reads where the link points without following it. When the path is missing or is not a link,
    // ec is set and no zone is given.
    const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (!ec && !target.empty()) return zone_from_path(target.generic_string());
    return std::nullopt;
}

std::optional<std::string> first_preferred_language() {
    if (auto list = env("LANGUAGE"); list && !list->empty()) {
        // LANGUAGE is a list separated by colons, of which only the first entry counts. When that
        // is empty, the locale variables below are tried.
        const std::string_view first = list->substr(0, list->find(':'));
        if (!first.empty()) return std::string(first);
    }
    // The order follows locale precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = env(name); v && !v->empty()) return std::string(*v);
    }
    return std::nullopt;
}

}  // namespace worldview

}  // namespace orvella::map

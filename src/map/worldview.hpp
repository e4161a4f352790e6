#pragma once
// The worldview: which borders the built-in world outline draws. One
// process-wide setting, written once by the program entry before the session
// exists and read wherever the outline or the countries sample is built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::map {

class Worldview {
  public:
    enum Kind : std::uint8_t { Default = 0, China = 1 };

    constexpr Worldview() = default;
    constexpr Worldview(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose

    constexpr Kind kind() const { return kind_; }
    // "default" or "china", the key under which per-worldview copies are kept.
    constexpr std::string_view name() const { return kind_ == China ? "china" : "default"; }
    constexpr bool operator==(const Worldview&) const = default;

    // White space around the text is ignored and ASCII letters compared
    // without regard to case: "default" gives Default; "cn", "chn" and
    // "china" give China; anything else (the empty text and "auto" included)
    // gives nothing.
    static std::optional<Worldview> parse(std::string_view text);

    // The worldview this computer asks for: ORVELLA_WORLDVIEW when set and
    // readable by `parse`, else China when the system time zone or the first
    // preferred language points there, else Default.
    static Worldview detect();

  private:
    Kind kind_ = Default;
};

namespace worldview {

// The process-wide setting (starts as Default).
Worldview current();
void set(Worldview view);

// What `Worldview::detect` decides from the three facts it gathers; each is
// nothing when it could not be obtained.
Worldview choose(std::optional<std::string_view> env_value,
                 std::optional<std::string_view> time_zone,
                 std::optional<std::string_view> first_language);

// True for the IANA names of mainland China's time zones (after trimming).
bool is_china_time_zone(std::string_view zone);
// True for a language tag whose primary part is "zh" and a later part "cn"
// (zh-CN, zh_CN.UTF-8, zh-Hans-CN), after cutting at "@" or ".".
bool is_china_language(std::string_view tag);

// The system time zone's IANA name (TZ, then /etc/timezone, then the target
// of /etc/localtime), or nothing.
std::optional<std::string> system_time_zone();
// The first preferred UI language (LANGUAGE's first entry, LC_ALL,
// LC_MESSAGES, LANG; the first one set and not empty), or nothing.
std::optional<std::string> first_preferred_language();

}  // namespace worldview

}  // namespace orvella::map

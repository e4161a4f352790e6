#pragma once
// A message for the user kept as a template with named values, so that it
// can be shown (or translated) as a whole: "{name}" in the template stands
// for the value of the pair called name.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::assistant {

struct Notice {
    std::vector<std::pair<std::string_view, std::string>> params;
    std::string_view template_text;

    // The template with every known marker replaced; unknown markers and an
    // unclosed "{" stay as written, and values are not scanned again.
    std::string render() const;

    // A notice that renders as exactly `text`.
    static Notice plain(std::string text);
    // A notice of a fixed template with no values.
    static Notice fixed(std::string_view template_text);
    static Notice with_param(std::string_view template_text, std::string_view name,
                             std::string value);
    static Notice with_two_params(std::string_view template_text, std::string_view name1,
                                  std::string value1, std::string_view name2, std::string value2);

    bool operator==(const Notice&) const = default;
};

namespace provider {
// "The model declined this request: {why}" when the reason holds a character
// that is not white space (the reason kept untrimmed), else "The model
// declined this request.".
Notice declined_text(std::optional<std::string_view> why);
}  // namespace provider

}  // namespace orvella::assistant

#include "assistant/provider/notice.hpp"

#include "base/text.hpp"

namespace orvella::assistant {

std::string Notice::render() const {
    const std::string_view t = template_text;
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t open = t.find('{', i);
        if (open == std::string_view::npos) {
            out.append(t.substr(i));
            break;
        }
        out.append(t.substr(i, open - i));
        const std::size_t close = t.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(t.substr(open));
            break;
        }
        const std::string_view name = t.substr(open + 1, close - open - 1);
        const auto* pair = [&]() -> const std::pair<std::string_view, std::string>* {
            for (const auto& p : params)
                if (p.first == name) return &p;
            return nullptr;
        }();
        if (pair != nullptr)
            out.append(pair->second);
        else
            out.append(t.substr(open, close - open + 1));
        i = close + 1;
    }
    return out;
}

Notice Notice::plain(std::string text) {
    return with_param("{text}", "text", std::move(text));
}

Notice Notice::fixed(std::string_view template_text) {
    Notice n;
    n.template_text = template_text;
    return n;
}

Notice Notice::with_param(std::string_view template_text, std::string_view name,
                          std::string value) {
    Notice n = fixed(template_text);
    n.params.emplace_back(name, std::move(value));
    return n;
}

Notice Notice::with_two_params(std::string_view template_text, std::string_view name1,
                               std::string value1, std::string_view name2, std::string value2) {
    Notice n = with_param(template_text, name1, std::move(value1));
    n.params.emplace_back(name2, std::move(value2));
    return n;
}

namespace provider {

Notice declined_text(std::optional<std::string_view> why) {
    if (why && !base::text::trim(*why).empty())
        return Notice::with_param("The model declined this request: {why}", "why",
                                  std::string(*why));
    return Notice::fixed("The model declined this request.");
}

}  // namespace provider
}  // namespace orvella::assistant

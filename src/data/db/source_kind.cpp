#include "data/db/source_kind.hpp"

#include <type_traits>

#include "base/text.hpp"

namespace orvella::data::db {

bool SourceKind::Postgres::is_url() const {
    return base::text::starts_with_ignore_case(text, "postgres://") ||
           base::text::starts_with_ignore_case(text, "postgresql://");
}

std::string SourceKind::address() const {
    struct Written {
        std::string operator()(const File& f) const { return base::text::decode_lossy(f.path); }
        std::string operator()(const Postgres& p) const {
            // Key=value settings are carried without the prefix that marks them.
            if (p.is_url()) return p.text;
            // Settings whose first key begins with "//" keep a blank after the
            // prefix, so that they are not read back as a URL.
            return (p.text.starts_with("//") ? "postgres: " : "postgres:") + p.text;
        }
        std::string operator()(const Mysql& m) const { return m.text; }
        std::string operator()(const Sqlserver& s) const { return s.text; }
    };
    return std::visit(Written{}, kind);
}

const std::string& SourceKind::password_key() const {
    return std::visit(
        [](const auto& k) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(k)>, File>)
                return k.path;
            else
                return k.text;
        },
        kind);
}

}  // namespace orvella::data::db

#pragma once
// Removing entries from the lists a project or a session holds. Every list
// removes the same way: each entry that matches goes (not only the first),
// the rest keep their order, an empty list is left alone and nothing is
// reported beyond the count.
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace orvella::engine::lists {

// Names are equal when their bytes are equal after folding A-Z to a-z;
// nothing else is folded, so É and é stay apart.
inline bool same_name(std::string_view a, std::string_view b) {
    return base::text::eq_ignore_ascii_case(a, b);
}

// Removes every entry whose name (`name_of(entry)`) equals `name`, ASCII
// case ignored; the number removed.
template <class T, class NameOf>
std::size_t remove_named(std::vector<T>& list, std::string_view name, NameOf&& name_of) {
    return static_cast<std::size_t>(
        std::erase_if(list, [&](const T& e) { return same_name(name_of(e), name); }));
}

// Removes every entry whose id (`id_of(entry)`) the set `ids` holds (any
// container with `contains`); the number removed.
template <class T, class Ids, class IdOf>
std::size_t remove_ids(std::vector<T>& list, const Ids& ids, IdOf&& id_of) {
    return static_cast<std::size_t>(
        std::erase_if(list, [&](const T& e) { return ids.contains(id_of(e)); }));
}

}  // namespace orvella::engine::lists

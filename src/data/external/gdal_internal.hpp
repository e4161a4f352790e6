#pragma once
// Reading the GDAL programs' JSON listings in one forward pass, keeping only
// the members asked for: a listing may be tens of megabytes of metadata and
// field lists, and a whole tree of it would take many times that in memory.
// Syntax is checked throughout, with the same messages as base::json::parse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace orvella::data::gdal {

class JsonWalk {
  public:
    explicit JsonWalk(std::string_view text) : reader_(text) {}

    // The first byte of the next value (white space skipped); -1 at the end.
    int next();
    // Reads over the next value, keeping nothing.
    base::Result<void> skip() { return reader_.skip_value(true); }
    // The next value when it is a string, else none (the value read over).
    base::Result<std::optional<std::string>> string();
    // The next value when it is a number, else none (the value read over).
    base::Result<std::optional<base::json::Number>> number();
    // Only white space may follow.
    base::Result<void> finish() { return reader_.finish(); }

    // The object or array at the reading place, member by member: `member`
    // gets the key (or `element` the index) with the reader before the value
    // and must read or skip that value. A value of another kind is read over.
    template <class Member>
    base::Result<void> object(Member&& member);
    template <class Element>
    base::Result<void> array(Element&& element);

  private:
    // The members (object) or elements of the container at the reading place.
    template <class Item>
    base::Result<void> items(bool object, Item&& item);
    // After a member or element: the closing bracket (true) or a comma with
    // another item after it (false).
    base::Result<bool> after_item(bool object);
    base::Result<std::string> key();

    base::json::Reader reader_;
};

template <class Member>
base::Result<void> JsonWalk::object(Member&& member) {
    return items(true, [&](std::size_t) -> base::Result<void> {
        auto k = key();
        if (!k) return base::fail(std::move(k.error()));
        return member(*k);
    });
}

template <class Element>
base::Result<void> JsonWalk::array(Element&& element) {
    return items(false, element);
}

template <class Item>
base::Result<void> JsonWalk::items(bool object, Item&& item) {
    if (next() != (object ? '{' : '[')) return skip();
    if (auto r = reader_.enter_level(); !r) return r;
    reader_.eat();
    const int first = next();
    if (first < 0) {
        return base::fail(reader_.peek_error(object ? base::json::messages::kEofObject
                                                    : base::json::messages::kEofList));
    }
    if (first == (object ? '}' : ']')) {
        reader_.eat();
        reader_.leave_level();
        return {};
    }
    for (std::size_t i = 0;; ++i) {
        if (auto r = item(i); !r) return r;
        auto closed = after_item(object);
        if (!closed) return base::fail(std::move(closed.error()));
        if (*closed) return {};
    }
}

}  // namespace orvella::data::gdal

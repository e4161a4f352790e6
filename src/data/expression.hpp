#pragma once
// The attribute filter language: a small SQL-like "where" condition over the
// fields of a dataset, e.g.  pop > 1000 AND name LIKE 'san%'  or
//  "land use" IN ('farm', 'forest') OR code IS NULL.
// A text is parsed once against a dataset's field list (field references become
// field positions) and evaluated per row with three-valued logic.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/dataset.hpp"

namespace orvella::data {

// The outcome of evaluating a condition for one row.
enum class Truth : std::uint8_t { False = 0, True = 1, Unknown = 2 };

enum class CompareOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

class FilterExpression {
  public:
    // Limits that bound parsing and evaluation.
    static constexpr std::size_t kMaxChars = 10'000;
    static constexpr unsigned kMaxDepth = 64;
    static constexpr std::size_t kMaxChainOperands = 256;

    struct And {
        std::unique_ptr<FilterExpression> left;
        std::unique_ptr<FilterExpression> right;
    };
    struct Or {
        std::unique_ptr<FilterExpression> left;
        std::unique_ptr<FilterExpression> right;
    };
    struct Not {
        std::unique_ptr<FilterExpression> operand;
    };
    struct Compare {
        std::size_t field = 0;
        CompareOp op = CompareOp::Eq;
        Value literal;
    };
    struct Like {
        std::size_t field = 0;
        bool negated = false;
        std::string pattern;
        // The pattern lower-cased as it is matched, made once when parsed.
        std::u32string folded;
    };
    struct IsNull {
        std::size_t field = 0;
        bool negated = false;
    };
    struct In {
        std::size_t field = 0;
        bool negated = false;
        std::vector<Value> values;  // never empty
    };
    using Node = std::variant<And, Or, Not, Compare, Like, IsNull, In>;

    Node node;

    explicit FilterExpression(Node n) : node(std::move(n)) {}
    FilterExpression(FilterExpression&&) noexcept = default;
    FilterExpression& operator=(FilterExpression&&) noexcept = default;
    ~FilterExpression();

    // The expression for `text` with field names resolved against `dataset`'s
    // fields, or the error text.
    static base::Result<FilterExpression> parse(std::string_view text, const Dataset& dataset);

    // True, false or unknown for the feature at `row`; a row past the end, or a
    // field past the end of a feature's values, reads as Null.
    static Truth eval(const FilterExpression& expression, const Dataset& dataset, std::size_t row);
    Truth eval(const Dataset& dataset, std::size_t row) const { return eval(*this, dataset, row); }

    // Ascending rows in [first, end) for which the expression is true.
    static std::vector<std::size_t> matching_rows(const FilterExpression& expression,
                                                  const Dataset& dataset, std::size_t first,
                                                  std::size_t end);

    // Parses `text` and returns the matching rows over all features.
    static base::Result<std::vector<std::size_t>> select_rows(std::string_view text,
                                                              const Dataset& dataset);
};

namespace expr {
// Whole-text LIKE matching: both sides lower-cased with the full Unicode
// mapping; "%" matches any run, "_" exactly one character, nothing escapes.
bool like_matches(std::string_view text, std::string_view pattern);
// The equality rule of comparisons and IN lists (Null meets text comparison).
bool values_equal(const Value& a, const Value& b);
// The ordering rule: negative, zero or positive as `a` sorts before, with or
// after `b`.
int values_order(const Value& a, const Value& b);
}  // namespace expr

}  // namespace orvella::data

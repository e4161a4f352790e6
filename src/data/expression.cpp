/*
 * Turns the text of a filter condition into a tree of nodes and evaluates that tree row by row.
 * parse cuts the text into tokens, then a recursive-descent Parser resolves field names to
 * positions in the dataset and builds the nested nodes; the first failure ends the parse. eval
 * walks the tree with three-valued logic, so comparing a Null field gives Unknown instead of
 * false, and matching_rows keeps the rows that come out True. A parsed tree refers to fields by
 * position, so it must be evaluated against a dataset with the same field order.
 */
#include "data/expression.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::data {

namespace {

using base::fail;
using base::Result;
namespace text = base::text;

// ---------------------------------------------------------------- tokens

struct Token {
    // Keywords have no kind of their own: the parser recognises them among the Word tokens by
    // position. A field named like a keyword can therefore be written in double quotes, which
    // at_word does not take for a keyword.
    enum class Kind : std::uint8_t {
        Word,
        DoubleQuoted,
        SingleQuoted,
        Number,
        Operator,
        Open,
        Close,
        Comma
    };
    Kind kind = Kind::Word;
    std::string text;   // Word, quoted texts, Operator
    double number = 0;  // Number
};

bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

using base::text::is_alphabetic;
using base::text::is_numeric;

// ASCII digits are left out because they begin a Number token, while numeric characters beyond
// ASCII may begin a word.
bool starts_word(char32_t c) {
    return c == U'_' || is_alphabetic(c) || (c >= 0x80 && is_numeric(c));
}

// Digits are allowed after the first character, so pop2020 is one word. A hyphen is not: land-use
// ends the word at "land" and the "-" is then read as a bad number, so such a name needs double
// quotes.
bool continues_word(char32_t c) {
    return c == U'_' || is_alphabetic(c) || is_numeric(c);
}

std::string char_text(char32_t c) {
    std::string s;
    text::append_utf8(s, c);
    return s;
}

// Works on byte offsets but decodes a whole UTF-8 character at each token start. Invalid bytes
// become the replacement character, which no branch accepts, so they end in the "unexpected" error
// at the bottom.
Result<std::vector<Token>> tokenize(std::string_view s) {
    std::vector<Token> out;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto d = text::decode_one(s.substr(at));
        const char32_t c = d.valid ? d.cp : text::kReplacement;
        if (d.valid && text::is_white_space(c)) {
            at += d.len;
            continue;
        }
        if (c == U'!' || c == U'<' || c == U'=' || c == U'>') {
            // The operator characters are ASCII, so looking one byte ahead is enough. "<=", "==",
            // "!=", ">=" and "<>" are taken as two characters before a single one is considered;
            // otherwise "<=" would split into "<" and "=".
            const char next = at + 1 < s.size() ? s[at + 1] : '\0';
            std::size_t len = 1;
            if (next == '=' || (c == U'<' && next == '>')) len = 2;
            if (c == U'!' && len == 1) return fail("unexpected '!'");
            out.push_back(Token{Token::Kind::Operator, std::string(s.substr(at, len)), 0});
            at += len;
            continue;
        }
        if (c == U'"' || c == U'\'') {
            const char q = static_cast<char>(c);
            std::string body;
            std::size_t i = at + 1;
            bool closed = false;
            // A doubled quote inside the text stands for one quote. For 'it''s' the first find
            // stops after "it", sees a second quote next to it, appends one quote and goes on; the
            // next find adds "s" and closes, giving it's.
            while (i < s.size()) {
                const std::size_t j = s.find(q, i);
                if (j == std::string_view::npos) break;
                body.append(s.substr(i, j - i));
                if (j + 1 < s.size() && s[j + 1] == q) {
                    body.push_back(q);
                    i = j + 2;
                    continue;
                }
                i = j + 1;
                closed = true;
                break;
            }
            if (!closed) return fail("unterminated quote");
            out.push_back(Token{c == U'"' ? Token::Kind::DoubleQuoted : Token::Kind::SingleQuoted,
                                std::move(body), 0});
            at = i;
            continue;
        }
        if (c == U'(' || c == U')' || c == U',') {
            out.push_back(Token{c == U'('   ? Token::Kind::Open
                                : c == U')' ? Token::Kind::Close
                                            : Token::Kind::Comma,
                                {},
                                0});
            ++at;
            continue;
        }
        if (is_ascii_digit(c) || c == U'-' || c == U'.') {
            std::size_t j = at + 1;
            // Takes the whole run of number-like characters first and leaves the judgement to
            // parse_f64, so 1.2.3 is reported as one bad number rather than split into two.
            while (j < s.size() && (is_ascii_digit(static_cast<unsigned char>(s[j])) ||
                                    s[j] == '.' || s[j] == 'e' || s[j] == 'E')) {
                ++j;
            }
            const std::string_view digits = s.substr(at, j - at);
            base::NumberOptions opt;
            opt.allow_plus = false;
            opt.allow_inf_nan = false;
            // A literal too large for a double, such as 1e999, becomes infinity instead of an
            // error, and value() then keeps it as a real.
            opt.overflow_to_inf = true;
            const auto v = base::parse_f64(digits, opt);
            if (!v) return fail("bad number '" + base::text::quoted_prefix(digits) + "'");
            out.push_back(Token{Token::Kind::Number, {}, *v});
            at = j;
            continue;
        }
        if (d.valid && starts_word(c)) {
            std::size_t j = at + d.len;
            while (j < s.size()) {
                const auto e = text::decode_one(s.substr(j));
                if (!e.valid || !continues_word(e.cp)) break;
                j += e.len;
            }
            out.push_back(Token{Token::Kind::Word, std::string(s.substr(at, j - at)), 0});
            at = j;
            continue;
        }
        return fail("unexpected '" + base::text::quoted_prefix(char_text(c)) + "'");
    }
    return out;
}

// Words a token for error messages; a null pointer, which peek gives after the last token, reads
// as "the end".
std::string describe(const Token* t) {
    if (!t) return "the end";
    switch (t->kind) {
        case Token::Kind::Word:
        case Token::Kind::SingleQuoted:
        case Token::Kind::Operator:
            return "'" + base::text::quoted_prefix(t->text) + "'";
        case Token::Kind::DoubleQuoted:
            return "\"" + base::text::quoted_prefix(t->text) + "\"";
        case Token::Kind::Number:
            return base::plain_number(t->number);
        case Token::Kind::Open:
            return "'('";
        case Token::Kind::Close:
            return "')'";
        case Token::Kind::Comma:
            return "','";
    }
    return "the end";
}

// ---------------------------------------------------------------- parser

using Expr = FilterExpression;

// Nodes own their operands through unique_ptr because a node cannot hold another of its own type
// directly.
std::unique_ptr<Expr> boxed(Expr e) {
    return std::make_unique<Expr>(std::move(e));
}

// Lower-cases and then splits into code points, so that "_" in a LIKE pattern counts characters
// and not bytes: an "é" is two bytes in UTF-8 but one element here. Text and pattern must both
// pass through this for like_folded to ignore case.
std::u32string fold(std::string_view s) {
    const std::string lower = text::to_lower(s);
    std::u32string out;
    out.reserve(lower.size());
    std::size_t at = 0;
    while (at < lower.size()) {
        const auto d = text::decode_one(std::string_view(lower).substr(at));
        out.push_back(d.cp);
        at += d.len;
    }
    return out;
}

// Recursive descent with one method per precedence level: expression (OR) calls and_chain (AND),
// which calls unary (NOT), then primary. Thus a OR b AND c becomes Or{a, And{b, c}}. pos_ moves
// forward only, and there is no backtracking, so every choice is made from the current token.
class Parser {
  public:
    Parser(std::vector<Token> tokens, const Dataset& ds) : tokens_(std::move(tokens)), ds_(ds) {}

    Result<Expr> whole() {
        auto e = expression();
        if (!e) return e;
        // Tokens left after a complete expression are an error; without this check "a = 1 b" would
        // be accepted and the "b" ignored.
        if (pos_ < tokens_.size()) return fail("unexpected " + describe(peek()));
        return e;
    }

  private:
    const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
    bool at_word(std::string_view keyword) const {
        const Token* t = peek();
        return t && t->kind == Token::Kind::Word && text::eq_ignore_ascii_case(t->text, keyword);
    }
    bool at(Token::Kind k) const {
        const Token* t = peek();
        return t && t->kind == k;
    }

    Result<Expr> expression() {
        // depth_ counts open expression and NOT levels together. The outermost call counts as 1,
        // so with a limit of 64 there can be 63 nested parentheses. Error returns leave the count
        // raised, which does not matter because the parse stops there.
        if (++depth_ > FilterExpression::kMaxDepth)
            return fail("the expression is nested too deeply");
        auto left = and_chain();
        if (!left) return left;
        std::size_t operands = 1;
        while (at_word("OR")) {
            // Exactly 256 operands pass and the 257th is refused. The chain is built leaning left,
            // so a OR b OR c is Or{Or{a, b}, c} and each further operand adds one level of
            // recursion to eval and to the destructor.
            if (operands == FilterExpression::kMaxChainOperands)
                return fail("the expression has too many terms");
            ++pos_;
            auto right = and_chain();
            if (!right) return right;
            left = Expr(Expr::Or{boxed(std::move(*left)), boxed(std::move(*right))});
            ++operands;
        }
        --depth_;
        return left;
    }

    Result<Expr> and_chain() {
        auto left = unary();
        if (!left) return left;
        std::size_t operands = 1;
        while (at_word("AND")) {
            if (operands == FilterExpression::kMaxChainOperands)
                return fail("the expression has too many terms");
            ++pos_;
            auto right = unary();
            if (!right) return right;
            left = Expr(Expr::And{boxed(std::move(*left)), boxed(std::move(*right))});
            ++operands;
        }
        return left;
    }

    Result<Expr> unary() {
        if (at_word("NOT")) {
            // NOT recurses into itself without passing through expression, so it needs its own
            // depth check; otherwise a long run of NOT words would recurse without limit.
            if (++depth_ > FilterExpression::kMaxDepth)
                return fail("the expression is nested too deeply");
            ++pos_;
            auto operand = unary();
            if (!operand) return operand;
            --depth_;
            return Expr(Expr::Not{boxed(std::move(*operand))});
        }
        return primary();
    }

    Result<Expr> primary() {
        if (at(Token::Kind::Open)) {
            // Going back to expression restarts at the lowest precedence, which lets an OR stand
            // inside parentheses under an AND.
            ++pos_;
            auto inner = expression();
            if (!inner) return inner;
            if (!at(Token::Kind::Close)) return fail("missing ')'");
            ++pos_;
            return inner;
        }
        const Token* t = peek();
        if (!t || (t->kind != Token::Kind::Word && t->kind != Token::Kind::DoubleQuoted)) {
            return fail("expected a field name, found " + describe(t));
        }
        // Quoted and unquoted names are looked up the same way, and an unknown field fails here at
        // parse time, so evaluation deals with positions alone.
        const auto field = ds_.field_index(t->text);
        if (!field) return fail("no field named '" + base::text::quoted_prefix(t->text) + "'");
        ++pos_;
        return field_test(*field);
    }

    Result<Expr> field_test(std::size_t field) {
        if (at_word("IS")) {
            ++pos_;
            bool negated = false;
            // In IS NOT NULL the NOT follows IS, while for LIKE and IN it comes before the
            // keyword, so the two forms are handled apart.
            if (at_word("NOT")) {
                ++pos_;
                negated = true;
            }
            if (!at_word("NULL")) return fail("expected NULL after IS");
            ++pos_;
            return Expr(Expr::IsNull{field, negated});
        }
        bool negated = false;
        if (at_word("NOT")) {
            ++pos_;
            negated = true;
            // A NOT after a field name must lead to LIKE or IN; to negate a comparison it has to
            // stand before the field, as in NOT pop = 5.
            if (!at_word("IN") && !at_word("LIKE")) return fail("expected LIKE or IN after NOT");
        }
        if (at_word("IN")) {
            ++pos_;
            if (!at(Token::Kind::Open)) return fail("expected '(' after IN");
            ++pos_;
            std::vector<Value> values;
            // A value is required before the first comma or parenthesis is looked at, so an empty
            // list IN () and a trailing comma are both errors and the list holds at least one
            // value.
            for (;;) {
                auto v = value();
                if (!v) return fail(std::move(v.error()));
                values.push_back(std::move(*v));
                if (at(Token::Kind::Comma)) {
                    ++pos_;
                    continue;
                }
                if (at(Token::Kind::Close)) {
                    ++pos_;
                    break;
                }
                return fail("expected ',' or ')', found " + describe(peek()));
            }
            return Expr(Expr::In{field, negated, std::move(values)});
        }
        if (at_word("LIKE")) {
            ++pos_;
            // The pattern must be in single quotes; a number or a bare word is refused rather than
            // converted.
            if (!at(Token::Kind::SingleQuoted))
                return fail("expected a quoted pattern after LIKE, found " + describe(peek()));
            std::string pattern = peek()->text;
            ++pos_;
            std::u32string folded = fold(pattern);
            return Expr(Expr::Like{field, negated, std::move(pattern), std::move(folded)});
        }
        if (!at(Token::Kind::Operator))
            return fail("expected an operator, found " + describe(peek()));
        // The reference stays valid after pos_ moves on, because tokens_ is not changed while
        // parsing.
        const std::string& op_text = peek()->text;
        CompareOp op;
        if (op_text == "=" || op_text == "==")
            op = CompareOp::Eq;
        else if (op_text == "!=" || op_text == "<>")
            op = CompareOp::Ne;
        else if (op_text == "<")
            op = CompareOp::Lt;
        else if (op_text == "<=")
            op = CompareOp::Le;
        else if (op_text == ">")
            op = CompareOp::Gt;
        else if (op_text == ">=")
            op = CompareOp::Ge;
        else
            return fail("unknown operator '" + base::text::quoted_prefix(op_text) + "'");
        ++pos_;
        auto v = value();
        if (!v) return fail(std::move(v.error()));
        return Expr(Expr::Compare{field, op, std::move(*v)});
    }

    // Literals come from single-quoted text, numbers and the words NULL, TRUE and FALSE. Another
    // word or a double-quoted name is an error, so a field can be compared with a literal but not
    // with another field.
    Result<Value> value() {
        const Token* t = peek();
        if (t && t->kind == Token::Kind::SingleQuoted) {
            ++pos_;
            return Value::text(t->text);
        }
        if (t && t->kind == Token::Kind::Number) {
            ++pos_;
            const double v = t->number;
            // Whole numbers below 9e15 become integers, so 1000 and 1e3 give the same integer and
            // 0.5 stays real. The bound lies under 2^53, up to which a double holds each whole
            // number exactly, and it keeps infinity away from the integer cast.
            if (std::trunc(v) == v && std::fabs(v) < 9e15)
                return Value::integer(static_cast<std::int64_t>(v));
            return Value::real(v);
        }
        if (at_word("NULL")) {
            ++pos_;
            return Value::null();
        }
        if (at_word("TRUE")) {
            ++pos_;
            return Value::boolean(true);
        }
        if (at_word("FALSE")) {
            ++pos_;
            return Value::boolean(false);
        }
        return fail("expected a value, found " + describe(t));
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    const Dataset& ds_;
    unsigned depth_ = 0;
};

// ---------------------------------------------------------------- evaluation

const Value kNull;

// Returns a reference, so the Null for a missing row or field has to be an object that outlives
// the call, which is why kNull stands at namespace level.
const Value& value_at(const Dataset& ds, std::size_t row, std::size_t field) {
    const auto& features = ds.features();
    if (row >= features.size()) return kNull;
    const auto& attrs = features[row].attrs;
    return field < attrs.size() ? attrs[field] : kNull;
}

// Unknown stays Unknown, so a row whose field is Null matches neither pop > 5 nor NOT pop > 5.
Truth negate(Truth t) {
    switch (t) {
        case Truth::True:
            return Truth::False;
        case Truth::False:
            return Truth::True;
        case Truth::Unknown:
            break;
    }
    return Truth::Unknown;
}

Truth truth(bool b) {
    return b ? Truth::True : Truth::False;
}

// Matches without recursion by remembering just the latest "%". On a mismatch the pattern goes
// back to the position after it and the "%" takes one more character. For text aab and pattern
// %ab, the first try matches a and fails on b against the second a; the retry from position 1
// matches ab. Earlier "%" signs need no second look, since the shortest match for them leaves the
// most text for the rest.
bool like_folded(const std::u32string& t, const std::u32string& p) {
    std::size_t ti = 0;
    std::size_t pi = 0;
    bool have_star = false;
    std::size_t star_p = 0;  // pattern position after the remembered %
    std::size_t star_t = 0;  // text position when it was remembered
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == U'%') {
            have_star = true;
            star_p = ++pi;
            star_t = ti;
        } else if (pi < p.size() && (p[pi] == U'_' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (have_star) {
            pi = star_p;
            ti = ++star_t;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'%') ++pi;
    // With the text used up, what is left of the pattern may consist of "%" signs alone, as these
    // also match nothing.
    return pi == p.size();
}

}  // namespace

// Destroying a node destroys its operands recursively; for parsed trees the depth and chain limits
// bound that recursion.
FilterExpression::~FilterExpression() = default;

Result<FilterExpression> FilterExpression::parse(std::string_view s, const Dataset& dataset) {
    // The limit counts characters, not bytes, and is checked before any token is made.
    if (text::char_count(s) > kMaxChars) return fail("the expression is too long");
    auto tokens = tokenize(s);
    if (!tokens) return fail(std::move(tokens.error()));
    if (tokens->empty()) return fail("the expression is empty");
    Parser p(std::move(*tokens), dataset);
    return p.whole();
}

Truth FilterExpression::eval(const FilterExpression& e, const Dataset& ds, std::size_t row) {
    struct Visit {
        const Dataset& ds;
        std::size_t row;
        // A False on the left decides the result and skips the right side. An Unknown on the left
        // does not, because Unknown AND False is False.
        Truth operator()(const And& n) const {
            const Truth l = eval(*n.left, ds, row);
            if (l == Truth::False) return Truth::False;
            const Truth r = eval(*n.right, ds, row);
            if (r == Truth::False) return Truth::False;
            return (l == Truth::Unknown || r == Truth::Unknown) ? Truth::Unknown : Truth::True;
        }
        // The mirror of And: one True is enough, so Unknown OR True is True, while Unknown OR
        // False stays Unknown.
        Truth operator()(const Or& n) const {
            const Truth l = eval(*n.left, ds, row);
            if (l == Truth::True) return Truth::True;
            const Truth r = eval(*n.right, ds, row);
            if (r == Truth::True) return Truth::True;
            return (l == Truth::Unknown || r == Truth::Unknown) ? Truth::Unknown : Truth::False;
        }
        Truth operator()(const Not& n) const { return negate(eval(*n.operand, ds, row)); }
        Truth operator()(const Compare& n) const {
            const Value& v = value_at(ds, row, n.field);
            // A comparison with a NULL literal is Unknown for every row; testing for Null takes IS
            // NULL.
            if (v.is_null() || n.literal.is_null()) return Truth::Unknown;
            switch (n.op) {
                case CompareOp::Eq:
                    return truth(expr::values_equal(v, n.literal));
                case CompareOp::Ne:
                    return truth(!expr::values_equal(v, n.literal));
                case CompareOp::Lt:
                    return truth(expr::values_order(v, n.literal) < 0);
                case CompareOp::Le:
                    return truth(expr::values_order(v, n.literal) <= 0);
                case CompareOp::Gt:
                    return truth(expr::values_order(v, n.literal) > 0);
                case CompareOp::Ge:
                    return truth(expr::values_order(v, n.literal) >= 0);
            }
            return Truth::Unknown;
        }
        Truth operator()(const Like& n) const {
            const Value& v = value_at(ds, row, n.field);
            if (v.is_null()) return Truth::Unknown;
            // Values that are not text are matched by their text form. Comparing with negated by
            // != flips the result for NOT LIKE; the Null case has already returned, so NOT LIKE
            // does not match Null fields.
            return truth(like_folded(fold(v.to_text()), n.folded) != n.negated);
        }
        Truth operator()(const IsNull& n) const {
            return truth(value_at(ds, row, n.field).is_null() != n.negated);
        }
        Truth operator()(const In& n) const {
            const Value& v = value_at(ds, row, n.field);
            if (v.is_null()) return Truth::Unknown;
            // A NULL in the list matches nothing; when nothing else matched it
            // leaves the answer unknown, as in SQL.
            bool saw_null = false;
            for (const Value& item : n.values) {
                if (item.is_null()) {
                    saw_null = true;
                    continue;
                }
                // A match decides at once, even after a NULL item. With the list (1, NULL), the
                // value 1 gives True for IN and False for NOT IN, while the value 2 gives Unknown
                // for both.
                if (expr::values_equal(v, item)) return truth(!n.negated);
            }
            if (saw_null) return Truth::Unknown;
            return truth(n.negated);
        }
    };
    return std::visit(Visit{ds, row}, e.node);
}

std::vector<std::size_t> FilterExpression::matching_rows(const FilterExpression& e,
                                                         const Dataset& ds, std::size_t first,
                                                         std::size_t end) {
    std::vector<std::size_t> out;
    // Rows that do not exist are never matched (they would read as all-Null).
    const std::size_t stop = std::min(end, ds.feature_count());
    for (std::size_t row = first; row < stop; ++row) {
        // Unknown is treated like False here, the point where three values become two. An empty or
        // reversed range gives no rows.
        if (eval(e, ds, row) == Truth::True) out.push_back(row);
    }
    return out;
}

Result<std::vector<std::size_t>> FilterExpression::select_rows(std::string_view s,
                                                               const Dataset& ds) {
    // A bad expression is an error, while one that matches nothing gives an empty list.
    auto e = parse(s, ds);
    if (!e) return fail(std::move(e.error()));
    return matching_rows(*e, ds, 0, ds.feature_count());
}

namespace expr {

bool like_matches(std::string_view t, std::string_view pattern) {
    return like_folded(fold(t), fold(pattern));
}

bool values_equal(const Value& a, const Value& b) {
    // Two texts are compared as text even when both look like numbers, so '10' and '10.0' differ.
    // Otherwise numbers are compared when both sides have one, and the text forms when they do
    // not.
    if (a.kind() == Value::Kind::Text && b.kind() == Value::Kind::Text) {
        return text::eq_ignore_ascii_case(*a.as_text(), *b.as_text());
    }
    const auto na = a.as_f64();
    const auto nb = b.as_f64();
    if (na && nb) return *na == *nb;
    return text::eq_ignore_ascii_case(a.to_text(), b.to_text());
}

int values_order(const Value& a, const Value& b) {
    const bool both_text = a.kind() == Value::Kind::Text && b.kind() == Value::Kind::Text;
    if (!both_text) {
        const auto na = a.as_f64();
        const auto nb = b.as_f64();
        if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    }
    // Text order is the byte order of the lower-cased forms, so "10" comes before "9". compare
    // promises no more than a sign, hence the reduction to -1, 0 or 1.
    const int c = text::to_lower(a.to_text()).compare(text::to_lower(b.to_text()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace expr

}  // namespace orvella::data

// Evaluating style expressions: the inner loop of styled drawing, run for
// every feature of every drawn tile. Operators dispatch on their parse-time
// codes, arguments of short calls are evaluated into a buffer on the stack,
// and a comparison of a property with a literal is answered straight from
// the feature without building the property's value.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "tiles/vector/style_expression.hpp"

namespace orvella::tiles {

namespace {

using style::append_capped;

// The position in this table is the geometry code, so the order of the names must not change.
constexpr std::string_view kGeometryNames[] = {"Unknown", "Point", "LineString", "Polygon"};

std::string_view geometry_name(std::uint8_t code) {
    // A code of 4 or more reads as "Unknown" instead of indexing past the table.
    return code < 4 ? kGeometryNames[code] : kGeometryNames[0];
}

// Scans the properties in order, so the first of two equal keys wins. The result points into the
// context and lives only as long as its properties do; null means the key is absent, which `Has`
// and the legacy comparison tell apart from a present value.
const TileValue* find_property(const EvalContext& context, std::string_view name) {
    for (const auto& p : context.properties) {
        if (p.key == name) return &p.value;
    }
    return nullptr;
}

StyleValue read_property(const EvalContext& context, std::string_view name) {
    // A missing key reaches from_property as a null pointer, so what it reads as is decided there.
    return StyleValue::from_property(find_property(context, name));
}

// Comparison of a property (or, with `special_keys`, the "$id" and "$type"
// keys of legacy filters) with a literal, without building the property's
// value. Gives exactly what the style language's equality gives for the
// value a read would build.
bool legacy_equals(const EvalContext& context, std::string_view key, const StyleValue& value,
                   bool special_keys) {
    // Only legacy filters pass `special_keys`. For a `Get` call "$id" is an ordinary property name
    // and falls through to the lookup below.
    if (special_keys && key == "$id") {
        // A feature without an id reads as Null, and Null equals only a null literal.
        if (!context.id) return value.is_null();
        const double* n = value.as_number();
        // The id is cast to double just as a read of the id does, so the shortcut and the full
        // evaluation agree on ids that a double cannot hold exactly.
        return n && *n == static_cast<double>(*context.id);
    }
    if (special_keys && key == "$type") {
        const std::string* s = value.as_string();
        return s && *s == geometry_name(context.geometry_type);
    }
    const TileValue* property = find_property(context, key);
    // A missing property equals a null literal and nothing else.
    if (!property) return value.is_null();
    // The literal must have the property's own type: text "5" does not equal the number 5. A color
    // or array literal therefore matches no property.
    if (const auto* text = std::get_if<std::string>(property)) {
        const std::string* s = value.as_string();
        return s && *s == *text;
    }
    if (const auto* number = std::get_if<double>(property)) {
        const double* n = value.as_number();
        return n && *n == *number;
    }
    const bool* b = value.as_bool();
    // Text and numbers are handled above, so bool is what remains. If TileValue gained another
    // alternative, std::get would throw here whenever the literal is a boolean.
    return b && *b == std::get<bool>(*property);
}

// Two Strings byte by byte, two Numbers numerically; anything else (and NaN)
// is unordered. The result is -1, 0 or 1, or 2 when unordered.
int order(const StyleValue& a, const StyleValue& b) {
    if (const auto* x = a.as_number()) {
        const auto* y = b.as_number();
        // NaN has to be caught here, because the two tests below would both be false for it and
        // report the numbers as equal.
        if (!y || std::isnan(*x) || std::isnan(*y)) return 2;
        return *x < *y ? -1 : *x > *y ? 1 : 0;
    }
    if (const auto* x = a.as_string()) {
        const auto* y = b.as_string();
        if (!y) return 2;
        // compare() may return any negative or positive int, while the callers test for exactly -1
        // and 1, so the sign is normalized. A text that is a prefix of the other comes first.
        const int c = x->compare(*y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return 2;
}

// A String is appended directly, without building a second copy through to_text. False is passed
// on from append_capped and tells the caller to stop adding.
bool append_text_of(std::string& out, const StyleValue& value) {
    if (const auto* s = value.as_string()) return append_capped(out, *s);
    return append_capped(out, value.to_text());
}

// A position within [0, count] from a Number: negatives count back from the
// end, NaN gives the end, fractions are cut toward zero.
std::size_t position_in(double v, std::size_t count) {
    const double n = static_cast<double>(count);
    double p;
    if (std::isnan(v)) {
        p = n;
    } else if (v < 0) {
        // With a count of 5, -2 gives 3, -1.5 gives 3.5 and later 3, and -9 is held at 0.
        p = std::max(n + v, 0.0);
    } else {
        p = std::min(v, n);
    }
    // The value is limited while still a double, because casting infinity or an oversized number
    // to an integer is undefined. The last min covers a count so large that its double was rounded
    // up.
    return std::min(static_cast<std::size_t>(p), count);
}

// The value of an argument: a literal's value is borrowed from the tree (a
// literal array or a long text is not copied for every feature), anything
// else is evaluated into `slot`.
const StyleValue& value_of(const StyleExpression& arg, const EvalContext& context,
                           StyleScope& scope, StyleValue& slot) {
    // The reference stays good only until `slot` is written again. Callers that reuse one slot in
    // a loop must finish with a value before they ask for the next.
    if (const auto* literal = std::get_if<LiteralNode>(&arg.node)) return literal->value;
    slot = arg.evaluate(context, scope);
    return slot;
}

// The values of a short call's first four arguments (missing ones are Null).
class CallArgs {
  public:
    // Leaves all four references on the Null slots, for operators that ignore their arguments.
    CallArgs() = default;
    CallArgs(std::span<const StyleExpression> args, const EvalContext& context, StyleScope& scope) {
        // Arguments past the fourth are not evaluated at all; apply() learns of them only through
        // the count.
        const std::size_t read = std::min(args.size(), slots_.size());
        for (std::size_t i = 0; i < read; ++i)
            refs_[i] = &value_of(args[i], context, scope, slots_[i]);
    }
    // refs_ may point into this object's own slots_, so a copied object would refer to the slots
    // of its source.
    CallArgs(const CallArgs&) = delete;
    CallArgs& operator=(const CallArgs&) = delete;

    // There is no range check: `i` must be below 4. Missing arguments are fine, since their
    // references start out on Null slots.
    const StyleValue& operator[](std::size_t i) const { return *refs_[i]; }

  private:
    std::array<StyleValue, 4> slots_{};
    // Each reference starts at its own slot and is redirected only when an argument is read, so
    // none is ever null.
    std::array<const StyleValue*, 4> refs_{&slots_[0], &slots_[1], &slots_[2], &slots_[3]};
};

// Looks for a value in an array by equality, or for text in text by characters. Not found is -1,
// while a haystack or needle of an unsuitable type gives Null. A third argument that is missing or
// not a number means starting at 0.
StyleValue index_of(const CallArgs& a) {
    const StyleValue& needle = a[0];
    const StyleValue& haystack = a[1];
    const double* from_number = a[2].as_number();
    const double from = from_number ? *from_number : 0;
    const auto start_in = [&](std::size_t count) { return position_in(from, count); };
    if (const auto* items = haystack.as_array()) {
        for (std::size_t i = start_in(items->size()); i < items->size(); ++i) {
            if ((*items)[i].equals(needle)) return static_cast<double>(i);
        }
        return -1.0;
    }
    if (const auto* text = haystack.as_string()) {
        // Null, colors and arrays cannot be searched for in a text. Here that gives Null, whereas
        // contains() answers false.
        if (!needle.as_bool() && !needle.as_number() && !needle.as_string()) return StyleValue();
        const std::string sought = needle.as_string() ? *needle.as_string() : needle.to_text();
        // Positions in the language count characters but the search works on bytes, so the start
        // is converted through the byte size of the leading characters. In UTF-8 "héllo",
        // character 2 is byte 3 because "é" takes two bytes.
        const std::size_t start =
            base::text::first_chars(*text, start_in(base::text::char_count(*text))).size();
        const std::size_t found = base::text::find_bytes(*text, sought, start);
        if (found == std::string_view::npos) return -1.0;
        // The byte offset is turned back into characters by counting those before the match: in
        // "héllo" the first "l" is at byte 3 and gives 2.
        return static_cast<double>(
            base::text::char_count(std::string_view(*text).substr(0, found)));
    }
    return StyleValue();
}

// Cuts a text by characters or an array by items, with the same rules for both bounds. Other types
// give Null.
StyleValue slice(const CallArgs& a) {
    const auto bounds = [&](std::size_t length) {
        const double* s = a[1].as_number();
        const double* e = a[2].as_number();
        const std::size_t start = s ? position_in(*s, length) : 0;
        const std::size_t end = e ? position_in(*e, length) : length;
        // An end before the start becomes the start, so the range is empty and its length cannot
        // wrap around. For a length of 5, bounds -3 and 4 give 2 and 4, while 4 and 1 give 4 and
        // 4.
        return std::pair{start, std::max(start, end)};
    };
    if (const auto* text = a[0].as_string()) {
        const auto [start, end] = bounds(base::text::char_count(*text));
        const std::size_t from = base::text::first_chars(*text, start).size();
        // The second bound is measured from `from` onwards, so the leading characters are not
        // walked twice. Both offsets fall between characters, never inside one.
        const std::size_t to =
            from +
            base::text::first_chars(std::string_view(*text).substr(from), end - start).size();
        return StyleValue(text->substr(from, to - from));
    }
    if (const auto* items = a[0].as_array()) {
        const auto [start, end] = bounds(items->size());
        return StyleValue(StyleValue::Array(items->begin() + static_cast<std::ptrdiff_t>(start),
                                            items->begin() + static_cast<std::ptrdiff_t>(end)));
    }
    return StyleValue();
}

// Answers true or false for every pair of types and so never gives Null, unlike index_of.
StyleValue contains(const StyleValue& needle, const StyleValue& haystack) {
    if (const auto* text = haystack.as_string()) {
        if (const auto* s = needle.as_string())
            return base::text::find_bytes(*text, *s) != std::string_view::npos;
        // Numbers and booleans are searched for in their text form. In an array, by contrast, they
        // match only items of the same type.
        if (needle.as_bool() || needle.as_number()) {
            return base::text::find_bytes(*text, needle.to_text()) != std::string_view::npos;
        }
        return false;
    }
    if (const auto* items = haystack.as_array()) {
        for (const auto& item : *items) {
            if (item.equals(needle)) return true;
        }
        return false;
    }
    return false;
}

std::string_view type_name(const StyleValue& v) {
    constexpr std::string_view kNames[] = {"null", "boolean", "number", "string", "color", "array"};
    // The names follow the order of the alternatives in StyleValue's variant. equals() and the
    // type assertions in stream_variadic rely on the same numbering, so a new alternative must be
    // reflected in all three.
    return kNames[v.v.index()];
}

// The argument must already be a Number; nothing is converted. Results such as the NaN of a
// negative square root stay Numbers and are not turned into Null.
StyleValue unary(StyleOp op, const StyleValue& arg) {
    const double* x = arg.as_number();
    if (!x) return StyleValue();
    switch (op) {
        case StyleOp::Abs:
            return std::fabs(*x);
        case StyleOp::Round:
            // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
            return std::round(*x);
        case StyleOp::Floor:
            return std::floor(*x);
        case StyleOp::Ceil:
            return std::ceil(*x);
        case StyleOp::Sqrt:
            return std::sqrt(*x);
        case StyleOp::Ln:
            return std::log(*x);
        case StyleOp::Log10:
            return std::log10(*x);
        // Stands for Log2. An operator added to the group in apply() without its own case here
        // would silently get a base-2 logarithm.
        default:
            return std::log2(*x);
    }
}

// An operator that reads at most its first four arguments, over their
// values (`a` holds four; missing arguments are Null) and the true count.
StyleValue apply(StyleOp op, const CallArgs& a, std::size_t count, const EvalContext& context) {
    switch (op) {
        case StyleOp::Get: {
            // Reached when the key is computed, since evaluate_call answers a literal key itself.
            const auto* key = a[0].as_string();
            return key ? read_property(context, *key) : StyleValue();
        }
        case StyleOp::Has: {
            const auto* key = a[0].as_string();
            return key != nullptr && find_property(context, *key) != nullptr;
        }
        case StyleOp::Id:
            return context.id ? StyleValue(static_cast<double>(*context.id)) : StyleValue();
        case StyleOp::GeometryType:
            return StyleValue(std::string(geometry_name(context.geometry_type)));
        case StyleOp::Zoom:
            return static_cast<double>(context.zoom);
        case StyleOp::Eq:
            return a[0].equals(a[1]);
        case StyleOp::Ne:
            return !a[0].equals(a[1]);
        case StyleOp::Lt: {
            const int o = order(a[0], a[1]);
            // Unordered operands give 2, which none of the four comparisons accepts. "a" < 1 and
            // "a" >= 1 are therefore both false, and Ge is not the negation of Lt.
            return o == -1;
        }
        case StyleOp::Le: {
            const int o = order(a[0], a[1]);
            return o == -1 || o == 0;
        }
        case StyleOp::Gt: {
            const int o = order(a[0], a[1]);
            return o == 1;
        }
        case StyleOp::Ge: {
            const int o = order(a[0], a[1]);
            return o == 1 || o == 0;
        }
        case StyleOp::Not: {
            const bool* b = a[0].as_bool();
            // Negating something that is not a boolean gives Null, not true.
            return b ? StyleValue(!*b) : StyleValue();
        }
        case StyleOp::In:
            return contains(a[0], a[1]);
        case StyleOp::ToString:
            return StyleValue(a[0].to_text());
        case StyleOp::ToBoolean:
            return a[0].is_truthy();
        case StyleOp::Typeof:
            return StyleValue(std::string(type_name(a[0])));
        case StyleOp::Upcase:
        case StyleOp::Downcase: {
            const auto* s = a[0].as_string();
            if (!s) return StyleValue();
            return StyleValue(op == StyleOp::Upcase ? base::text::to_upper(*s)
                                                    : base::text::to_lower(*s));
        }
        case StyleOp::Sub: {
            const double* x = a[0].as_number();
            const double* y = a[1].as_number();
            // The count tells negation from a subtraction whose second value is Null: one argument
            // 5 gives -5, but 5 and Null give Null. Three or more arguments give Null as well.
            if (count == 1 && x) return -*x;
            if (count == 2 && x && y) return *x - *y;
            return StyleValue();
        }
        case StyleOp::Div:
        case StyleOp::Mod:
        case StyleOp::Pow: {
            const double* x = a[0].as_number();
            const double* y = a[1].as_number();
            if (!x || !y) return StyleValue();
            if (op == StyleOp::Div) return *x / *y;
            // fmod keeps the sign of the dividend, so -7 mod 3 is -1.
            if (op == StyleOp::Mod) return std::fmod(*x, *y);
            return std::pow(*x, *y);
        }
        case StyleOp::Abs:
        case StyleOp::Round:
        case StyleOp::Floor:
        case StyleOp::Ceil:
        case StyleOp::Sqrt:
        case StyleOp::Ln:
        case StyleOp::Log10:
        case StyleOp::Log2:
            return unary(op, a[0]);
        case StyleOp::E:
            return 2.718281828459045;
        case StyleOp::Pi:
            return 3.141592653589793;
        case StyleOp::Ln2:
            return 0.6931471805599453;
        case StyleOp::Length: {
            if (const auto* s = a[0].as_string())
                return static_cast<double>(base::text::char_count(*s));
            if (const auto* items = a[0].as_array()) return static_cast<double>(items->size());
            return StyleValue();
        }
        case StyleOp::At: {
            const double* index = a[0].as_number();
            const auto* items = a[1].as_array();
            // Written as !(index >= 0) so that NaN is refused along with negatives. A fractional
            // index gives Null and is not rounded.
            if (!index || !items || !(*index >= 0) || std::floor(*index) != *index)
                return StyleValue();
            // Compared as doubles before the cast below, which also turns away infinity, since
            // that passes the floor test.
            if (*index >= static_cast<double>(items->size())) return StyleValue();
            return (*items)[static_cast<std::size_t>(*index)];
        }
        case StyleOp::IndexOf:
            return index_of(a);
        case StyleOp::Slice:
            return slice(a);
        case StyleOp::Rgb: {
            const double* r = a[0].as_number();
            const double* g = a[1].as_number();
            const double* b = a[2].as_number();
            if (!r || !g || !b) return StyleValue();
            const double* alpha = a[3].as_number();
            // Red, green and blue are on a scale of 0 to 255 but alpha is on 0 to 1, hence the
            // factor: 0.2 becomes 51. An alpha that is missing or not a number means opaque.
            return StyleColor{style::color_channel(*r), style::color_channel(*g),
                              style::color_channel(*b),
                              alpha ? style::color_channel(*alpha * 255) : std::uint8_t{255}};
        }
        default:
            break;  // the operators that take any number of arguments stream them
    }
    return StyleValue();
}

// The operators that take any number of arguments read them one at a time,
// so that a call never holds all its argument values at once (4096
// arguments of 64 KiB each would be a quarter of a gigabyte per level) and
// stops as soon as the rest cannot change the result. Evaluation has no
// effects, so the values are those of evaluating every argument first.
// Nothing for an operator that does not take any number of arguments.
std::optional<StyleValue> stream_variadic(const CallNode& c, const EvalContext& context,
                                          StyleScope& scope) {
    const auto& args = c.args;
    switch (c.op) {
        case StyleOp::Concat:
        case StyleOp::Format: {
            std::string out;
            // One slot serves the whole loop, so at most one computed argument is held next to the
            // growing text.
            StyleValue slot;
            for (const auto& arg : args) {
                // Once the text takes no more, the remaining arguments are not evaluated and what
                // was gathered is the result.
                if (!append_text_of(out, value_of(arg, context, scope, slot))) break;
            }
            return StyleValue(std::move(out));
        }
        case StyleOp::Add:
        case StyleOp::Mul:
        case StyleOp::Min:
        case StyleOp::Max: {
            // Without this, an empty Min or Max would return its starting infinity. An empty sum
            // or product does return its starting value.
            if (args.empty() && (c.op == StyleOp::Min || c.op == StyleOp::Max)) return StyleValue();
            // Each start leaves the first argument unchanged. The sum begins at -0.0 because 0.0 +
            // -0.0 is 0.0, which would lose the sign of a lone negative zero.
            double result = c.op == StyleOp::Add   ? -0.0
                            : c.op == StyleOp::Mul ? 1.0
                            : c.op == StyleOp::Min ? std::numeric_limits<double>::infinity()
                                                   : -std::numeric_limits<double>::infinity();
            StyleValue slot;
            for (const auto& arg : args) {
                const double* x = value_of(arg, context, scope, slot).as_number();
                // A single value that is not a Number makes the whole result Null, and the
                // arguments after it are not evaluated.
                if (!x) return StyleValue();
                switch (c.op) {
                    case StyleOp::Add:
                        result += *x;
                        break;
                    case StyleOp::Mul:
                        result *= *x;
                        break;
                    case StyleOp::Min:
                        // Comparisons with NaN are false, so Min and Max pass over it: NaN and 3
                        // give 3. If every argument is NaN, the starting infinity remains.
                        if (*x < result) result = *x;
                        break;
                    default:
                        if (*x > result) result = *x;
                        break;
                }
            }
            return result;
        }
        case StyleOp::ToNumber: {
            StyleValue slot;
            for (const auto& arg : args) {
                const StyleValue& v = value_of(arg, context, scope, slot);
                // The first argument that converts wins, and later ones are not evaluated. The
                // span wraps a single value so that the rule for converting stays in first_number.
                if (const auto n = StyleValue::first_number(std::span(&v, 1))) return *n;
            }
            return StyleValue();
        }
        case StyleOp::ToColor: {
            StyleValue slot;
            for (const auto& arg : args) {
                const StyleValue& v = value_of(arg, context, scope, slot);
                if (const auto color = StyleValue::first_color(std::span(&v, 1))) return *color;
            }
            return StyleValue();
        }
        case StyleOp::Number:
        case StyleOp::String:
        case StyleOp::Boolean: {
            // These are variant indices of StyleValue: 1 boolean, 2 number, 3 string.
            const std::size_t wanted = c.op == StyleOp::Number   ? 2
                                       : c.op == StyleOp::String ? 3
                                                                 : 1;
            for (const auto& arg : args) {
                StyleValue v = arg.evaluate(context, scope);
                // The type must match as it stands, with no conversion; this is what sets Number
                // apart from ToNumber. The value is owned here, not borrowed, so it can be
                // returned without a copy.
                if (v.v.index() == wanted) return v;
            }
            return StyleValue();
        }
        case StyleOp::Array: {  // only the last argument counts
            if (args.empty()) return StyleValue();
            StyleValue last = args.back().evaluate(context, scope);
            // Earlier arguments are skipped without being evaluated, and a last one that is not an
            // array gives Null.
            return last.as_array() ? std::move(last) : StyleValue();
        }
        default:
            // Distinct from a Null result: it tells evaluate_call to go on to apply().
            return std::nullopt;
    }
}

// The legacy comparison answers "==" and "!=" of a property with a literal.
bool try_equality_shortcut(const CallNode& c, const EvalContext& context, bool& equal) {
    // False means that no answer was found, and `equal` is then left untouched. The caller falls
    // back to evaluating both sides, which gives the same result more slowly.
    if (c.args.size() != 2) return false;
    const auto* literal = std::get_if<LiteralNode>(&c.args[1].node);
    // Only a literal on the right is recognized; with the literal on the left the call takes the
    // general path.
    if (!literal) return false;
    const auto& subject = c.args[0].node;
    if (const auto* legacy = std::get_if<LegacyGetNode>(&subject)) {
        equal = legacy_equals(context, legacy->key, literal->value, true);
        return true;
    }
    if (const auto* get = std::get_if<CallNode>(&subject)) {
        if (get->op != StyleOp::Get || get->args.empty()) return false;
        const auto* key_node = std::get_if<LiteralNode>(&get->args[0].node);
        const std::string* key = key_node ? key_node->value.as_string() : nullptr;
        // A computed key, or a literal key that is not text, is left to the general path.
        if (!key) return false;
        // The last argument is false because `Get` reads "$id" and "$type" as plain property
        // names, while a legacy get treats them specially.
        equal = legacy_equals(context, *key, literal->value, false);
        return true;
    }
    return false;
}

// Tries the cheapest route first. Operators that choose among their arguments evaluate them lazily
// here, the common property reads are answered directly, and a `break` hands the call to
// stream_variadic and then to apply().
StyleValue evaluate_call(const CallNode& c, const EvalContext& context, StyleScope& scope) {
    const auto& args = c.args;
    switch (c.op) {
        case StyleOp::All:
            for (const auto& arg : args) {
                const StyleValue v = arg.evaluate(context, scope);
                const bool* b = v.as_bool();
                // Anything but true ends the conjunction, including Null and values that are not
                // booleans. With no arguments the result is true.
                if (!b || !*b) return false;
            }
            return true;
        case StyleOp::Any:
        case StyleOp::None: {
            bool any = false;
            for (const auto& arg : args) {
                const StyleValue v = arg.evaluate(context, scope);
                const bool* b = v.as_bool();
                if (b && *b) {
                    any = true;
                    break;
                }
            }
            // Both share the loop, which stops at the first true. With no arguments Any is false
            // and None is true.
            return c.op == StyleOp::Any ? any : !any;
        }
        case StyleOp::Case: {
            // Arguments come as condition and output in turn, with an optional fallback last. Five
            // arguments make two pairs and leave args[4] as the fallback; four make two pairs and
            // no fallback, so no match gives Null.
            const std::size_t pairs = args.size() / 2;
            for (std::size_t p = 0; p < pairs; ++p) {
                const StyleValue condition = args[2 * p].evaluate(context, scope);
                const bool* b = condition.as_bool();
                // Only the chosen output is evaluated, and a condition has to be exactly true, not
                // merely truthy.
                if (b && *b) return args[2 * p + 1].evaluate(context, scope);
            }
            return args.size() % 2 == 1 ? args.back().evaluate(context, scope) : StyleValue();
        }
        case StyleOp::Coalesce:
            for (const auto& arg : args) {
                StyleValue v = arg.evaluate(context, scope);
                if (!v.is_null()) return v;
            }
            return StyleValue();
        case StyleOp::Eq:
        case StyleOp::Ne: {
            bool equal = false;
            if (try_equality_shortcut(c, context, equal))
                return c.op == StyleOp::Eq ? equal : !equal;
            break;
        }
        case StyleOp::Get:
            // The common form, a literal key: no argument value is built.
            if (!args.empty()) {
                if (const auto* key_node = std::get_if<LiteralNode>(&args[0].node)) {
                    const std::string* key = key_node->value.as_string();
                    // A literal key that is not text can name no property, so the answer is Null
                    // at once.
                    return key ? read_property(context, *key) : StyleValue();
                }
            }
            break;
        case StyleOp::Id:
        case StyleOp::GeometryType:
        case StyleOp::Zoom:
        case StyleOp::E:
        case StyleOp::Pi:
        case StyleOp::Ln2: {
            // Arguments are ignored, and evaluating them has no effect.
            return apply(c.op, CallArgs(), 0, context);
        }
        default:
            break;
    }
    if (auto streamed = stream_variadic(c, context, scope)) return std::move(*streamed);
    // Every other operator reads at most four arguments, kept on the stack.
    const CallArgs values(args, context, scope);
    // The real argument count is passed along because a missing argument and one that evaluated to
    // Null look the same in `values`.
    return apply(c.op, values, args.size(), context);
}

StyleValue evaluate_step(const StepNode& s, const EvalContext& context, StyleScope& scope) {
    const StyleValue input = s.input ? s.input->evaluate(context, scope) : StyleValue();
    const double* v = input.as_number();
    // An input that is missing, not a number, infinite or NaN gives Null and does not use the
    // fallback, which is for numbers below the first stop.
    if (!v || !std::isfinite(*v)) return StyleValue();
    if (s.stops.empty() || *v < s.stops.front().key)
        return s.fallback ? s.fallback->evaluate(context, scope) : StyleValue();
    // Finds the last stop whose key is not above the input. With keys 5, 10 and 15, an input of 10
    // gives index 1, so a key belongs to the step it opens. The walk ends at the first larger key,
    // so the keys must ascend.
    std::size_t i = 0;
    while (i + 1 < s.stops.size() && s.stops[i + 1].key <= *v) ++i;
    const auto& out = s.stops[i].output;
    return out ? out->evaluate(context, scope) : StyleValue();
}

StyleValue evaluate_interpolate(const InterpolateNode& n, const EvalContext& context,
                                StyleScope& scope) {
    const StyleValue input = n.input ? n.input->evaluate(context, scope) : StyleValue();
    const double* v = input.as_number();
    if (!v || !std::isfinite(*v) || n.stops.empty()) return StyleValue();
    // Hides the file's own value_of inside this function. Outputs are evaluated on demand, so at
    // most the two stops around the input are computed.
    const auto value_of = [&](const ExprStop& stop) {
        return stop.output ? stop.output->evaluate(context, scope) : StyleValue();
    };
    const auto& stops = n.stops;
    // Outside the range of keys the nearest output is returned as it is, so there it may be of any
    // type.
    if (*v <= stops.front().key) return value_of(stops.front());
    if (*v >= stops.back().key || stops.size() == 1) return value_of(stops.back());
    std::size_t i = 1;
    while (i < stops.size() && !(*v < stops[i].key)) ++i;
    // With a finite input, the loop can run off the end only when the last key is NaN, as that
    // fails both the test above and the one in the loop. The check keeps stops[i] in bounds.
    if (i == stops.size()) return value_of(stops.back());
    // With stops at 10 and 15 and an input of 12, the progress is 2 out of a difference of 5, or t
    // = 0.4 when the base is 1.
    const double t =
        style::interpolation_factor(n.base, *v - stops[i - 1].key, stops[i].key - stops[i - 1].key);
    return style::interpolate_values(value_of(stops[i - 1]), value_of(stops[i]), t);
}

StyleValue evaluate_template(const TokenTemplateNode& n, const EvalContext& context,
                             StyleScope& scope) {
    StyleValue inner = n.inner ? n.inner->evaluate(context, scope) : StyleValue();
    const std::string* text = inner.as_string();
    // A result that is not text has no tokens to fill in and passes through unchanged.
    if (!text) return inner;
    std::string out;
    // `rest` is a view into `inner`, which has to stay alive and unmodified until the loop is
    // done.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t open = rest.find('{');
        const std::size_t close = open == std::string_view::npos ? open : rest.find('}', open + 1);
        // Without a complete pair of braces the remainder is literal text, and an unclosed "{" is
        // kept as written.
        if (close == std::string_view::npos) {
            append_capped(out, rest);
            break;
        }
        if (!append_capped(out, rest.substr(0, open))) break;
        const std::string_view name = rest.substr(open + 1, close - open - 1);
        // A token naming an absent property disappears from the text, braces included.
        if (const TileValue* property = find_property(context, name)) {
            if (!append_text_of(out, StyleValue::from_property(property))) break;
        }
        // For "A{ref}-B", open is 1 and close is 5, so the name is "ref" and "-B" remains.
        // Inserted values go only to `out`, so braces inside them are not expanded again.
        rest.remove_prefix(close + 1);
    }
    return StyleValue(std::move(out));
}

}  // namespace

bool StyleValue::equals(const StyleValue& other) const {
    // Values of different types are never equal and nothing is converted, which is the rule
    // legacy_equals has to reproduce.
    if (v.index() != other.v.index()) return false;
    switch (v.index()) {
        case 0:
            return true;
        case 1:
            return *as_bool() == *other.as_bool();
        case 2:
            // NaN equals nothing, not even itself, while 0.0 and -0.0 are equal.
            return *as_number() == *other.as_number();
        case 3:
            return *as_string() == *other.as_string();
        case 4:
            return *as_color() == *other.as_color();
        default: {
            const auto& a = *as_array();
            const auto& b = *other.as_array();
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                // Items are compared by the same rules, nested arrays included, so an array
                // holding NaN does not equal its own copy.
                if (!a[i].equals(b[i])) return false;
            }
            return true;
        }
    }
}

StyleValue StyleExpression::evaluate(const EvalContext& context, StyleScope& scope) const {
    // The case numbers are the positions of the node types in the variant. If the order changed
    // without these cases, std::get would throw.
    switch (node.index()) {
        case 0:
            // Returns a copy, which value_of avoids for arguments by borrowing the literal.
            return std::get<LiteralNode>(node).value;
        case 1:
            return evaluate_call(std::get<CallNode>(node), context, scope);
        case 2: {
            const auto& m = std::get<MatchNode>(node);
            const StyleValue input = m.input ? m.input->evaluate(context, scope) : StyleValue();
            for (const auto& branch : m.branches) {
                for (const auto& label : branch.labels) {
                    // Branches and labels are tried in order and the first equal label wins. Types
                    // must agree, so label "1" does not match the number 1.
                    if (label.equals(input))
                        return branch.output ? branch.output->evaluate(context, scope)
                                             : StyleValue();
                }
            }
            return m.fallback ? m.fallback->evaluate(context, scope) : StyleValue();
        }
        case 3:
            return evaluate_step(std::get<StepNode>(node), context, scope);
        case 4:
            return evaluate_interpolate(std::get<InterpolateNode>(node), context, scope);
        case 5: {
            const auto& let = std::get<LetNode>(node);
            const std::size_t before = scope.size();
            for (const auto& [name, value] : let.bindings) {
                // Evaluated before its name is added, so a binding sees those before it, and a use
                // of its own name refers to an outer binding.
                StyleValue bound = value ? value->evaluate(context, scope) : StyleValue();
                scope.emplace_back(name, std::move(bound));
            }
            StyleValue result = let.body ? let.body->evaluate(context, scope) : StyleValue();
            // Drops this let's bindings and leaves the scope as it was found. The body must be
            // evaluated before this, and the result is a value of its own that does not depend on
            // the scope.
            scope.resize(before);
            return result;
        }
        case 6: {
            const auto& name = std::get<VarNode>(node).name;
            // Searched from the newest entry backwards, so an inner binding hides an outer one of
            // the same name.
            for (auto it = scope.rbegin(); it != scope.rend(); ++it) {
                if (it->first == name) return it->second;
            }
            return StyleValue();
        }
        case 7:
            return evaluate_template(std::get<TokenTemplateNode>(node), context, scope);
        case 8: {
            const auto& key = std::get<LegacyGetNode>(node).key;
            if (key == "$id")
                return context.id ? StyleValue(static_cast<double>(*context.id)) : StyleValue();
            if (key == "$type")
                return StyleValue(std::string(geometry_name(context.geometry_type)));
            return read_property(context, key);
        }
        case 9: {
            const auto& key = std::get<LegacyHasNode>(node).key;
            if (key == "$id") return context.id.has_value();
            // The geometry type is present for every feature, if only as "Unknown".
            if (key == "$type") return true;
            return find_property(context, key) != nullptr;
        }
        default: {
            const auto& in = std::get<LegacyInNode>(node);
            const auto* subject =
                in.subject ? std::get_if<LegacyGetNode>(&in.subject->node) : nullptr;
            // Membership is defined only for a legacy get as subject; anything else is false.
            if (!subject) return false;
            for (const auto& value : in.values) {
                // The subject is looked up afresh for each listed value but never built. A null in
                // the list matches a missing property.
                if (legacy_equals(context, subject->key, value, true)) return true;
            }
            return false;
        }
    }
}

namespace style {

// Turns the progress between two stops into a weight from 0 to 1, linear for a base of 1 and
// exponential otherwise. With base 2, progress 1 and difference 3 the weight is (2 - 1) / (8 - 1),
// about 0.14, where linear would give 0.33.
double interpolation_factor(double base, double progress, double difference) {
    // Also true for a NaN difference, and keeps the division below away from zero.
    if (!(difference > 0)) return 0;
    const double r = progress / difference;
    // Near a base of 1 both powers approach 1 and the quotient becomes 0/0, so the plain ratio is
    // used.
    double t = std::fabs(base - 1) < 1e-9
                   ? r
                   : (std::pow(base, progress) - 1) / (std::pow(base, difference) - 1);
    // When both powers overflow, infinity divided by infinity is NaN, and the linear ratio stands
    // in for it.
    if (!std::isfinite(t)) t = r;
    if (!std::isfinite(t)) return 0;
    return std::clamp(t, 0.0, 1.0);
}

// Blends two numbers, two colors or two equally long arrays of numbers. Every other pair, mixed
// types included, reaches the last line and switches instead of blending.
StyleValue interpolate_values(const StyleValue& lower, const StyleValue& upper, double t) {
    if (const auto* a = lower.as_number()) {
        if (const auto* b = upper.as_number()) return *a + (*b - *a) * t;
    }
    // Strings are tried as colors. If either side does not parse, the pair is treated as one that
    // cannot be blended.
    if ((lower.as_color() || lower.as_string()) && (upper.as_color() || upper.as_string())) {
        const auto ca = color_of(lower);
        const auto cb = color_of(upper);
        if (ca && cb) {
            const double alpha_a = ca->a / 255.0;
            const double alpha_b = cb->a / 255.0;
            const double alpha = alpha_a + t * (alpha_b - alpha_a);
            // Two fully transparent ends would otherwise divide by zero in `mix`.
            if (!(alpha > 0)) return StyleColor{0, 0, 0, 0};
            const auto mix = [&](std::uint8_t x, std::uint8_t y) {
                // Channels are weighted by their alpha and divided by the blended alpha, so a
                // transparent end does not tint the result. Halfway from opaque red to transparent
                // black, alpha is 0.5 and red is 127.5 / 0.5 = 255: the red fades without
                // darkening.
                return color_channel((x * alpha_a + t * (y * alpha_b - x * alpha_a)) / alpha);
            };
            return StyleColor{mix(ca->r, cb->r), mix(ca->g, cb->g), mix(ca->b, cb->b),
                              color_channel(alpha * 255)};
        }
    }
    if (const auto* a = lower.as_array()) {
        const auto* b = upper.as_array();
        const auto numbers = [](const StyleValue::Array& items) {
            return std::all_of(items.begin(), items.end(),
                               [](const StyleValue& v) { return v.as_number() != nullptr; });
        };
        // The types of all items are checked first, which is what allows the loop to dereference
        // as_number() unchecked. Two empty arrays pass and give an empty array.
        if (b && a->size() == b->size() && numbers(*a) && numbers(*b)) {
            StyleValue::Array out;
            out.reserve(a->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                const double x = *(*a)[i].as_number();
                const double y = *(*b)[i].as_number();
                out.emplace_back(x + (y - x) * t);
            }
            return out;
        }
    }
    // Values that cannot be blended hold the lower output until t reaches 1.
    return t < 1 ? lower : upper;
}

}  // namespace style

}  // namespace orvella::tiles

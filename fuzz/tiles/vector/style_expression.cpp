// Reads arbitrary text as a style value: JSON first (with the reader's own
// nesting limit), then as an expression, as a layer filter and as a legacy
// filter, and evaluates each against a small fixed feature and a zoom-only
// context. Nothing may crash, the parse depth cap must bound the tree, a
// second evaluation must give the same value, and no text built by
// evaluation may pass 65,536 bytes beyond what the input itself carried.
#include "tiles/vector/style_expression.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "check.hpp"

namespace {

using namespace orvella;
using tiles::StyleExpression;
using tiles::StyleValue;

// The deepest chain of nodes below an expression.
std::size_t tree_depth(const StyleExpression& e);

std::size_t tree_depth(const tiles::ExprPtr& e) {
    return e ? tree_depth(*e) : 0;
}

std::size_t tree_depth(const StyleExpression& e) {
    std::size_t below = 0;
    const auto take = [&](std::size_t d) { below = d > below ? d : below; };
    if (const auto* c = std::get_if<tiles::CallNode>(&e.node)) {
        for (const auto& arg : c->args) take(tree_depth(arg));
    } else if (const auto* m = std::get_if<tiles::MatchNode>(&e.node)) {
        take(tree_depth(m->input));
        take(tree_depth(m->fallback));
        for (const auto& b : m->branches) take(tree_depth(b.output));
    } else if (const auto* s = std::get_if<tiles::StepNode>(&e.node)) {
        take(tree_depth(s->input));
        take(tree_depth(s->fallback));
        for (const auto& stop : s->stops) take(tree_depth(stop.output));
    } else if (const auto* i = std::get_if<tiles::InterpolateNode>(&e.node)) {
        take(tree_depth(i->input));
        for (const auto& stop : i->stops) take(tree_depth(stop.output));
    } else if (const auto* l = std::get_if<tiles::LetNode>(&e.node)) {
        take(tree_depth(l->body));
        for (const auto& b : l->bindings) take(tree_depth(b.second));
    } else if (const auto* in = std::get_if<tiles::LegacyInNode>(&e.node)) {
        take(tree_depth(in->subject));
    }
    return below + 1;
}

// Two evaluations of the same thing agree (NaN agrees with NaN).
bool same(const StyleValue& a, const StyleValue& b) {
    if (a.v.index() != b.v.index()) return false;
    if (const auto* x = a.as_number()) {
        const double y = *b.as_number();
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    if (const auto* x = a.as_array()) {
        const auto& y = *b.as_array();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!same((*x)[i], y[i])) return false;
        }
        return true;
    }
    return a == b;
}

void run(const StyleExpression& e, const tiles::EvalContext& context, std::size_t input_size) {
    tiles::StyleScope scope;
    const StyleValue first = e.evaluate(context, scope);
    fuzz::check(scope.empty());
    fuzz::check(same(first, e.evaluate(context)));
    (void)e.is_feature_constant();
    if (const auto* s = first.as_string()) {
        // Upper-casing may triple a text; everything else is capped or copied.
        fuzz::check(s->size() <= 3 * (65536 + input_size));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = base::json::parse(text);
    if (!parsed) return 0;
    const nlohmann::json& value = *parsed;

    tiles::VectorTileFeature feature;
    feature.id = 42;
    feature.geometry_type = tiles::TileGeometryType::Polygon;
    feature.properties = {{"name", std::string("Main St")},
                          {"class", std::string("park")},
                          {"rank", 3.0},
                          {"on", true},
                          {"name", std::string("Other")},
                          {"nan", std::nan("")}};
    const auto with_feature = tiles::EvalContext::of(feature, 12.5f);
    const auto zoom_only = tiles::EvalContext::zoom_only(3.0f);

    const StyleExpression expr = tiles::style::parse_expression(value, 0);
    fuzz::check(tree_depth(expr) <= 40);
    const StyleExpression legacy = tiles::style::convert_legacy_filter(value, 0);
    fuzz::check(tree_depth(legacy) <= 40);
    (void)tiles::style::is_expression_filter(value, 0);
    for (const auto* e : {&expr, &legacy}) {
        run(*e, with_feature, size);
        run(*e, zoom_only, size);
    }
    tiles::TokenTemplateNode templ{StyleExpression::share(expr)};
    StyleExpression wrapped;
    wrapped.node = templ;
    run(wrapped, with_feature, size);
    return 0;
}

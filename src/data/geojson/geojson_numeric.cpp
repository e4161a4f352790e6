/*
 * Turns text fields whose values read as numbers into Integer or Double fields. Each Text field
 * that is not excluded is scanned across the features: every non-blank text gets a number class,
 * and the classes merge into one verdict for the field. The field's type and stored values are
 * rewritten after the scan has settled on a number type, so a single non-numeric text leaves the
 * field as it was.
 */
#include <limits>

#include "data/geojson/geojson.hpp"
#include "base/numparse.hpp"
#include "base/text.hpp"

namespace orvella::data {

namespace {

enum class Candidate { Undetermined, Integer, Double, Text };

// The number class of one trimmed, non-empty text.
Candidate classify(std::string_view t) {
    std::string_view body = t;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // A zero followed by another digit marks a code, not a quantity: "007" and "-01" stay text
    // because a number would drop the zeros, while "0" and "0.5" go on.
    if (body.size() >= 2 && body[0] == '0' && base::text::is_ascii_digit(body[1])) return Candidate::Text;
    if (body.empty()) return Candidate::Text;
    bool all_digits = true;
    for (char c : body) all_digits = all_digits && base::text::is_ascii_digit(c);
    // Digits beyond the 64-bit range fall through to the floating check, so a 25-digit text counts
    // as Double.
    if (all_digits && base::parse_i64(t)) return Candidate::Integer;
    // Decimal floating text only: digits, an optional point and fraction, an
    // optional exponent. Words such as "inf" and "NaN" are not numbers here.
    std::size_t i = 0, digits = 0;
    while (i < body.size() && base::text::is_ascii_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && base::text::is_ascii_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return Candidate::Text;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && base::text::is_ascii_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return Candidate::Text;
    }
    if (i != body.size()) return Candidate::Text;
    auto f = base::parse_f64(t);
    // A value minus itself is zero just for finite numbers; an overflow to infinity gives NaN here
    // and stays text.
    if (!f || !(*f - *f == 0.0)) return Candidate::Text;
    return Candidate::Double;
}

// The wider class wins: "3" and "2.5" give Double. Undetermined must not come in, which is why the
// caller classifies the first text without merging.
Candidate merge(Candidate current, Candidate next) {
    if (current == Candidate::Text || next == Candidate::Text) return Candidate::Text;
    if (current == Candidate::Double || next == Candidate::Double) return Candidate::Double;
    return Candidate::Integer;
}

}  // namespace

void infer_numeric_fields(Dataset& dataset, std::span<const std::string_view> excluded) {
    for (std::size_t fi = 0; fi < dataset.fields.size(); ++fi) {
        Field& field = dataset.fields[fi];
        if (field.ty != FieldType::Text) continue;
        bool skip = false;
        for (auto name : excluded) skip = skip || base::text::eq_ignore_ascii_case(name, field.name);
        if (skip) continue;
        Candidate cand = Candidate::Undetermined;
        for (const Feature& f : dataset.features()) {
            if (fi >= f.attrs.size()) continue;
            const std::string* s = f.attrs[fi].as_text();
            if (!s) continue;
            std::string_view t = base::text::trim(*s);
            // Blank text has no vote, so a field of blanks stays Undetermined and keeps its type.
            if (t.empty()) continue;
            cand = cand == Candidate::Undetermined ? classify(t) : merge(cand, classify(t));
            if (cand == Candidate::Text) break;
        }
        if (cand != Candidate::Integer && cand != Candidate::Double) continue;
        const FieldType ty = cand == Candidate::Integer ? FieldType::Integer : FieldType::Double;
        field.ty = ty;
        for (Feature& f : dataset.features_mut()) {
            if (fi >= f.attrs.size()) continue;
            const std::string* s = f.attrs[fi].as_text();
            if (!s) continue;
            f.attrs[fi] = Value::parse_typed(*s, ty);
        }
    }
}

}  // namespace orvella::data

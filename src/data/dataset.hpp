#pragma once
// The vector data model: a dataset of features with typed attribute columns,
// the attribute value with its text form, and the error every data reader and
// writer returns.
//
// A dataset's feature list is shared between copies through an atomically
// counted handle; every change first makes the list exclusive (copy on write),
// so undo snapshots, layer copies and tool inputs never copy features.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "data/crs/crs.hpp"
#include "geom/geometry.hpp"

namespace orvella::base {
struct IoError;
}

namespace orvella::data {

// The type of an attribute column. Saved as "Integer", "Double", "Text", "Boolean".
enum class FieldType : std::uint8_t { Integer = 0, Double = 1, Text = 2, Boolean = 3 };
const char* field_type_name(FieldType t);
std::optional<FieldType> field_type_from_name(std::string_view name);

// One attribute value: Null, Int (signed 64-bit), Float (64-bit), Text or Bool.
// The variant's index is the value's kind, in that order.
struct Value {
    enum class Kind : std::uint8_t { Null = 0, Int = 1, Float = 2, Text = 3, Bool = 4 };
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, bool>;

    Storage v;

    Value() = default;
    static Value null() { return Value(); }
    static Value integer(std::int64_t i) { return Value(Storage(std::in_place_index<1>, i)); }
    static Value real(double f) { return Value(Storage(std::in_place_index<2>, f)); }
    static Value text(std::string s) {
        return Value(Storage(std::in_place_index<3>, std::move(s)));
    }
    static Value boolean(bool b) { return Value(Storage(std::in_place_index<4>, b)); }

    Kind kind() const { return Kind(v.index()); }
    bool is_null() const { return v.index() == 0; }
    std::optional<std::int64_t> as_int() const;
    std::optional<double> as_float() const;
    const std::string* as_text() const;
    std::optional<bool> as_bool() const;
    // The value as a number: an Int as is, a finite Float, a Text trimmed and
    // read as a finite decimal, a Bool as 1 or 0; nothing otherwise.
    std::optional<double> as_f64() const;

    // The display text: "<Null>", the decimal integer, the float text (whole
    // values below 1e15 without decimals, others rounded to six decimals),
    // the text itself, "True"/"False".
    void fmt(std::string& out) const;
    std::string to_text() const;

    // One JSON value as an attribute value; never fails. Arrays and objects
    // become their compact JSON text.
    static Value from_json(const nlohmann::json& j);
    // A text read as a value of a column type (trimmed; "" and "<Null>" give
    // Null); never fails.
    static Value parse_typed(std::string_view text, FieldType ty);

    // Structural equality (a NaN Float equals nothing, itself included).
    bool operator==(const Value& o) const = default;

  private:
    explicit Value(Storage s) : v(std::move(s)) {}
};

struct Field {
    std::string name;
    FieldType ty = FieldType::Text;
    std::optional<std::string> alias;
    // A plain field: a copy of the name, the type, no alias.
    static Field make(std::string_view name, FieldType ty) {
        return Field{std::string(name), ty, std::nullopt};
    }
    bool operator==(const Field&) const = default;
};

// The first field whose name equals `name` with only A-Z folded to a-z.
std::optional<std::size_t> find_field(std::span<const Field> fields, std::string_view name);

struct Feature {
    std::uint64_t id = 0;
    std::optional<geom::Geometry> geometry;
    std::vector<Value> attrs;  // one per field of the dataset, in field order
    bool operator==(const Feature&) const = default;
};

class Dataset {
  public:
    std::string name;
    geom::GeometryType geometry_type = geom::GeometryType::None;
    std::vector<Field> fields;
    std::optional<std::string> source;
    std::optional<Crs> crs;
    bool crs_incomplete = false;
    // Outside the saved form: the features are a view read from the layer's
    // source, so the project document writes none.
    bool features_from_source = false;

    // No fields, no features, type None.
    Dataset();
    // The given name, kind and fields with a fresh, unshared empty feature list.
    Dataset(std::string name, geom::GeometryType geometry_type, std::vector<Field> fields);

    // Copies share the feature list; moves hand it over.
    Dataset(const Dataset&) = default;
    Dataset& operator=(const Dataset&) = default;
    Dataset(Dataset&&) noexcept = default;
    Dataset& operator=(Dataset&&) noexcept = default;

    const std::vector<Feature>& features() const;
    std::size_t feature_count() const { return features_ ? features_->size() : 0; }
    // The feature list for editing, made exclusive first. The reference is
    // invalidated by any other call that changes the dataset and must not be
    // kept across a copy of the dataset.
    std::vector<Feature>& features_mut();
    // Replaces the whole list with a fresh, unshared one.
    void set_features(std::vector<Feature> features);
    // True when both datasets hold the very same feature list.
    bool shares_features_with(const Dataset& other) const { return features_ == other.features_; }
    // Whether the two feature lists are equal: at once when both handles hold
    // the same list, else feature by feature in order (ids, geometries of the
    // same kind with equal coordinates, attribute values of the same kind and
    // value). Numbers compare as numbers (0.0 equals -0.0; NaN equals
    // nothing, so a list holding one differs from a copy of itself), and a
    // whole number never equals a floating one.
    static bool same_features(const Dataset& a, const Dataset& b);

    // Names the feature list as it stands without keeping it alive: the list
    // (by owner, so a freed list is never taken for a new one at the same
    // address) and the count of changes made to it in place.
    struct FeatureListRef {
        std::weak_ptr<const std::vector<Feature>> list;
        std::uint64_t edits = 0;
    };
    FeatureListRef feature_list_ref() const { return {features_, edits_}; }
    // Whether the dataset still holds that list, unchanged since the reference.
    bool holds(const FeatureListRef& ref) const {
        return !ref.list.owner_before(features_) && !features_.owner_before(ref.list) &&
               ref.edits == edits_;
    }

    // First field whose name equals `name` with only A-Z folded to a-z.
    std::optional<std::size_t> field_index(std::string_view name) const;
    // The index of the field of that name (ASCII case ignored); when there is
    // none, appends {name, ty, no alias} and a Null to every feature. An
    // existing field of another type is returned unchanged.
    std::size_t ensure_field(std::string_view name, FieldType ty);
    // A name for a new field that none of `fields` has (ASCII case ignored):
    // the name itself, else the first free one of name_1 ... name_99, else
    // the name itself when all are taken.
    static std::string unique_field_name(std::span<const Field> fields, std::string_view name);

    // Appends a feature with id = last feature's id + 1 (1 when empty,
    // saturating at the largest id); `attrs` is cut or Null-filled to the
    // field count. Readers number features this way.
    void push_feature(std::optional<geom::Geometry> geometry, std::vector<Value> attrs);
    // The same with id = largest id + 1, for editing and tools whose ids need
    // not be ascending.
    void add_feature(std::optional<geom::Geometry> geometry, std::vector<Value> attrs);

    // Union of the feature geometries' extents; empty when nothing is finite.
    geom::Extent extent() const;

    // A feature counts when its flag is non-zero or it lies beyond the flag
    // list. Minimum and maximum of the field's numeric readings, or none.
    std::optional<std::pair<double, double>> numeric_range(
        std::size_t field, std::span<const std::uint8_t> admit) const;
    // Display texts of the field over the admitted features, in feature order;
    // a feature without a value at `field` gives the empty text.
    std::vector<std::string> value_texts(std::size_t field,
                                         std::span<const std::uint8_t> admit) const;
    // The admitted display texts sorted by bytes, without repeats, at most
    // `limit`; a feature without a value at `field` gives "<Null>", as a Null
    // does.
    std::vector<std::string> distinct_values(std::size_t field, std::span<const std::uint8_t> admit,
                                             std::size_t limit) const;

  private:
    std::vector<Feature>& make_exclusive();
    void append(std::uint64_t id, std::optional<geom::Geometry> geometry, std::vector<Value> attrs);

    std::shared_ptr<std::vector<Feature>> features_;
    // Largest id in the list when known; dropped whenever the list is handed
    // out for editing.
    std::optional<std::uint64_t> max_id_;
    // Raised whenever the list is handed out for changes.
    std::uint64_t edits_ = 0;
};

// The error of every data reader and writer.
class DataError {
  public:
    // Nothing stores these numbers; the order is the one the kinds are told in.
    enum class Kind : std::uint8_t {
        Io = 0,
        Message = 1,
        // A database asked for a password that was missing or that it refused:
        // the caller may ask the user for one and try again.
        PasswordRequired = 2,
        Unsupported = 3,
        UnsupportedFileType = 4,
        NoReadableChunks = 5
    };

    // An operating-system failure; the text is the system's message.
    static DataError io(std::error_code code);
    // An input/output failure described by its own text.
    static DataError io(std::string text);
    // An operating-system failure of that code told in words of its own.
    static DataError io(std::error_code code, std::string text);
    // A reading or writing failure of the shared file helpers.
    static DataError io(const base::IoError& e);
    static DataError message(std::string text) { return DataError(Kind::Message, std::move(text)); }
    // Shown as its text alone.
    static DataError password_required(std::string text) {
        return DataError(Kind::PasswordRequired, std::move(text));
    }
    static DataError unsupported(std::string text) {
        return DataError(Kind::Unsupported, std::move(text));
    }
    static DataError unsupported_file_type(std::string text) {
        return DataError(Kind::UnsupportedFileType, std::move(text));
    }
    // `what` names what was read.
    static DataError no_readable_chunks(std::string what) {
        return DataError(Kind::NoReadableChunks, std::move(what));
    }

    Kind kind() const { return kind_; }
    // The held text (for Io the failure's text, without the "i/o: " lead).
    const std::string& text() const { return text_; }
    // The operating-system code of an Io error made from one.
    std::error_code code() const { return code_; }

    void fmt(std::string& out) const;
    std::string to_text() const;

    bool operator==(const DataError&) const = default;

  private:
    DataError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::error_code code_;
};

// Heap estimates of features, for memory budgets.

// Reserved capacity counted with fixed weights: 16 bytes per coordinate slot,
// 24 per slot of a list of parts, lines, polygons or rings. Saturates.
std::uint64_t geometry_heap_size(const geom::Geometry& g);
// What one feature holds on the heap: its value slots, text beyond the string's
// inline room, and its geometry. Saturates.
std::uint64_t feature_heap_size(const Feature& f);
// 64 bytes per reserved feature slot plus every feature's own estimate. Saturates.
std::uint64_t feature_list_heap_size(const std::vector<Feature>& features);

}  // namespace orvella::data

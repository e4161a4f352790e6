// Adding read data: several datasets and rasters at once (with a reader's
// style table), the tables of a source read through a provider (in place or
// loaded whole), one sheet of a workbook, and the files whose kind is told
// by their content.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "data/crs/crs.hpp"
#include "data/io/facades.hpp"
#include "data/io/file_set.hpp"
#include "data/io/paths.hpp"
#include "data/io/registry.hpp"
#include "data/io/sources.hpp"
#include "data/io/vector_io.hpp"
#include "data/provider.hpp"
#include "engine/adding/adding.hpp"
#include "engine/ground_overlays.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"
#include "map/style/classify.hpp"
#include "map/style/ramp.hpp"
#include "map/style/renderer.hpp"

namespace orvella::engine {

namespace {

using nlohmann::json;

// A style table longer than this is not a reader's styling but data: the
// layer keeps its single symbol.
constexpr std::size_t kMaxStyleClasses = 64;
// Caps how many tables of one GeoPackage a single call adds. The rest are not opened, and their
// names go back to the caller.
constexpr std::size_t kMaxGeoPackageTables = 32;
// Limits only the names listed in the answer. The count beside them still covers every skipped
// table.
constexpr std::size_t kMaxSkippedNames = 100;
// Sources with more features than this stay read in place by default.
constexpr std::uint64_t kMaxLoadedFeatures = 100000;
// The sample serves to choose a point cloud's colours. The layer's own features do not come from
// it.
constexpr std::uint64_t kPointCloudSample = 100000;
// Passed to the search that tells whether a sample holds at least two classification values. The
// builder of the unique classes is not given this limit.
constexpr std::size_t kMaxPointCloudClasses = 64;
constexpr std::size_t kPointCloudGraduatedClasses = 7;

std::string error_text(const data::DataError& e) {
    return e.to_text();
}

// ---- style tables ----

std::optional<float> finite(std::optional<float> v) {
    // Infinity and NaN become no value, so the symbol keeps its base setting. The clamps in
    // class_symbol rely on this, because std::clamp is not defined for NaN.
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// Starts from the layer's own symbol and replaces only what the class gives, so a class without a
// width or colour keeps the layer's look. The geometry decides which settings are read: a stroke
// colour, for example, has no effect on points.
map::Symbol class_symbol(const map::Symbol& base, const StyleClass& c,
                         geom::GeometryType geometry) {
    map::Symbol s = base;
    const auto width = finite(c.width);
    switch (geometry) {
        case geom::GeometryType::Point:
            if (c.point_color) s.fill = *c.point_color;
            // The factor scales the base size before the limits apply. With a base size of 8, a
            // factor of 1.5 gives 12, and a factor of 0.1 gives 0.8, which is raised to 2.
            if (const auto f = finite(c.size_factor))
                s.size = std::clamp(base.size * *f, 2.0f, 40.0f);
            break;
        case geom::GeometryType::Polyline:
            // A line takes its one colour in both the fill and the stroke of the symbol.
            if (c.stroke) s.fill = s.stroke = *c.stroke;
            if (width) s.stroke_width = std::clamp(*width, 0.3f, 20.0f);
            break;
        case geom::GeometryType::Polygon:
            if (c.fill) s.fill = *c.fill;
            if (c.stroke) s.stroke = *c.stroke;
            // These two switches come after the colours, so a class with a fill colour and filled
            // set to false still ends up with a fully transparent fill. Setting the colours later
            // would undo that.
            if (!c.filled) s.fill = map::Color::rgba(0, 0, 0, 0);
            if (!c.outlined) s.stroke = map::Color::rgba(0, 0, 0, 0);
            // A polygon outline may go down to width 0, while a line above is held to at least 0.3
            // so that it doesn't vanish.
            if (width) s.stroke_width = std::clamp(*width, 0.0f, 20.0f);
            break;
        case geom::GeometryType::None:
            break;
    }
    s.marker = base.marker;
    return s;
}

void apply_style_table(map::Layer& layer, const std::vector<StyleClass>& styles) {
    // Copied before the renderer is replaced below, since it serves both as the start of each
    // class and as the symbol for the remaining features.
    const map::Symbol base = layer.renderer.default_symbol();
    map::Renderer::Unique unique;
    unique.field = "style";
    for (const StyleClass& c : styles) {
        unique.classes.push_back(map::Renderer::UniqueClass{
            c.value, class_symbol(base, c, layer.dataset.geometry_type)});
    }
    // Features whose "style" value matches no class are drawn with the layer's former symbol.
    unique.other = base;
    layer.renderer = map::Renderer(std::move(unique));
}

// ---- point clouds ----

// The colours of LAS classification codes; codes without an entry keep the
// style builder's colour.
std::optional<map::Color> point_class_color(std::int64_t code) {
    struct Entry {
        std::int64_t code;
        std::uint32_t rgb;
    };
    // Codes 8 and 12 to 16 have no entry, and neither has any code above 18, so the search ends
    // with none for them.
    static constexpr std::array<Entry, 13> kTable{{{0, 0xA8A8A8},
                                                   {1, 0xA8A8A8},
                                                   {2, 0xA67C52},
                                                   {3, 0xB5DB7E},
                                                   {4, 0x5FB04A},
                                                   {5, 0x1F6E2C},
                                                   {6, 0xE05A3C},
                                                   {7, 0xFF3DF2},
                                                   {9, 0x3C8CDC},
                                                   {10, 0x806040},
                                                   {11, 0x555555},
                                                   {17, 0xE6B83A},
                                                   {18, 0xFF3DF2}}};
    for (const Entry& e : kTable)
        if (e.code == code) return map::Color::from_rgb24(e.rgb);
    return std::nullopt;
}

// A decimal integer: an optional sign, then digits only, without overflow.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
    // The sign is taken off by hand, because std::from_chars accepts no leading plus and reads the
    // digits here as an unsigned number.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // std::from_chars would stop quietly at the first other character, so the whole text is
    // checked first. "2.0", "12a" and a lone "-" are all refused.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive one. "-9223372036854775808" is
        // valid, but its digits don't fit a positive int64, so it is returned as the minimum
        // directly instead of being negated, which would overflow.
        if (v > 9223372036854775808ULL) return std::nullopt;
        return v == 9223372036854775808ULL ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(v);
    }
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// A sample of at most 100000 points of a point cloud; none when the source
// can't answer (the cloud then keeps its default symbol).
std::optional<data::Dataset> point_cloud_sample(const data::FeatureProvider& provider) {
    // The query sets nothing but a limit, so the sample is whatever the source returns first, not
    // a spread over the whole cloud.
    data::FeatureQuery q;
    q.limit = kPointCloudSample;
    auto answer = provider.query(q);
    auto* result = std::get_if<data::FeatureQueryResult>(&answer);
    if (!result) return std::nullopt;
    const data::SourceInfo& info = provider.info();
    // Built with the source's own fields, so that point_cloud_style can look up "classification"
    // and "z" by name.
    data::Dataset sample(info.name, info.geometry_type, info.fields);
    sample.set_features(std::move(result->features));
    return sample;
}

// The style of a point cloud: unique values of its classification in the
// class colours when the sample has at least two of them, else graduated
// colours by height.
std::optional<map::Renderer> point_cloud_style(const data::Dataset& sample,
                                               const map::Symbol& base) {
    if (const auto field = sample.field_index("classification")) {
        const auto values = sample.distinct_values(*field, {}, kMaxPointCloudClasses);
        // A cloud whose points all carry one code would be drawn in a single colour, so it goes on
        // to the colouring by height.
        if (values.size() >= 2) {
            auto built = map::symbology::unique_values_of_field(
                sample, {}, sample.fields[*field].name, map::RampName(map::Preset::Harbour), base);
            // A failure here gives no style at all. The height colours are the fallback for too
            // few values, not for an error.
            if (!built) return std::nullopt;
            if (auto* unique = std::get_if<map::Renderer::Unique>(&built->kind)) {
                for (auto& c : unique->classes) {
                    // Class values are texts. One that isn't a whole number keeps the colour the
                    // ramp gave it, as does a code without a colour of its own.
                    const auto code = decimal_integer(c.value);
                    if (!code) continue;
                    if (const auto color = point_class_color(*code)) c.symbol.fill = *color;
                }
            }
            return std::move(*built);
        }
    }
    // Quantile classes hold about equal numbers of points, so a few very high or low points don't
    // use up most of the colours. Without a usable "z" no style comes back and the layer keeps its
    // symbol.
    auto built = map::symbology::graduated_classes_for_field(
        sample, {}, "z", kPointCloudGraduatedClasses, map::Classification::Quantile,
        map::RampName(map::Preset::Terrain), base);
    if (!built) return std::nullopt;
    return std::move(*built);
}

// Must run after the layer is in the map, because it finds the layer by its id. Without a sample,
// a layer or a style it changes nothing, so callers can call it for every layer and hand over an
// empty sample for those that aren't point clouds.
void restyle_point_cloud(Session& s, std::uint32_t id, const std::optional<data::Dataset>& sample) {
    if (!sample) return;
    map::Map& m = s.map_mut().first;
    map::Layer* layer = m.find_layer(id);
    if (!layer) return;
    if (auto style = point_cloud_style(*sample, layer->renderer.default_symbol()))
        layer->renderer = std::move(*style);
}

// ---- KML style classes ----

// The style classes of a KML layer. KML colours are read as the number their
// eight hexadecimal digits give (alpha, blue, green, red from the high byte
// down), which puts red in the low byte and alpha in the high one: exactly
// the packing of `map::Color`, so the number is taken over unchanged.
std::vector<StyleClass> style_classes(const std::vector<data::kml::StyleEntry>& entries) {
    // A colour the file doesn't give stays absent rather than becoming black, so class_symbol can
    // keep the layer's own.
    auto color = [](const std::optional<std::uint32_t>& v) -> std::optional<map::Color> {
        if (!v) return std::nullopt;
        return map::Color::from_packed(*v);
    };
    std::vector<StyleClass> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        StyleClass c;
        c.value = e.key;
        // Widths and scales are copied as read. class_symbol later drops those that aren't finite
        // and clamps the rest.
        c.width = e.style.width;
        c.size_factor = e.style.scale;
        c.stroke = color(e.style.stroke);
        c.fill = color(e.style.fill);
        c.filled = e.style.filled;
        c.outlined = e.style.outlined;
        c.point_color = color(e.style.icon);
        out.push_back(std::move(c));
    }
    return out;
}

// The feature tables of a GeoPackage file, sorted by name.
base::Result<std::vector<std::string>> list_geopackage_tables(const std::string& path) {
    // The listing answers with either an error or the names. It is turned into a base::Result
    // because that is what the list_tables opener has to return.
    auto listed = data::list_file_layers(path);
    if (auto* e = std::get_if<data::DataError>(&listed)) return base::fail(error_text(*e));
    return std::get<std::vector<std::string>>(std::move(listed));
}

}  // namespace

std::optional<std::string> nonblank_param(const json& params, std::string_view key) {
    const auto v = params::get_str(params, key);
    if (!v) return std::nullopt;
    // The trimmed text is only a view into the parameter's text, so the function returns a string
    // of its own.
    const std::string_view t = base::text::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string ProviderSource::text() const {
    // std::visit needs an overload for each alternative, so a new kind of source fails to compile
    // until it gets its text here.
    struct Visit {
        std::string operator()(const File& f) const { return f.path; }
        std::string operator()(const Bytes& b) const { return b.file_name; }
        std::string operator()(const map::PostgisOrigin& o) const { return o.database; }
        std::string operator()(const map::MysqlOrigin& o) const { return o.database; }
        std::string operator()(const map::SqlServerOrigin& o) const { return o.database; }
    };
    return std::visit(Visit{}, kind);
}

ProviderOpeners ProviderOpeners::standard() {
    ProviderOpeners o;
    o.open_file = [](const std::string& path, const std::optional<std::string>& table) {
        return data::open_chunked_source(path, table);
    };
    o.open_bytes = [](std::string_view name, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                      const std::optional<std::string>& table) {
        return data::open_indexed_source(name, std::move(bytes), table);
    };
    o.list_tables = list_geopackage_tables;
    return o;
}

base::Result<std::optional<data::DelimitedOptions>> delimited_options_from_params(
    const json& params) {
    // An empty option inside a successful result means that nothing was asked for, which callers
    // can tell apart from a parameter that could not be read.
    if (!params.is_object()) return std::optional<data::DelimitedOptions>();
    const auto delimiter = params::get_str(params, "delimiter");
    data::DelimitedOptions o;
    o.x = nonblank_param(params, "x");
    o.y = nonblank_param(params, "y");
    o.wkt = nonblank_param(params, "wkt");
    const auto crs = nonblank_param(params, "crs");
    // A delimiter counts as given whenever it is a text, even a blank one, since a space or tab
    // can be meant. The other four count only when something is left after trimming.
    if (!delimiter && !o.x && !o.y && !o.wkt && !crs)
        return std::optional<data::DelimitedOptions>();
    // The coordinate system is read before the delimiter, so its message wins when both are wrong.
    if (crs) {
        auto parsed = data::Crs::parse(*crs);
        if (!parsed) return base::fail(std::move(parsed.error()));
        o.crs = *parsed;
    }
    // Runs even without a "delimiter" parameter, for example when only "x" and "y" are given, and
    // the parser then gets the empty option.
    auto d = data::parse_delimiter_option(delimiter);
    if (!d) return base::fail(std::move(d.error()));
    o.delimiter = *d;
    return std::optional<data::DelimitedOptions>(std::move(o));
}

// Sends each dataset through add_dataset and each raster through add_raster_grid, and goes on when
// one fails. The call succeeds as soon as one item was added, and the failures then become
// messages. Only when nothing was added do they become the call's error.
CommandResult add_datasets(Session& s, const json& params, std::string_view label,
                           std::vector<StyledDataset> datasets, std::vector<NamedRaster> rasters) {
    // A copy, because "name" is removed from it once a dataset has taken that name.
    json shared = params;
    json layers = json::array();
    json tables = json::array();
    std::uint64_t features = 0;
    std::size_t answered = 0;
    std::vector<std::string> failures;

    for (StyledDataset& item : datasets) {
        // A table's answer carries no count; its rows still count here.
        const std::uint64_t count = item.dataset.feature_count();
        auto answer = add_dataset(s, shared, std::move(item.dataset), std::move(item.notes));
        if (!answer) {
            // Leaving the loop's body here also skips the removal of "name" below, so when the
            // first dataset fails the next one gets the name.
            failures.push_back(std::move(answer.error()));
            continue;
        }
        ++answered;
        features += count;
        if (const auto it = answer->find("layer");
            it != answer->end() && it->is_number_unsigned()) {
            const auto id = it->get<std::uint64_t>();
            // The answer carries the id as a 64-bit JSON number. The check keeps the cast to the
            // 32-bit layer id from cutting it to another layer's id.
            if (id <= 0xFFFFFFFFu) {
                layers.push_back(id);
                // Only the dataset and the notes were moved out above, so the item's styles can
                // still be read. They are applied last because the layer must exist first.
                if (!item.styles.empty() && item.styles.size() <= kMaxStyleClasses) {
                    map::Map& m = s.map_mut().first;
                    if (map::Layer* layer = m.find_layer(static_cast<std::uint32_t>(id)))
                        apply_style_table(*layer, item.styles);
                }
            }
        }
        if (const auto it = answer->find("table"); it != answer->end()) tables.push_back(*it);
        // "name" names the first dataset only.
        if (shared.is_object()) shared.erase("name");
    }

    for (NamedRaster& raster : rasters) {
        // The name is passed as a copy, since the failure message below still needs it.
        auto answer = add_raster_grid(s, raster.name, std::move(raster.grid));
        if (!answer) {
            failures.push_back(raster.name + ": " + answer.error());
            continue;
        }
        ++answered;
        if (const auto it = answer->find("layer"); it != answer->end() && it->is_number_unsigned())
            layers.push_back(*it);
    }

    // With no item at all the label explains the failure. Otherwise the reasons are joined into
    // one text, such as "a; b".
    if (answered == 0) {
        if (failures.empty()) return base::fail(std::string(label) + ": nothing to add");
        std::string joined;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            if (i) joined += "; ";
            joined += failures[i];
        }
        return base::fail(std::move(joined));
    }
    for (const auto& f : failures) s.message(std::string(label) + ": " + f, MessageLevel::Error);

    json out = json::object();
    // Must come before the list is moved into the answer. When only tables were added, "layer" is
    // left out, while "layers" is still there as an empty array.
    if (!layers.empty()) out["layer"] = layers.front();
    out["layers"] = std::move(layers);
    out["tables"] = std::move(tables);
    // Counts the rows of the added tables as well as the features of the layers. Rasters add
    // nothing.
    out["features"] = features;
    return out;
}

CommandResult add_provider_layers(Session& s, const json& params, const ProviderSource& source,
                                  std::shared_ptr<data::FeatureProvider> provider) {
    return add_provider_layers_with(s, params, source, std::move(provider),
                                    ProviderOpeners::standard());
}

// Works in three steps: it settles which tables to add, then opens each one and either links it in
// place or loads it whole, and finally zooms once and builds the answer. A file or bytes can be
// opened here, but a database source has no opener and must arrive with its provider.
CommandResult add_provider_layers_with(Session& s, const json& params, const ProviderSource& source,
                                       std::shared_ptr<data::FeatureProvider> provider,
                                       const ProviderOpeners& openers) {
    // A static object, so that the reference below stays valid. Parameters that aren't an object
    // are then treated as if none were given.
    static const json kNone = json::object();
    const json& p = params.is_object() ? params : kNone;
    const std::string text = source.text();
    const auto* file = std::get_if<ProviderSource::File>(&source.kind);
    const auto* bytes = std::get_if<ProviderSource::Bytes>(&source.kind);

    // The tables to add.
    std::vector<std::optional<std::string>> tables;
    std::vector<std::string> skipped;
    std::size_t listed = 0;
    // A table asked for by name is taken as it is, without listing the file. The limit on tables
    // therefore doesn't stand in the way of any single one.
    if (auto layer = nonblank_param(p, "layer")) {
        tables.emplace_back(std::move(*layer));
    } else if (file && base::text::ends_with_ignore_case(file->path, ".gpkg")) {
        auto names = openers.list_tables(file->path);
        if (!names) return base::fail(text + ": " + names.error());
        if (names->empty()) return base::fail(text + ": no feature tables");
        // Counted before the split. A file with 40 tables gives 32 to add, 8 skipped names and a
        // count of 40.
        listed = names->size();
        for (std::size_t i = 0; i < names->size(); ++i) {
            if (i < kMaxGeoPackageTables)
                tables.emplace_back(std::move((*names)[i]));
            else
                skipped.push_back(std::move((*names)[i]));
        }
    } else {
        // One entry without a name makes the loop run once and leaves the choice of table to the
        // opener.
        tables.emplace_back(std::nullopt);
    }

    // Must be read before the loop, which adds layers. It decides at the end whether the view
    // moves.
    const bool map_was_empty = s.map().layers.empty();
    // Has three states: true reads in place, false loads whole, and an absent value leaves the
    // choice to the rule in the loop.
    const auto stream = params::get_bool(p, "stream");
    const auto first_name = nonblank_param(p, "name");
    std::vector<std::uint32_t> added;
    std::uint64_t total = 0;
    bool streamed = false;

    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::optional<std::string>& table = tables[i];
        std::shared_ptr<data::FeatureProvider> source_provider;
        // The given provider is moved out and serves only the first table. Later tables are opened
        // one by one.
        if (i == 0 && provider) {
            source_provider = std::move(provider);
        } else {
            // A placeholder that both openers below overwrite, since the result type needs a value
            // from the start.
            data::ProviderResult opened = data::DataError::message("the table isn't open");
            if (file) {
                opened = openers.open_file(file->path, table);
            } else if (bytes) {
                opened = openers.open_bytes(bytes->file_name, bytes->bytes, table);
            } else {
                return base::fail(text + ": the table isn't open");
            }
            if (auto* e = std::get_if<data::DataError>(&opened))
                return base::fail(text + ": " + error_text(*e));
            // The opened provider passes from sole to shared ownership, so that a layer read in
            // place can keep it after this loop lets go.
            source_provider = std::move(std::get<std::unique_ptr<data::FeatureProvider>>(opened));
        }

        // A reference into the provider, so it must not be used after the reset at the end of the
        // loop's body.
        const data::SourceInfo& info = source_provider->info();
        const bool point_cloud = info.kind == "LiDAR";
        std::optional<data::Dataset> sample;
        if (point_cloud) sample = point_cloud_sample(*source_provider);
        // Without "stream", a source of 100000 features is loaded and one of 100001 stays in
        // place. An unknown count also stays in place, as its size can't be judged beforehand, and
        // so does a point cloud of any size. "stream" set to false loads even those.
        const bool in_place = stream ? *stream
                                     : (point_cloud || !info.feature_count ||
                                        *info.feature_count > kMaxLoadedFeatures);
        // "name" goes to the first added layer. The later ones take the name their source gives.
        std::string name = first_name && added.empty() ? *first_name : info.name;

        if (in_place) {
            map::SourceLayer layer_source;
            if (file) {
                // Kept as an absolute path, so that the layer doesn't depend on the working folder
                // at a later time.
                layer_source.path = data::absolute_text(file->path);
                layer_source.table = table;
            } else if (bytes) {
                layer_source.file_name = bytes->file_name;
                // The layer shares the bytes with the caller instead of copying them. The file
                // name goes with them because the opener picks the reader by its extension.
                layer_source.embedded = bytes->bytes;
                layer_source.table = table;
            } else if (const auto* o = std::get_if<map::PostgisOrigin>(&source.kind)) {
                layer_source.postgis = *o;
            } else if (const auto* o = std::get_if<map::MysqlOrigin>(&source.kind)) {
                layer_source.mysql = *o;
            } else if (const auto* o = std::get_if<map::SqlServerOrigin>(&source.kind)) {
                layer_source.sqlserver = *o;
            }
            // The layer holds the provider that is already open, so reading it doesn't have to
            // begin by opening the source again.
            layer_source.handle = source_provider;
            if (info.kind == "Shapefile") {
                if (auto crs_text = nonblank_param(p, "crs")) {
                    // Read before the layer is made, so a coordinate system that can't be parsed
                    // ends the call without leaving this table's layer behind.
                    auto crs = data::Crs::parse(*crs_text);
                    if (!crs) return base::fail(std::move(crs.error()));
                    // The override reinterprets the file's coordinates over
                    // what its .prj says, whatever kind of system it is.
                    layer_source.shapefile_crs = *crs;
                }
            }
            // The name is made distinct before the messages below use it, so they name the layer
            // as it appears in the map.
            name = s.unique_layer_name(name);
            for (const auto& note : info.warnings)
                s.message(name + ": " + note, MessageLevel::Info);
            map::Map& m = s.map_mut().first;
            // The id is needed to build the layer and again after the layer has been moved into
            // the map, so it is kept in a variable of its own.
            const std::uint32_t id = m.take_next_layer_id();
            map::Layer layer = map::Layer::from_source(std::move(layer_source), id);
            layer.name = name;
            layer.dataset.name = name;
            m.add_layer(std::move(layer));
            // Follows the adding, because the styling finds the layer in the map by its id.
            restyle_point_cloud(s, id, sample);
            s.selection.active_layer = id;
            added.push_back(id);
            const std::string count =
                info.feature_count ? std::to_string(*info.feature_count) : "many";
            s.message(name + ": " + count +
                          " features, read in place a view at a time (Load All Features loads them "
                          "into memory)",
                      MessageLevel::Info);
            // An unknown count adds 0, so "features" in the answer can be lower than what the
            // layers really hold.
            total += info.feature_count.value_or(0);
            streamed = true;
        } else {
            auto loaded = data::provider::load_dataset(*source_provider);
            if (auto* e = std::get_if<data::DataError>(&loaded))
                return base::fail(text + ": " + error_text(*e));
            auto& whole = std::get<data::provider::LoadedDataset>(loaded);
            data::Dataset dataset = std::move(whole.dataset);
            dataset.name = name;
            dataset.source = text;
            // Taken before the dataset is moved into the session and can no longer be asked.
            const std::uint64_t count = dataset.feature_count();
            const std::uint32_t id = s.add_layer(std::move(dataset));
            restyle_point_cloud(s, id, sample);
            added.push_back(id);
            for (auto& w : whole.warnings) s.message(std::move(w), MessageLevel::Info);
            total += count;
        }
        // Gives up the loop's hold on the provider. A layer read in place keeps it alive through
        // its handle, while a loaded dataset has no further use for it.
        source_provider.reset();
    }

    // Zooms once to the joint extent of the added layers. Empty extents are left out, and when
    // none has an extent the view stays where it is.
    if (map_was_empty && !added.empty()) {
        geom::Extent all;
        for (const std::uint32_t id : added) {
            if (const map::Layer* l = s.map().find_layer(id)) {
                const geom::Extent e = l->data_extent();
                if (!e.is_empty()) all.include(e);
            }
        }
        if (!all.is_empty()) s.zoom_to_extent(all);
    }

    json out = json::object();
    out["layer"] = added.empty() ? json() : json(added.front());
    out["layers"] = added;
    out["features"] = total;
    out["streamed"] = streamed;
    // The answer has "tables", "skippedCount" and "skipped" only when the limit cut the list, so a
    // caller can tell from their presence that something was left out.
    if (!skipped.empty()) {
        s.message(text + ": added the first " + std::to_string(kMaxGeoPackageTables) + " of " +
                      std::to_string(listed) +
                      " tables; add others by name with \"layer\" (info.fileLayers lists them)",
                  MessageLevel::Info);
        out["tables"] = listed;
        // Must be written before the list is shortened. With 140 skipped tables the count says 140
        // and the list holds the first 100 names.
        out["skippedCount"] = skipped.size();
        if (skipped.size() > kMaxSkippedNames) skipped.resize(kMaxSkippedNames);
        out["skipped"] = skipped;
    }
    return out;
}

CommandResult add_workbook(Session& s, const json& params, std::string_view path,
                           std::span<const std::uint8_t> bytes) {
    // The name when the call gives none. add_dataset replaces it with the "name" parameter if that
    // isn't blank.
    const std::string name = data::file_stem(path).value_or("sheet");
    auto options = delimited_options_from_params(params);
    if (!options) return base::fail(std::move(options.error()));
    const auto sheet = nonblank_param(params, "layer");
    // Only a view of the text in sheet, which must therefore stay alive until the workbook has
    // been read.
    std::optional<std::string_view> sheet_view;
    if (sheet) sheet_view = *sheet;
    // A call without delimited options reads the sheet with the defaults, just as if an empty set
    // had been given.
    auto read = data::io::read_workbook_sheet(bytes, name, sheet_view,
                                              options->value_or(data::DelimitedOptions{}));
    if (!read) return base::fail(std::string(path) + ": " + read.error());
    read->dataset.source = std::string(path);
    return add_dataset(s, params, std::move(read->dataset), std::move(read->warnings));
}

// Picks a reader, collects a KML's overlay pictures, opens the datasets, keeps the layer asked
// for, and hands everything to add_datasets. Nothing is added to the project before that last
// step, so each error return above it leaves the map as it was.
CommandResult add_content_file(Session& s, const json& params, std::string_view source,
                               std::span<const std::uint8_t> bytes) {
    const data::io::Registry& formats = data::io::registry();
    // The format the name tells, or for an extension several formats share
    // (.xml) the one whose test claims the opening bytes.
    const data::FormatDescriptor* format = formats.by_name_and_head(source, bytes);
    // Looked up by the name alone, beside the format above that may also depend on the opening
    // bytes. It is used only to recognise KML.
    const data::FormatDescriptor* named = formats.by_name(source);
    const auto crs_text = nonblank_param(params, "crs");
    // Ground overlays are KML's, told by the name.
    const bool kml = named && named->id == "kml";
    // A drawing's reader picks the drawing's layer and space itself.
    const bool drawing = format && format->id == "dxf";
    // A reader that takes a coordinate-system override (a zipped set, a
    // survey) is given it by its own open function; a drawing always gets
    // its options there.
    const bool with_options = format && format->open_bytes && format->caps.crs_override &&
                              (drawing || crs_text.has_value());
    // Turns a missing parameter into an empty option and a wrong one into an error, so the branch
    // below can tell them apart.
    auto parse_crs = [&]() -> base::Result<std::optional<data::Crs>> {
        if (!crs_text) return std::optional<data::Crs>();
        auto crs = data::Crs::parse(*crs_text);
        if (!crs) return base::fail(std::move(crs.error()));
        return std::optional<data::Crs>(*crs);
    };

    // Ground overlays only when no layer is asked for by name.
    std::vector<std::string> overlay_notes;
    std::vector<NamedRaster> rasters;
    if (kml && !params::get_str(params, "layer"))
        rasters = overlay_rasters(source, bytes, overlay_notes);

    std::vector<data::OpenedLayer> opened;
    if (with_options) {
        // In a zipped set the override applies to its shapefile sets.
        auto crs = parse_crs();
        if (!crs) return base::fail(std::move(crs.error()));
        data::format::OpenOptions options;
        // The options hold a pointer into the local result, which has to outlive the call to the
        // reader.
        if (*crs) options.crs = &**crs;
        if (drawing) {
            // Only a drawing gets these two options. For other formats the layer is picked after
            // reading, further down.
            options.layer = nonblank_param(params, "layer");
            options.paper_space = params::get_bool(params, "paperSpace").value_or(false);
        }
        auto read = format->open_bytes(source, bytes, options);
        if (!read) return base::fail(error_text(read.error()));
        opened = std::move(*read);
    } else {
        // Overlays whose pictures were refused are reasons too when the
        // file gives nothing else to draw.
        auto read = data::io::open_by_content(source, bytes, overlay_notes);
        // On failure the opened list stays empty, which is accepted only when a KML gave at least
        // one picture. Otherwise the reader's error ends the call.
        if (read) {
            opened = std::move(*read);
        } else if (!(kml && !rasters.empty())) {
            // A KML or KMZ that gave overlay pictures is added with them alone.
            return base::fail(error_text(read.error()));
        }
    }

    // A DXF's "layer" names a layer of the drawing, which the reader applied.
    if (const auto want = nonblank_param(params, "layer"); want && !drawing) {
        // The wanted text may carry more after the name, so its first word is tried as well:
        // "roads (lines)" also finds the dataset "roads". Without a space, head is the whole text.
        const std::string_view head = std::string_view(*want).substr(0, want->find(' '));
        std::vector<data::OpenedLayer> kept;
        std::string names;
        for (auto& layer : opened) {
            // A reference into the layer, so the name is added to the list before the layer may be
            // moved away. The error below can then name every layer the file has.
            const std::string& n = layer.read.dataset.name;
            if (!names.empty()) names += ", ";
            names += n;
            // Several datasets may share a name, and all that match are kept.
            if (base::text::eq_ignore_ascii_case(n, *want) ||
                base::text::eq_ignore_ascii_case(n, head))
                kept.push_back(std::move(layer));
        }
        if (kept.empty())
            return base::fail(std::string(source) + ": no layer '" + *want + "' (layers: " + names +
                              ")");
        opened = std::move(kept);
    }

    // The notes on overlays are joined into one message under the file's name, instead of one
    // message for each picture.
    if (!overlay_notes.empty()) {
        std::string joined = std::string(source) + ": ";
        for (std::size_t i = 0; i < overlay_notes.size(); ++i) {
            if (i) joined += "; ";
            joined += overlay_notes[i];
        }
        s.message(std::move(joined), MessageLevel::Info);
    }

    std::vector<StyledDataset> datasets;
    datasets.reserve(opened.size());
    for (auto& layer : opened) {
        // The open-by-content step names the source; the LandXML reader
        // called directly leaves it to its caller.
        if (!layer.read.dataset.source) layer.read.dataset.source = std::string(source);
        datasets.push_back(StyledDataset{std::move(layer.read.dataset),
                                         std::move(layer.read.warnings),
                                         style_classes(layer.styles)});
    }
    // The source serves as the label of messages. "name" in the parameters reaches the datasets
    // only, and the pictures keep the names they came with.
    return add_datasets(s, params, source, std::move(datasets), std::move(rasters));
}

}  // namespace orvella::engine

// The raster command family: its table, the availability check and layer
// lookup its commands share, the default raster style and the GeoTIFF export.
// Commands of the family whose handlers are not part of this build keep their
// place in the table without a handler, so the catalogue leaves them out.
#include "engine/cmd/raster.hpp"

#include <nlohmann/json.hpp>

#include "base/atomic_file.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/dataset.hpp"
#include "data/raster/cogwrite.hpp"
#include "data/raster/picture_write.hpp"
#include "data/read/names.hpp"
#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

using nlohmann::json;

// Label of a raster renderer kind, as the default-style refusal names it.
std::string_view renderer_label(const map::RasterRenderer& r) {
    // The kinds are tried in turn and whatever matches none of them is called "Stretch".
    // run_set_default_style asks for a label only after finding that the renderer is not a
    // Stretch, so a new renderer kind without its own line here would make that refusal say "it
    // has Stretch".
    if (r.is<map::RasterRenderer::Rgb>()) return "RGB";
    if (r.is<map::RasterRenderer::Classify>()) return "Classify";
    if (r.is<map::RasterRenderer::UniqueValues>()) return "Unique Values";
    if (r.is<map::RasterRenderer::Colormap>()) return "Colormap";
    if (r.is<map::RasterRenderer::ShadedRelief>()) return "Shaded Relief";
    return "Stretch";
}

// Percent clips within 0..49 (0.5 when not finite), deviations within 0.1..10
// (2 when not finite); a custom stretch is in one raster's units and becomes
// the built-in clip.
map::Stretch normalised(map::Stretch stretch) {
    // run_set_default_style refuses a custom stretch both from a layer and by name before it gets
    // here, so this branch matters for one that arrives another way, such as one already held in
    // the session's default.
    if (stretch.is<map::Stretch::Custom>()) return map::Stretch::PercentClip{0.5, 0.5};
    if (const auto* p = stretch.get<map::Stretch::PercentClip>()) {
        // The finite test has to come before the clamp, because std::clamp hands a NaN straight
        // back and would turn infinity into 49. So 60 becomes 49, -3 becomes 0, and NaN or
        // infinity becomes 0.5. With each end capped at 49, the two clips together cut at most 98
        // percent and some of the range is left to stretch.
        const auto clip = [](double v) {
            return std::isfinite(v) ? std::clamp(v, 0.0, 49.0) : 0.5;
        };
        return map::Stretch::PercentClip{clip(p->low), clip(p->high)};
    }
    if (const auto* d = stretch.get<map::Stretch::StandardDeviation>()) {
        // The same pattern as the percent clip: 0 is raised to 0.1, so the width never falls to
        // nothing, 25 is lowered to 10, and infinity gives 2 rather than the upper limit.
        return map::Stretch::StandardDeviation{std::isfinite(d->n) ? std::clamp(d->n, 0.1, 10.0)
                                                                   : 2.0};
    }
    return stretch;
}

// Settings are layered on a working copy: first the built-in defaults or the session's current
// ones, then the layer's, then each parameter given by name. Later layers win, so "reset" with
// "ramp" gives the built-in style with only the ramp changed. The session is written once, at the
// end, so a refusal anywhere on the way leaves its default untouched.
CommandResult run_set_default_style(Session& s, const json& params) {
    const auto reset = params::get_bool(params, "reset");
    map::RasterDefaults next =
        reset.value_or(false) ? map::RasterDefaults{} : s.default_raster_style;

    if (params::get_bool(params, "fromLayer").value_or(false)) {
        auto target = raster_layer_param(s, params);
        if (!target) return base::fail(std::move(target.error()));
        // The lookup needs no null check, nor does layer->raster below, because raster_layer_param
        // has just succeeded for this id and it refuses a missing layer or one without a raster.
        const map::Layer* layer = s.map().find_layer(target->first);
        const map::RasterStyle& style = layer->raster->style;
        const auto* stretch_renderer = style.renderer.get<map::RasterRenderer::Stretch>();
        // The ramp and invert flag copied below live in the Stretch renderer, so another kind has
        // nothing to take them from.
        if (!stretch_renderer) {
            return base::fail(layer->name +
                              ": only a Stretch symbology can be the default (it has " +
                              std::string(renderer_label(style.renderer)) + ")");
        }
        // Refused here rather than left to normalised(), which would quietly swap the layer's
        // bounds for a 0.5 percent clip and save a style the user did not pick.
        if (style.stretch.is<map::Stretch::Custom>()) {
            return base::fail(layer->name +
                              ": a custom stretch is in this raster's own units; pick another "
                              "stretch type first");
        }
        next.stretch = style.stretch;
        next.ramp = stretch_renderer->ramp;
        next.invert = stretch_renderer->invert;
        next.resampling = style.resampling;
    }
    if (const auto ramp = params::get_str(params, "ramp")) {
        auto found = s.find_ramp(*ramp);
        if (!found) return base::fail(std::move(found.error()));
        next.ramp = std::move(*found);
    }
    if (const auto invert = params::get_bool(params, "invert")) next.invert = *invert;
    if (const auto stretch = params::get_str(params, "stretch")) {
        // Tested before parsing so that the user is told why, instead of getting a general parse
        // failure. Trimming and ignoring case means " Custom " is caught as well.
        if (base::text::eq_ignore_ascii_case(base::text::trim(*stretch), "custom")) {
            return base::fail(
                "a custom stretch is in one raster's own units, so it can't be the default");
        }
        // "low", "high" and "n" are read only together with "stretch"; sent without it, they leave
        // the stretch as it is.
        auto parsed =
            map::Stretch::parse(*stretch, params::get_f64(params, "low"),
                                params::get_f64(params, "high"), params::get_f64(params, "n"));
        if (!parsed) return base::fail("unknown stretch '" + std::string(*stretch) + "'");
        next.stretch = std::move(*parsed);
    }
    if (const auto resampling = params::get_str(params, "resampling")) {
        auto parsed = map::parse_resampling(*resampling);
        if (!parsed) return base::fail("unknown resampling '" + std::string(*resampling) + "'");
        next.resampling = *parsed;
    }
    // Run on the final value, wherever it came from, so limits hold for a layer's stretch and for
    // the earlier default as well as for parsed parameters.
    next.stretch = normalised(std::move(next.stretch));
    s.default_raster_style = std::move(next);
    // Answers from the stored style, since next has been moved from. The caller therefore sees the
    // values after clamping: a percent clip sent with "low" 60 comes back with 49.
    return default_raster_style_json(s.default_raster_style);
}

// The band index of a "band" parameter; none when it is not given.
base::Result<std::optional<std::uint64_t>> band_index_param(const json& params,
                                                            const data::RasterGrid& grid) {
    // Two levels of result keep two cases apart: an error means a band was given but is out of
    // range, while a success holding an empty optional means no band was asked for. Callers pass
    // that optional on to the writers unchanged.
    if (const auto band = params::get_f64(params, "band")) {
        auto index = band_index(*band, "band", grid.band_count());
        if (!index) return base::fail(std::move(index.error()));
        return std::optional<std::uint64_t>(*index);
    }
    return std::optional<std::uint64_t>();
}

// The file a raster export writes, chosen by the path's extension: a name
// without one gets a GeoTIFF; one naming any other kind of file is refused
// rather than given a GeoTIFF's bytes.
enum class RasterFile { GeoTiff, Png };

base::Result<RasterFile> raster_file_kind(std::string_view path, bool cog) {
    const std::optional<std::string> extension = data::name_extension(path);
    // The missing extension is dealt with first, which is also what lets the refusal at the end
    // dereference it.
    if (!extension || extension == "tif" || extension == "tiff") return RasterFile::GeoTiff;
    // A PNG cannot be cloud-optimised, so "map.png" with cog set falls through to the refusal,
    // whose wording then lists only .tif and .tiff.
    if (extension == "png" && !cog) return RasterFile::Png;
    const std::string what = cog ? " for a cloud-optimised GeoTIFF (.tif or .tiff)"
                                 : " for a raster (.tif, .tiff or .png)";
    return base::fail(data::DataError::unsupported_file_type("." + *extension + what).to_text());
}

// Path, layer, band and file type are all checked before anything is written, so a bad parameter
// never touches the target file. The message and the answer follow only after a successful write.
CommandResult run_export_raster(Session& s, const json& params) {
    const auto path_param = params::get_str(params, "path");
    if (!path_param) return base::fail("path is required");
    const std::string path(*path_param);
    auto target = raster_layer_param(s, params);
    if (!target) return base::fail(std::move(target.error()));
    // This reference borrows from the shared pointer in target, which must stay in scope until the
    // answer has been built.
    const data::RasterGrid& grid = *target->second;
    const bool cog = params::get_bool(params, "cog").value_or(false);

    auto band = band_index_param(params, grid);
    if (!band) return base::fail(std::move(band.error()));
    const auto kind = raster_file_kind(path, cog);
    if (!kind) return base::fail(std::move(kind.error()));
    // A computed raster keeps the very GeoTIFF a plain export of it writes.
    std::shared_ptr<const std::vector<std::uint8_t>> kept;
    if (!cog && *kind == RasterFile::GeoTiff) {
        kept = s.map().find_layer(target->first)->raster->kept_plain_geotiff();
    }
    json cog_answer;
    if (cog) {
        // This writer is given the path and produces the file itself, unlike the other branch,
        // which builds all the bytes in memory first. What it returns only feeds the answer.
        auto written = data::write_geotiff_export(grid, *band, path);
        if (!written) return base::fail(path + ": " + written.error());
        // The levels include the full-size image, so 4 levels are reported as 3 overviews. The
        // empty test is needed because the size is unsigned and 0 - 1 would wrap to a huge number.
        cog_answer = json{{"bigTiff", written->big_tiff},
                          {"bytes", written->bytes},
                          {"overviews", written->levels.empty() ? 0 : written->levels.size() - 1}};
    } else {
        // Starts as an empty success, which stays unused when kept bytes exist; otherwise it is
        // replaced by the encoder's result.
        base::Result<std::vector<std::uint8_t>> encoded = std::vector<std::uint8_t>();
        if (!kept) {
            encoded = *kind == RasterFile::Png ? data::picture::export_png(grid, *band)
                                               : data::export_geotiff(grid, *band);
            if (!encoded) return base::fail(std::move(encoded.error()));
        }
        const std::vector<std::uint8_t>& bytes = kept ? *kept : *encoded;
        // The length is passed explicitly because image data contains zero bytes, which would
        // otherwise end the text early.
        auto written = base::write_atomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!written) return base::fail(path + ": " + written.error().message);
    }

    std::string note = "Exported " + path;
    // full_size is set when the grid is a reduced copy of a larger raster, so the user is told
    // that the file holds fewer cells than the source.
    if (grid.full_size) note += " (the " + overview_note(grid) + ")";
    s.message(std::move(note), MessageLevel::Info);

    json answer = json::object();
    answer["path"] = path;
    // "width" and "height" are the exported size and "overview" is the full raster's size: a 1000
    // by 500 copy of an 8000 by 4000 raster gives 1000, 500 and [8000, 4000]. All three are left
    // out for a raster held at full size.
    if (grid.full_size) {
        answer["width"] = grid.width;
        answer["height"] = grid.height;
        answer["overview"] = json::array({grid.full_size->first, grid.full_size->second});
    }
    if (cog) answer["cog"] = std::move(cog_answer);
    return answer;
}

}  // namespace

// On success the layer exists, is a raster layer and has a grid that is not null, and callers
// dereference on the strength of that. The grid is returned as a shared pointer, so it stays alive
// while the caller holds the pair; the id is returned for callers that need the layer itself.
base::Result<std::pair<std::uint32_t, std::shared_ptr<const data::RasterGrid>>> raster_layer_param(
    const Session& s, const json& params) {
    auto id = s.layer_param(params);
    if (!id) return base::fail(std::move(id.error()));
    const map::Layer* layer = s.map().find_layer(*id);
    if (!layer) return base::fail("no such layer");
    if (!layer->raster) return base::fail(layer->name + " isn't a raster layer");
    if (!layer->raster->raster)
        return base::fail(layer->name + ": the raster's data couldn't be read");
    return std::make_pair(*id, layer->raster->raster);
}

// Turns a band number counted from 1 into an index counted from 0.
base::Result<std::uint64_t> band_index(double value, std::string_view key, std::size_t count) {
    // Written as negated comparisons so that NaN, which fails both, is refused too. With 3 bands,
    // 0.9 and 3.2 are refused; with none, every value is.
    if (!(value >= 1.0) || !(value <= static_cast<double>(count))) {
        return base::fail(std::string(key) + " " + base::plain_number(value) +
                          ": the raster has bands 1\u2013" + std::to_string(count));
    }
    // The range check above makes this conversion well defined and keeps the subtraction from
    // going below zero. With 3 bands, 1 gives 0, 2.7 gives 1 and 3 gives 2.
    return static_cast<std::uint64_t>(std::trunc(value)) - 1;
}

std::string overview_note(const data::RasterGrid& grid) {
    // Without a full size the grid's own size stands in, so both halves of the text show the same
    // numbers.
    const auto full = grid.full_size.value_or(std::pair{grid.width, grid.height});
    return std::to_string(grid.width) + " \u00d7 " + std::to_string(grid.height) +
           " overview of the " + std::to_string(full.first) + " \u00d7 " +
           std::to_string(full.second) + " raster";
}

// Returns the bytes instead of writing a file, so it takes no path, posts no message and makes
// GeoTIFFs only. Layer and band go through the same checks as in run_export_raster, so both refuse
// the same input with the same words.
base::Result<std::vector<std::uint8_t>> raster_layer_geotiff(const Session& s, const json& params) {
    auto target = raster_layer_param(s, params);
    if (!target) return base::fail(std::move(target.error()));
    const data::RasterGrid& grid = *target->second;
    auto band = band_index_param(params, grid);
    if (!band) return base::fail(std::move(band.error()));
    if (params::get_bool(params, "cog").value_or(false)) return data::write_cog_bytes(grid, *band);
    return data::export_geotiff(grid, *band);
}

// The keys match the parameter names that run_set_default_style reads.
json default_raster_style_json(const map::RasterDefaults& d) {
    json out = json::object();
    out["ramp"] = std::string(d.ramp.name());
    out["invert"] = d.invert;
    out["stretch"] = std::string(d.stretch.key());
    out["resampling"] = std::string(map::resampling_name(d.resampling));
    // "low" and "high" appear only for a percent clip and "n" only for standard deviations, so a
    // reader must expect them to be missing.
    if (const auto* p = d.stretch.get<map::Stretch::PercentClip>()) {
        out["low"] = p->low;
        out["high"] = p->high;
    }
    if (const auto* sd = d.stretch.get<map::Stretch::StandardDeviation>()) out["n"] = sd->n;
    return out;
}

// The long text in each entry describes the parameters for people; the handlers here do not read
// it, so a key added to or renamed in a handler has to be changed there by hand.
// raster.setDefaultStyle uses checks::always because it can work without a layer; when "fromLayer"
// is set, raster_layer_param does the refusing instead.
std::vector<CommandSpec> raster_commands() {
    const auto raster = checks::raster_layer;
    return {
        {"layer.addDataBytes", "Add Data (from file contents)", "Home \u203a Add", "",
         R"~({"fileName": "name.tif|.tiff|.asc|.geojson|.csv|.zip|.kml|.kmz|.gpx|.parquet|.fgb|.gpkg|.mbtiles|.jp2|.j2k (JPEG 2000: desktop, through GDAL)", "data": base64, "layer"?: "one layer of a zip, KML or GPX by name", "name"?: text, "x"?, "y"?, "wkt"?, "crs"?, "delimiter"?, "paperSpace"?, "stream"?, "as"? (as layer.addData)})~",
         checks::always, nullptr, true},
        {"raster.symbology", "Symbology", "Style \u203a Rendering", "",
         R"~({"layer"?, "type": "stretch"|"rgb"|"classify"|"unique"|"colormap"|"shadedRelief", "band"?: 1.., "ramp"?, "invert"?: bool, "classes"?: 1..32, "method"?, "azimuth"?, "altitude"?, "zFactor"?, "grey"?: bool (shadedRelief without its colour ramp)})~",
         raster, nullptr, true, FileUse::No},
        {"raster.stretch", "Stretch Type", "Style \u203a Rendering", "",
         R"~({"layer"?, "type": "none"|"minMax"|"custom"|"percentClip"|"standardDeviation"|"histogramEqualize", "low"?: %, "high"?: %, "n"?: deviations, "min"?, "max"?: custom bounds in the data's units, a number for every band or [red, green, blue] on an RGB layer, null for a band's own (a missing one is the range now drawn; the layer's own on one band), "like"?: raster layer (instead of type: that layer's stretch as fixed bounds, so tiles match at their joins)})~",
         raster, nullptr, true, FileUse::No},
        {"raster.dra", "DRA", "Style \u203a Rendering", "", R"~({"layer"?, "on"?: bool})~", raster,
         nullptr, true, FileUse::No},
        {"raster.mask", "Mask Values", "Style \u203a Rendering", "",
         R"~({"layer"?, "values"?: [numbers] or "0, 254, 255" (drawn as no data; [] for none), "min"?, "max"?: hide values outside this range (null for no bound), "inside"?: bool (hide those inside it instead), "clear"?: bool})~",
         raster, nullptr, true, FileUse::No},
        {"raster.resampling", "Resampling Type", "Style \u203a Rendering", "",
         R"~({"layer"?, "type": "nearest"|"bilinear"})~", raster, nullptr, true, FileUse::No},
        {"raster.bands", "Band Combination", "Style \u203a Rendering", "",
         R"~({"layer"?, "red"?: 1.., "green"?: 1.., "blue"?: 1.., "preset"?: "natural"|"colorInfrared"})~",
         raster, nullptr, true, FileUse::No},
        {"raster.enhance", "Enhancement", "Style \u203a Enhancement", "",
         R"~({"layer"?, "brightness"?: -100..100, "contrast"?: -100..100, "gamma"?: 0.1..10})~",
         raster, nullptr, true, FileUse::No},
        {"raster.setDefaultStyle", "Save as Default Raster Style", "Style \u203a Rendering", "",
         R"~({"fromLayer"?: bool (the active or named layer's colour ramp stretch; the settings apply to every raster added later that would be a grey stretch, opened files and analysis results alike), "layer"?, "ramp"?, "invert"?: bool, "stretch"?: "none"|"minMax"|"percentClip"|"standardDeviation"|"histogramEqualize", "low"?, "high"?: %, "n"?: deviations, "resampling"?: "nearest"|"bilinear", "reset"?: bool (back to the inverted grey stretch)})~",
         checks::always, run_set_default_style, false, FileUse::No},
        {"raster.info", "Raster Information", "Data \u203a Information", "", R"~({"layer"?})~",
         raster, nullptr, false, FileUse::No},
        {"share.exportRaster", "Export Raster", "Data \u203a Information", "",
         R"~({"layer"?, "path": "*.tif|*.png", "band"?: 1.. (one band of a raster that isn't a colour one; default every band), "cog"?: bool (a cloud-optimised GeoTIFF: 512 px tiles, Deflate, overviews; default false, an untiled GeoTIFF)})~",
         raster, run_export_raster, false},
    };
}

}  // namespace orvella::engine::cmd

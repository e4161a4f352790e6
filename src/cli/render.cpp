// The one-shot subcommands that open one input: `render` draws its map into a
// picture and `info` prints the engine's summary of the project. Both work
// only through engine commands, as a script of `run` would.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "engine/render_view.hpp"
#include "engine/session.hpp"

namespace orvella::cli {

namespace {

// Runs a command whose result the subcommand does not show.
base::Result<void> run_quietly(engine::Session& session, std::string_view id,
                               nlohmann::json params) {
    auto r = run_command(session, id, std::move(params));
    if (!r) return base::fail(std::move(r.error()));
    return {};
}

// A GeoTIFF address names one whole file read in place, which the tile
// layer's kind guess (made for tile templates and archives) takes for a
// template of raster tiles. A template with placeholders whose tiles happen
// to be ".tif" files stays a template.
bool is_geotiff_address(std::string_view address) {
    if (address.find('{') != std::string_view::npos) return false;
    const std::string_view path = address.substr(0, address.find_first_of("?#"));
    return base::text::ends_with_ignore_case(path, ".tif") ||
           base::text::ends_with_ignore_case(path, ".tiff");
}

}  // namespace

base::Result<void> render_subcommand(const Args& args, engine::Session& session) {
    if (args.size() < 3) return base::fail("render needs <input> <out.png>");
    const std::string& input = args[1];
    const std::string& output = args[2];

    if (auto r = open_path(session, input); !r) return r;
    if (auto name = option_value(args, "--basemap")) {
        if (auto r = run_quietly(session, "map.basemap", {{"name", *name}}); !r) return r;
    }
    if (auto url = option_value(args, "--tiles")) {
        nlohmann::json tiles = {{"url", *url}};
        if (is_geotiff_address(base::text::trim(*url))) tiles["kind"] = "cog";
        if (auto r = run_quietly(session, "map.addTiles", std::move(tiles)); !r) return r;
    }

    // The size is the session's export size, which the export uses when it is
    // given none, so the camera's resolution is meant for this very picture.
    const double width = std::clamp(number_option(args, "--width").value_or(1600.0),
                                    engine::kMinExportSide, engine::kMaxExportSide);
    const double height = std::clamp(number_option(args, "--height").value_or(900.0),
                                     engine::kMinExportSide, engine::kMaxExportSide);
    session.export_size = {width, height};

    // A project keeps the view saved in it; data is shown whole.
    if (!is_project_path(input)) {
        if (auto r = run_quietly(session, "map.zoomFull", nullptr); !r) return r;
    }

    const double dpi = number_option(args, "--dpi").value_or(96.0);
    nlohmann::json params = nlohmann::json::object();
    params["path"] = output;
    params["dpi"] = dpi;
    auto result = run_command(session, "share.exportMap", std::move(params));
    if (!result) return base::fail(std::move(result.error()));
    print_result(*result);
    return {};
}

base::Result<void> info_subcommand(const Args& args, engine::Session& session) {
    if (args.size() < 2) return base::fail("info needs a file");
    if (auto r = open_path(session, args[1]); !r) return r;
    auto result = run_command(session, "info.project", nullptr);
    if (!result) return base::fail(std::move(result.error()));
    print_result(*result);
    return {};
}

}  // namespace orvella::cli

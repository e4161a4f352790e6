// The one-shot subcommands that open one input: `render` draws its map into a
// picture and `info` prints the engine's summary of the project. Both work
// through engine commands, as a script of `run` would; `render` asks the
// engine besides whether the tile archive it was given can be read.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.hpp"
#include "cli/cli.hpp"
#include "data/read/path_tests.hpp"
#include "engine/render_view.hpp"
#include "engine/session.hpp"
#include "engine/tile_layers.hpp"
#include "map/tile_check.hpp"

namespace orvella::cli {

namespace {

// How long a local archive's header may take to read.
constexpr auto kArchiveWait = std::chrono::seconds(30);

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

// A tile archive on this computer named by a relative path is found from the
// working folder, as every other path the program is given.
std::string archive_address(std::string_view address) {
    const map::TileKind kind = map::tile_kind_from_address(address);
    const bool archive = kind == map::TileKind::Pmtiles || kind == map::TileKind::Mbtiles;
    if (!archive || !map::is_local_archive_address(address) || address.starts_with("file://") ||
        address.starts_with("upload:")) {
        return std::string(address);
    }
    if (!std::filesystem::path(address).is_relative()) return std::string(address);
    return data::absolute_text(address);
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
        const std::string address = archive_address(base::text::trim(*url));
        nlohmann::json tiles = {{"url", address}};
        if (is_geotiff_address(address)) tiles["kind"] = "cog";
        auto added = run_command(session, "map.addTiles", std::move(tiles));
        if (!added) return base::fail(std::move(added.error()));
        // The picture is asked for with the archive: one that cannot be read
        // fails the render instead of leaving the map without it.
        const auto index = added->value("index", std::size_t{0});
        if (index < session.map().tiles.size()) {
            if (auto problem =
                    tiles::local_archive_problem(session.map().tiles[index], kArchiveWait))
                return base::fail(std::move(*problem));
        }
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

// Raster fixtures written by GDAL's own programs (gdal-bin), so that the
// readers are checked against files another implementation made, and
// `gdalinfo -json` read back as the reference.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory_cap.hpp"

namespace orvella::tests {

// The absolute path of a GDAL program, or none when gdal-bin is missing.
inline std::optional<std::string> gdal_program(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
        std::string p = std::string(dir) + name;
        if (std::filesystem::exists(p)) return p;
    }
    return std::nullopt;
}

// Writes `samples` (row-major, one plane per band after another) as an ENVI
// raw file with its header, in the given ENVI data type (1 byte, 2 Int16,
// 4 Float32, 12 UInt16, 3 Int32, 5 Float64); gives the .bin path to hand to
// gdal_translate, which places it with -a_ullr and -a_srs.
template <class T>
inline std::string write_envi(const std::filesystem::path& dir, const std::string& stem, std::uint32_t width,
                              std::uint32_t height, std::uint32_t bands, const std::vector<T>& samples,
                              int envi_type) {
    const std::filesystem::path bin = dir / (stem + ".bin");
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(T)));
    }
    std::ofstream hdr(dir / (stem + ".hdr"));
    hdr << "ENVI\nsamples = " << width << "\nlines = " << height << "\nbands = " << bands
        << "\nheader offset = 0\nfile type = ENVI Standard\ndata type = " << envi_type
        << "\ninterleave = bsq\nbyte order = 0\n";
    return bin.string();
}

// Runs gdal_translate with `args` (options, source, target). Empty text on
// success, else what went wrong.
inline std::string gdal_translate(const std::vector<std::string>& args) {
    auto prog = gdal_program("gdal_translate");
    if (!prog) return "gdal_translate is not installed";
    std::vector<std::string> all = {"-q"};
    all.insert(all.end(), args.begin(), args.end());
    auto run = run_program(*prog, all);
    return run.exited ? std::string() : run.output.empty() ? std::string("gdal_translate failed") : run.output;
}

// `gdalinfo -json [extra...] path`, parsed; none when it fails.
inline std::optional<nlohmann::json> gdalinfo_json(const std::string& path, const std::vector<std::string>& extra = {}) {
    auto prog = gdal_program("gdalinfo");
    if (!prog) return std::nullopt;
    std::vector<std::string> args = {"-json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    auto run = run_program(*prog, args);
    if (!run.exited) return std::nullopt;
    auto j = nlohmann::json::parse(run.output, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace orvella::tests

// Small MBTiles archives written by the sqlite3 program for the source tests.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace orvella::tests::mbtiles_fixture {

struct FixtureTile {
    int z = 0;
    int x = 0;
    int tms_row = 0;  // rows counted from the south, as the archive stores them
    std::string hex;  // the tile's bytes in hexadecimal
};

// Writes `name` in the folder with the metadata rows and tiles given; gives
// its path, or "" when sqlite3 failed.
inline std::string make_archive(const TempDir& dir, const std::string& name,
                                const std::vector<std::pair<std::string, std::string>>& metadata,
                                const std::vector<FixtureTile>& tiles) {
    std::string sql =
        "CREATE TABLE metadata (name TEXT, value TEXT);\n"
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data "
        "BLOB);\n";
    const auto quoted = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out + "'";
    };
    for (const auto& [k, v] : metadata)
        sql += "INSERT INTO metadata VALUES (" + quoted(k) + ", " + quoted(v) + ");\n";
    for (const auto& t : tiles) {
        sql += "INSERT INTO tiles VALUES (" + std::to_string(t.z) + ", " + std::to_string(t.x) +
               ", " + std::to_string(t.tms_row) + ", X'" + t.hex + "');\n";
    }
    const std::string script = dir.at(name + ".sql");
    std::ofstream(script) << sql;
    const std::string path = dir.at(name);
    const std::string command = "sqlite3 '" + path + "' < '" + script + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    return path;
}

// The bytes of a PNG signature and a little more: enough for the format test.
inline const std::string kPngHex = "89504E470D0A1A0A0000000D49484452";

}  // namespace orvella::tests::mbtiles_fixture

#pragma once
// Notebooks: named lists of prose cells and command cells, each command cell
// keeping the text of its last run and whether that run failed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine {

enum class CellKind : std::uint8_t { Markdown, Code };

struct Cell {
    CellKind kind = CellKind::Markdown;
    std::string source;                 // prose, or the commands to run
    std::optional<std::string> output;  // what the last run produced
    bool error = false;                 // the last run failed
    bool operator==(const Cell&) const = default;
};

struct Notebook {
    std::string name;
    std::vector<Cell> cells;  // top to bottom
    bool operator==(const Notebook&) const = default;
};

}  // namespace orvella::engine

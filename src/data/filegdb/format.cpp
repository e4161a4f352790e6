#include "data/filegdb/format.hpp"

#include "data/filegdb/filegdb.hpp"

namespace orvella::data::filegdb {

namespace {

format::Result<std::vector<std::string>> layers_of(const std::string& path) {
    return list_layers(path);
}

}  // namespace

// A folder named *.gdb holding the catalogue table is read natively; any
// other *.gdb is GDAL's (its OpenFileGDB driver reads what this one does not).
const FormatDescriptor kFormat{
    .id = "filegdb",
    .form = is_geodatabase_folder,
    .opens = format::Opens::Folder,
    .caps = {.several_layers = true},
    .list_layers = layers_of,
};

}  // namespace orvella::data::filegdb

#include "data/filegdb/format.hpp"

#include "data/filegdb/filegdb.hpp"

namespace orvella::data::filegdb {

// A folder named *.gdb holding the catalogue table is read natively; any
// other *.gdb is GDAL's (its OpenFileGDB driver reads what this one does not).
const FormatDescriptor kFormat{
    .id = "filegdb",
    .form = is_geodatabase_folder,
    .opens = format::Opens::Folder,
    .caps = {.several_layers = true},
};

}  // namespace orvella::data::filegdb

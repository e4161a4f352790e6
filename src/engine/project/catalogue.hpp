#pragma once
// What the project keeps track of besides its maps and layers: imagery
// workspaces, registered data stores, the files its share commands wrote, and
// the content of a locator file (which lives in its own file, not in the
// project).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine {

// A named set of images from which mosaics are built.
struct Workspace {
    std::string name;
    std::string kind;  // "ortho" or "reality" for workspaces the imagery commands make
    std::vector<std::string> images;
    std::optional<double> cell_size;  // degrees; none: chosen from the images
    std::string method = "first";     // how overlapping images combine

    bool operator==(const Workspace&) const = default;
};

// A folder registered under a name, which shares and uploads write into.
struct DataStore {
    std::string name;
    std::string path;
    // Not saved: set only for a store registered in this run of the program
    // (shares write only into such stores); false for every store read.
    bool registered = false;

    bool operator==(const DataStore&) const = default;
};

// One file a share command wrote.
struct SharedItem {
    std::uint32_t id = 0;  // unique in the project
    std::string kind;      // the share kind ("webMap", "locator", ...)
    std::string name;
    std::string source;    // what the item was made from, as text
    std::string path;      // the file written
    double created = 0.0;  // seconds since 1970-01-01 00:00 UTC, with a fraction
    double updated = 0.0;
    std::uint64_t bytes = 0;
    // Not saved: set when a share created or rewrote the item in this run of
    // the program (only such items are updated in place); false when read.
    bool writable = false;

    bool operator==(const SharedItem&) const = default;
};

// One searchable place of a locator: a field value of one feature and where
// that feature lies.
struct LocatorEntry {
    std::string text;
    double lon = 0.0;  // degrees
    double lat = 0.0;

    bool operator==(const LocatorEntry&) const = default;
};

// The content of a locator file.
struct Locator {
    std::string name;
    std::vector<std::string> fields;  // the fields whose values were indexed
    std::vector<LocatorEntry> entries;

    bool operator==(const Locator&) const = default;
};

}  // namespace orvella::engine

/*
 * Words the messages for files and geometries that could not be taken as they were, choosing
 * singular or plural by the count.
 */
#include "data/read/reasons.hpp"

#include "base/text.hpp"
#include "data/read/names.hpp"

namespace orvella::data::io {

DataError unknown_file_type(std::string_view path) {
    const auto ext = name_extension(path);
    if (ext) return DataError::unsupported_file_type(*ext);
    // name_extension also gives none for an extension that is not UTF-8, so the name is decoded
    // before it goes into the message.
    std::string file = base::text::decode_lossy(file_name_of(path));
    // A path ending in "/" has no file name; the whole path is shown instead.
    if (file.empty()) file = base::text::decode_lossy(path);
    return DataError::unsupported_file_type("no extension in " + file + " to tell its format");
}

std::string with_reasons(std::string lead, std::span<const std::string> reasons) {
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        // The parenthesis opens with the first reason, so a message without reasons gets neither
        // bracket.
        lead += i == 0 ? " (" : "; ";
        lead += reasons[i];
    }
    if (!reasons.empty()) lead += ')';
    return lead;
}

std::string linearised_note(std::uint64_t geometries) {
    return std::to_string(geometries) + (geometries == 1 ? " curved geometry was linearised"
                                                         : " curved geometries were linearised");
}

std::string mixed_collection_note(std::uint64_t parts) {
    return std::to_string(parts) + (parts == 1
                                        ? " part of a mixed geometry collection was left out"
                                        : " parts of mixed geometry collections were left out");
}

}  // namespace orvella::data::io

// Workbooks built in code for tests: the smallest packages the readers take,
// with the sheet's bytes given.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/zip/zip.hpp"
#include "testing.hpp"

namespace orvella::tests {

// The bytes of `head`, `count` copies of `piece`, then `tail`. Copies are
// doubled rather than appended one by one: some of these parts are hundreds
// of megabytes.
inline std::vector<std::uint8_t> workbook_part(std::string_view head, std::string_view piece,
                                               std::size_t count, std::string_view tail) {
    std::vector<std::uint8_t> out = bytes_of(head);
    out.reserve(head.size() + piece.size() * count + tail.size());
    const std::size_t start = out.size();
    if (count > 0) out.insert(out.end(), piece.begin(), piece.end());
    for (std::size_t have = 1; have < count;) {
        const std::size_t more = std::min(have, count - have) * piece.size();
        const std::size_t at = out.size();
        out.resize(at + more);
        std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(start), more,
                    out.begin() + static_cast<std::ptrdiff_t>(at));
        have += more / piece.size();
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// An xlsx package of one sheet "S" with the given sheet part and shared
// strings, and a styles part when one is given.
inline std::vector<std::uint8_t> workbook_xlsx(std::vector<std::uint8_t> sheet_xml,
                                               const std::string& shared_xml,
                                               std::vector<std::uint8_t> styles_xml = {}) {
    std::vector<data::zip::ZipMember> parts(styles_xml.empty() ? 4 : 5);
    parts[0] = {
        "xl/workbook.xml",
        bytes_of("<workbook "
                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                 "<sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>")};
    parts[1] = {
        "xl/_rels/workbook.xml.rels",
        bytes_of("<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/s.xml\"/>"
                 "<Relationship Id=\"rId2\" Target=\"sharedStrings.xml\"/></Relationships>")};
    parts[2] = {"xl/sharedStrings.xml", bytes_of(shared_xml)};
    parts[3].name = "xl/worksheets/s.xml";
    parts[3].bytes = std::move(sheet_xml);
    if (!styles_xml.empty()) parts[4] = {"xl/styles.xml", std::move(styles_xml)};
    auto archive = data::zip::write_archive(parts);
    EXPECT_TRUE(archive);
    return archive ? *archive : std::vector<std::uint8_t>{};
}

// An ods package whose content holds the given tables.
inline std::vector<std::uint8_t> ods_with_content(const std::string& tables) {
    auto archive = data::zip::write_archive(
        {{"content.xml",
          bytes_of("<office:document-content "
                   "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                   "<office:body><office:spreadsheet>" +
                   tables + "</office:spreadsheet></office:body></office:document-content>")}});
    EXPECT_TRUE(archive);
    return archive ? *archive : std::vector<std::uint8_t>{};
}

}  // namespace orvella::tests

// Reading hostile workbooks: never crash, and whatever reads is a rectangular
// table. The first byte picks what the rest of the input is: the sheet part of
// an xlsx package, the sheet part of an xlsb package, the content part of an
// ods package (each wrapped in an otherwise sound package, so the input reaches
// the sheet reader past the container's checksums), or a whole zip file.
#include "data/spreadsheet/spreadsheet.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/spreadsheet/spreadsheet_internal.hpp"
#include "data/zip/zip.hpp"

namespace od = orvella::data;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

const char* const kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"t/worksheet\" Target=\"worksheets/sheet1.%s\"/>"
    "<Relationship Id=\"rId2\" Type=\"t/sharedStrings\" "
    "Target=\"sharedStrings.%s\"/></Relationships>";

std::string rels(const char* ext) {
    std::string out;
    for (const char* p = kRels; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out += ext;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::vector<std::uint8_t> wide(std::string_view s) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(s.size()), 0, 0, 0};
    for (char c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::vector<std::uint8_t> body(data + 1, data + size);
    std::vector<od::zip::ZipMember> parts;
    switch (data[0] % 4) {
        case 0:
            parts = {{"xl/workbook.xml", bytes("<workbook><sheets><sheet name=\"S\" r:id=\"rId1\" "
                                               "xmlns:r=\"http://schemas.openxmlformats.org/"
                                               "officeDocument/2006/relationships\"/>"
                                               "<sheet name=\"T\"/></sheets></workbook>")},
                     {"xl/_rels/workbook.xml.rels", bytes(rels("xml"))},
                     {"xl/sharedStrings.xml",
                      bytes("<sst><si><t>a</t></si><si><r><t>b</t></r></si></sst>")},
                     {"xl/worksheets/sheet1.xml", body}};
            break;
        case 1: {
            std::vector<std::uint8_t> wb;
            std::vector<std::uint8_t> sheet = {0, 0, 0, 0, 1, 0, 0, 0};
            auto rid = wide("rId1");
            auto name = wide("S");
            sheet.insert(sheet.end(), rid.begin(), rid.end());
            sheet.insert(sheet.end(), name.begin(), name.end());
            od::spreadsheet::append_xlsb_record(wb, 156, sheet);
            std::vector<std::uint8_t> sst;
            std::vector<std::uint8_t> item = {0};
            auto s = wide("x");
            item.insert(item.end(), s.begin(), s.end());
            od::spreadsheet::append_xlsb_record(sst, 19, item);
            parts = {{"xl/workbook.bin", wb},
                     {"xl/_rels/workbook.bin.rels", bytes(rels("bin"))},
                     {"xl/sharedStrings.bin", sst},
                     {"xl/worksheets/sheet1.bin", body}};
            break;
        }
        case 2:
            parts = {{"content.xml", body}};
            break;
        default:
            break;
    }
    std::vector<std::uint8_t> file;
    if (parts.empty()) {
        // Older binary workbooks are read by an outside library in a child
        // process; forking under the fuzzer is not wanted, so whole files must
        // be zip containers here.
        if (body.size() < 4 || body[0] != 0x50 || body[1] != 0x4B) return 0;
        file = body;
    } else {
        auto archive = od::zip::write_archive(parts);
        if (!archive) return 0;
        file = std::move(*archive);
    }
    auto table = od::SpreadsheetReader::read_sheet(file, std::nullopt);
    if (table) {
        if (table->headers.empty()) __builtin_trap();
        for (const auto& row : table->rows)
            if (row.size() != table->headers.size()) __builtin_trap();
        bool found = false;
        for (const auto& s : table->sheets) found = found || s == table->sheet;
        if (!found) __builtin_trap();
    } else if (table.error().empty()) {
        __builtin_trap();
    }
    return 0;
}

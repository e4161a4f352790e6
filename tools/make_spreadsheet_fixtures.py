#!/usr/bin/env python3
"""Writes the small workbook fixtures of the spreadsheet import tests.

Usage: tools/make_spreadsheet_fixtures.py [output-folder]
(default tests/fixtures/spreadsheet). Only the standard library is used: the
workbooks are zip packages written with zipfile, their parts by hand.
"""
import os
import struct
import sys
import zipfile

OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "tests", "data", "spreadsheet")

NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
REL_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
REL_SHEET = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"
REL_SST = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings"
REL_STYLES = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles"


def entry(name, method=zipfile.ZIP_DEFLATED):
    # Fixed time stamps, so the same script always writes the same bytes.
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = method
    return info


def write_zip(name, parts):
    path = os.path.join(OUT, name)
    with zipfile.ZipFile(path, "w") as z:
        for part, data in parts:
            z.writestr(entry(part), data)


def rels(items):
    body = "".join('<Relationship Id="%s" Type="%s" Target="%s"/>' % i for i in items)
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>' % body)


def xlsx(name, sheets, shared=(), date1904=False, styles=None):
    """sheets: list of (sheet name, sheetData xml)."""
    wb = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s">' % (NS_MAIN, NS_R))
    if date1904:
        wb += '<workbookPr date1904="1"/>'
    wb += "<sheets>" + "".join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (n, i + 1, i + 1)
                               for i, (n, _) in enumerate(sheets)) + "</sheets></workbook>"
    wb_rels = [("rId%d" % (i + 1), REL_SHEET, "worksheets/sheet%d.xml" % (i + 1)) for i in range(len(sheets))]
    wb_rels.append(("rIdS", REL_SST, "sharedStrings.xml"))
    wb_rels.append(("rIdT", REL_STYLES, "styles.xml"))
    parts = [
        ("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("_rels/.rels", rels([("rId1", REL_DOC, "xl/workbook.xml")])),
        ("xl/workbook.xml", wb),
        ("xl/_rels/workbook.xml.rels", rels(wb_rels)),
        ("xl/sharedStrings.xml", '<?xml version="1.0" encoding="UTF-8"?><sst xmlns="%s">%s</sst>'
         % (NS_MAIN, "".join("<si><t>%s</t></si>" % s for s in shared))),
        ("xl/styles.xml", styles or STYLES),
    ]
    for i, (_, data) in enumerate(sheets):
        parts.append(("xl/worksheets/sheet%d.xml" % (i + 1),
                      '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s</sheetData></worksheet>'
                      % (NS_MAIN, data)))
    write_zip(name, parts)


# Styles: 0 general, 1 date (14), 2 custom date-time, 3 time (21), 4 duration (46), 5 custom "[h]:mm".
STYLES = ('<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="%s">'
          '<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd hh:mm"/>'
          '<numFmt numFmtId="165" formatCode="[h]:mm"/></numFmts>'
          '<cellXfs count="6"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="21"/>'
          '<xf numFmtId="46"/><xf numFmtId="165"/></cellXfs></styleSheet>' % NS_MAIN)


def c(ref, value, t=None, s=None):
    attrs = ' r="%s"' % ref
    if t:
        attrs += ' t="%s"' % t
    if s is not None:
        attrs += ' s="%d"' % s
    if t == "inlineStr":
        return "<c%s><is><t>%s</t></is></c>" % (attrs, value)
    return "<c%s><v>%s</v></c>" % (attrs, value)


def row(r, cells):
    return '<row r="%d">%s</row>' % (r, "".join(cells))


def make_xlsx():
    shared = ["name", "lon", "lat", "when", "flag", "ratio", "Oslo", "Lima", "memo"]
    # Used range starts at B1; row 1 holds a blank text, row 2 the header with
    # a blank header in column D, row 4 is empty between data rows.
    data = "".join([
        row(1, [c("B1", "  ", "inlineStr")]),
        row(2, [c("B2", 0, "s"), c("C2", 1, "s"), c("D2", " ", "inlineStr"), c("E2", 2, "s"), c("F2", 3, "s"),
                c("G2", 4, "s"), c("H2", 5, "s")]),
        row(3, [c("B3", 6, "s"), c("C3", "10.75"), c("D3", 8, "s"), c("E3", "59.91"), c("F3", "45000", s=1),
                c("G3", "1", "b"), c("H3", "2")]),
        row(4, [c("C4", "", "str")]),
        row(5, [c("B5", 7, "s"), c("C5", "-77.03"), c("D5", "#DIV/0!", "e"), c("E5", "-12.04"),
                c("F5", "45000.5", s=2), c("G5", "0", "b"), c("H5", "2.5")]),
        row(6, [c("B6", "Bergen", "inlineStr"), c("C6", "5.32"), c("D6", "x", "str"), c("E6", "60.39"),
                c("F6", "0.75", s=3), c("G6", "1", "b"), c("H6", "3")]),
    ])
    notes = row(1, [c("A1", 8, "s")]) + row(2, [c("A2", "hello", "inlineStr")])
    xlsx("two_sheets.xlsx", [("Data", data), ("Notes", notes)], shared)

    xlsx("durations.xlsx", [("Times", row(1, [c("A1", "span", "inlineStr"), c("B1", "clock", "inlineStr")])
                              + row(2, [c("A2", "1.5", s=4), c("B2", "0", s=1)])
                              + row(3, [c("A3", "-0.25", s=5), c("B3", "1", s=1)]))], date1904=True)
    xlsx("blank.xlsx", [("Empty", row(1, [c("A1", " ", "inlineStr")]) + row(3, [c("C3", "", "str")]))])
    xlsx("huge.xlsx", [("Big", row(1, [c("A1", "a", "inlineStr")]) + row(1000000, [c("Z1000000", "1")]))])
    xlsx("no_sheets.xlsx", [])


def make_ods():
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')

    def cell(kind, attrs, text, repeat=1):
        rep = ' table:number-columns-repeated="%d"' % repeat if repeat > 1 else ""
        vt = ' office:value-type="%s"' % kind if kind else ""
        return "<table:table-cell%s%s %s><text:p>%s</text:p></table:table-cell>" % (rep, vt, attrs, text)

    empty = "<table:table-cell/>"
    alpha = (
        '<table:table table:name="Alpha">'
        '<table:table-row>' + empty + cell("string", "", "id") + cell("string", "", "value") + cell("string", "", "day")
        + cell("string", "", "ok") + cell("string", "", "t") + '</table:table-row>'
        '<table:table-row table:number-rows-repeated="2">' + empty + cell("float", 'office:value="7"', "7")
        + cell("float", 'office:value="2.5"', "2.5") + cell("date", 'office:date-value="2024-02-29"', "29/02/24")
        + cell("boolean", 'office:boolean-value="true"', "TRUE") + cell("time", 'office:time-value="PT12H30M00S"', "12:30")
        + '</table:table-row>'
        '<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>'
        '</table:table>')
    beta = ('<table:table table:name="Beta"><table:table-row>' + cell("string", "", "a<text:s text:c=\"2\"/>b")
            + '</table:table-row><table:table-row>' + cell("float", 'office:value="1"', "1", 3)
            + '</table:table-row></table:table>')
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content %s><office:body><office:spreadsheet>%s%s'
               '</office:spreadsheet></office:body></office:document-content>' % (ns, alpha, beta))
    path = os.path.join(OUT, "two_tables.ods")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(entry("mimetype", zipfile.ZIP_STORED), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr(entry("content.xml"), content)
        z.writestr(entry("META-INF/manifest.xml"), '<?xml version="1.0" encoding="UTF-8"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"/>')


def varint(v, most):
    out = b""
    for _ in range(most):
        b = v & 0x7F
        v >>= 7
        if v:
            out += bytes([b | 0x80])
        else:
            out += bytes([b])
            break
    return out


def rec(t, body=b""):
    return varint(t, 2) + varint(len(body), 4) + body


def wide(s):
    u = s.encode("utf-16-le")
    return struct.pack("<I", len(u) // 2) + u


def cellhdr(col, style=0):
    return struct.pack("<II", col, style)


def make_xlsb():
    wb = rec(131) + rec(153, struct.pack("<I", 0))
    wb += rec(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Sheet1"))
    wb += rec(132)
    sst = rec(159, struct.pack("<II", 2, 2)) + rec(19, b"\x00" + wide("city")) + rec(19, b"\x00" + wide("Zürich")) + rec(160)
    styles = (rec(615) + rec(44, struct.pack("<H", 164) + wide("dd/mm/yyyy")) + rec(616)
              + rec(617) + rec(47, struct.pack("<HH", 0xFFFF, 0) + b"\x00" * 12)
              + rec(47, struct.pack("<HH", 0, 164) + b"\x00" * 12) + rec(618))
    rk_int = (42 << 2) | 2
    rk_cents = (1234 << 2) | 2 | 1  # 12.34
    sheet = rec(129) + rec(145)
    sheet += rec(0, struct.pack("<I", 0) + b"\x00" * 13)
    sheet += rec(7, cellhdr(0) + struct.pack("<I", 0)) + rec(6, cellhdr(1) + wide("count")) + rec(6, cellhdr(2) + wide("price")) \
        + rec(6, cellhdr(3) + wide("day")) + rec(6, cellhdr(4) + wide("open"))
    sheet += rec(0, struct.pack("<I", 1) + b"\x00" * 13)
    sheet += rec(7, cellhdr(0) + struct.pack("<I", 1)) + rec(2, cellhdr(1) + struct.pack("<I", rk_int)) \
        + rec(2, cellhdr(2) + struct.pack("<I", rk_cents)) + rec(5, cellhdr(3, 1) + struct.pack("<d", 45000.0)) \
        + rec(4, cellhdr(4) + b"\x01")
    sheet += rec(0, struct.pack("<I", 2) + b"\x00" * 13)
    sheet += rec(6, cellhdr(0) + wide("Bern")) + rec(5, cellhdr(1) + struct.pack("<d", 3.0)) \
        + rec(9, cellhdr(2) + struct.pack("<d", 0.1) + b"\x00\x00") + rec(3, cellhdr(3) + b"\x07") + rec(10, cellhdr(4) + b"\x00\x00\x00")
    sheet += rec(146) + rec(130)
    wb_rels = [("rId1", REL_SHEET, "worksheets/sheet1.bin"), ("rId2", REL_SST, "sharedStrings.bin"),
               ("rId3", REL_STYLES, "styles.bin")]
    write_zip("cities.xlsb", [
        ("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
        ("_rels/.rels", rels([("rId1", REL_DOC, "xl/workbook.bin")])),
        ("xl/workbook.bin", wb),
        ("xl/_rels/workbook.bin.rels", rels(wb_rels)),
        ("xl/sharedStrings.bin", sst),
        ("xl/styles.bin", styles),
        ("xl/worksheets/sheet1.bin", sheet),
    ])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    make_xlsx()
    make_ods()
    make_xlsb()


def biff(rtype, data=b""):
    return struct.pack("<HH", rtype, len(data)) + data


def make_xls():
    """A minimal BIFF8 workbook in a compound file: one sheet, shared strings,
    a number, an RK integer and a date-formatted cell."""
    bof_globals = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0005, 0x0DBB, 0x07CC, 0, 6))
    strings = ["name", "value", "day", "Quito"]
    sst = struct.pack("<II", len(strings), len(strings))
    for s in strings:
        sst += struct.pack("<HB", len(s), 0) + s.encode("latin-1")
    xf = lambda fmt: biff(0x00E0, struct.pack("<HHHBBBBIIH", 0, fmt, 0x0001, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    sheet_name = "Main"

    def globals_with(offset):
        return (bof_globals + biff(0x0042, struct.pack("<H", 0x04B0)) + biff(0x0022, struct.pack("<H", 0))
                + xf(0) + xf(14)
                + biff(0x0085, struct.pack("<IBBBB", offset, 0, 0, len(sheet_name), 0) + sheet_name.encode("latin-1"))
                + biff(0x00FC, sst) + biff(0x000A))

    offset = len(globals_with(0))
    sheet = biff(0x0809, struct.pack("<HHHHII", 0x0600, 0x0010, 0x0DBB, 0x07CC, 0, 6))
    sheet += biff(0x0200, struct.pack("<IIHHH", 0, 2, 0, 3, 0))
    sheet += biff(0x00FD, struct.pack("<HHHI", 0, 0, 0, 0)) + biff(0x00FD, struct.pack("<HHHI", 0, 1, 0, 1)) \
        + biff(0x00FD, struct.pack("<HHHI", 0, 2, 0, 2))
    sheet += biff(0x00FD, struct.pack("<HHHI", 1, 0, 0, 3)) + biff(0x027E, struct.pack("<HHHI", 1, 1, 0, (7 << 2) | 2)) \
        + biff(0x0203, struct.pack("<HHHd", 1, 2, 1, 45000.0))
    sheet += biff(0x000A)
    stream = globals_with(offset) + sheet
    size = len(stream)
    stream += b"\x00" * (max(4096, (size + 511) // 512 * 512) - size)
    nsec = len(stream) // 512
    ENDC, FREE, FATS = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    fat = [FATS, ENDC] + [3 + i for i in range(nsec - 1)] + [ENDC]
    fat += [FREE] * (128 - len(fat))
    header = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\x00" * 16
    header += struct.pack("<HHHHH", 0x3E, 3, 0xFFFE, 9, 6) + b"\x00" * 6
    header += struct.pack("<IIIIIIIII", 0, 1, 1, 0, 4096, ENDC, 0, ENDC, 0)
    header += struct.pack("<I", 0) + struct.pack("<I", FREE) * 108

    def entry(name, etype, child, start, length):
        n = (name + "\x00").encode("utf-16-le") if name else b""
        return (n.ljust(64, b"\x00") + struct.pack("<HBB", len(n), etype, 1)
                + struct.pack("<III", FREE, FREE, child) + b"\x00" * 16 + b"\x00" * 4 + b"\x00" * 16
                + struct.pack("<III", start, length, 0))

    directory = entry("Root Entry", 5, 1, ENDC, 0) + entry("Workbook", 2, FREE, 2, size)
    directory += entry("", 0, FREE, 0, 0) * 2
    data = header + struct.pack("<128I", *fat) + directory + stream
    with open(os.path.join(OUT, "plain.xls"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    make_xls()

#!/usr/bin/env python3
"""Writes a tiny TrueType font with blocky outlines for two CJK characters, U+9F13 and U+70B9,
and nothing else: the tests install it as a user's font to check that text falls back to it.
A .ttc name writes a collection of two faces, the second of which has both characters.

    python3 scripts/make-test-font.py tests/fixtures/fonts/KorvaloTestCJK.ttf
    python3 scripts/make-test-font.py tests/fixtures/fonts/KorvaloTestCJK.ttc

Standard library only; the output is the same bytes on every run."""

import struct
import sys

FAMILY = "Korvalo Test CJK"
UNITS_PER_EM = 1000
ASCENDER, DESCENDER = 880, -120
ADVANCE = 1000


def rect(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


# Each glyph: a list of closed polygons (points in font units, y up).
GLYPHS = {
    # .notdef: a hollow box
    None: [rect(100, 0, 900, 800), rect(160, 60, 840, 740)],
    # U+70B9: a stroke with a bar on top, a box, four dots below
    0x70B9: [rect(460, 560, 540, 830), rect(540, 660, 800, 730),
             rect(220, 300, 290, 560), rect(710, 300, 780, 560),
             rect(220, 490, 780, 560), rect(220, 300, 780, 370),
             rect(140, 60, 220, 200), rect(340, 60, 420, 200),
             rect(560, 60, 640, 200), rect(760, 60, 840, 200)],
    # U+9F13: a cross over a box over a bar on the left, a cross over a crossed stroke on the right
    0x9F13: [rect(80, 740, 460, 790), rect(240, 600, 300, 860), rect(140, 600, 400, 650),
             rect(120, 400, 170, 560), rect(370, 400, 420, 560), rect(120, 510, 420, 560),
             rect(120, 400, 420, 450), rect(80, 330, 460, 380),
             rect(150, 200, 200, 300), rect(340, 200, 390, 300), rect(60, 60, 480, 110),
             rect(540, 690, 920, 740), rect(700, 520, 760, 860), rect(560, 470, 880, 520),
             [(820, 520), (880, 520), (600, 60), (540, 60)],
             [(620, 440), (680, 440), (960, 60), (900, 60)]],
}


def clockwise(points):
    """TrueType wants outer contours clockwise (y up): negative signed area."""
    area = sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))
    return points if area < 0 else points[::-1]


def glyph_data(contours, outer_only):
    # Outer contours clockwise; in a glyph with a hole, the later contours are holes.
    contours = [clockwise(c) if outer_only or i == 0 else clockwise(c)[::-1] for i, c in enumerate(contours)]
    points = [p for c in contours for p in c]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    bbox = (min(xs), min(ys), max(xs), max(ys))
    out = struct.pack(">hhhhh", len(contours), *bbox)
    end = -1
    for c in contours:
        end += len(c)
        out += struct.pack(">H", end)
    out += struct.pack(">H", 0)                  # no instructions
    out += bytes([0x01] * len(points))           # every point on the curve, 16-bit deltas
    for axis in (0, 1):
        last = 0
        for p in points:
            out += struct.pack(">h", p[axis] - last)
            last = p[axis]
    out += b"\0" * (-len(out) % 4)
    return out, bbox, len(points), len(contours)


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def name_table(family):
    names = {1: family, 2: "Regular", 3: family + " Regular", 4: family,
             5: "Version 1.000", 6: family.replace(" ", "") + "-Regular"}
    records, strings = b"", b""
    for name_id, text in names.items():
        encoded = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, name_id, len(encoded), len(strings))
        strings += encoded
    return struct.pack(">HHH", 0, len(names), 6 + len(records)) + records + strings


def cmap_table(mapping):
    codes = sorted(mapping) + [0xFFFF]
    seg_count = len(codes)
    power = 1
    while power * 2 <= seg_count:
        power *= 2
    ends = b"".join(struct.pack(">H", c) for c in codes)
    starts = ends
    deltas = b"".join(struct.pack(">H", ((mapping.get(c, 0) if c != 0xFFFF else 1) - c) & 0xFFFF) for c in codes)
    offsets = b"\0\0" * seg_count
    body = (struct.pack(">HHHH", seg_count * 2, power * 2, power.bit_length() - 1, seg_count * 2 - power * 2)
            + ends + b"\0\0" + starts + deltas + offsets)
    subtable = struct.pack(">HHH", 4, 6 + len(body), 0) + body
    return struct.pack(">HHHHI", 0, 1, 3, 1, 12) + subtable


def font_tables(family, codes):
    order = [None] + sorted(codes)
    glyf, loca, metrics = b"", [0], []
    max_points = max_contours = 0
    boxes = []
    for code in order:
        data, bbox, points, contours = glyph_data(GLYPHS[code], code is not None)
        glyf += data
        loca.append(len(glyf))
        metrics.append((ADVANCE, bbox[0]))
        boxes.append(bbox)
        max_points, max_contours = max(max_points, points), max(max_contours, contours)

    x_min = min(b[0] for b in boxes); y_min = min(b[1] for b in boxes)
    x_max = max(b[2] for b in boxes); y_max = max(b[3] for b in boxes)
    mapping = {code: index for index, code in enumerate(order) if code is not None}

    return {
        b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B,
                             UNITS_PER_EM, 0, 0, x_min, y_min, x_max, y_max, 0, 8, 2, 1, 0),
        b"hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, ASCENDER, DESCENDER, 0, ADVANCE,
                             x_min, ADVANCE - x_max, x_max, 1, 0, 0, 0, 0, 0, 0, 0, len(order)),
        b"maxp": struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, len(order), max_points, max_contours,
                             0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0),
        b"OS/2": struct.pack(">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHHIIhhHHH", 4, ADVANCE, 400, 5, 0,
                             650, 700, 0, 140, 650, 700, 0, 480, 50, 250, 0, b"\0" * 10,
                             0, 1 << (59 - 32), 0, 0, b"KRVL", 0x40, min(mapping), max(mapping),
                             ASCENDER, DESCENDER, 0, ASCENDER, -DESCENDER, 0, 0, 500, 700, 0, 0x20, 1),
        b"hmtx": b"".join(struct.pack(">Hh", a, l) for a, l in metrics),
        b"cmap": cmap_table(mapping),
        b"loca": b"".join(struct.pack(">I", o) for o in loca),
        b"glyf": glyf,
        b"name": name_table(family),
        b"post": struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0),
    }


def layout(fonts):
    """One font as a .ttf, or several as a collection (.ttc): directories first, then tables.
    Each font's head table is its own, with its checksum adjustment as if it stood alone."""
    collection = len(fonts) > 1
    header = struct.pack(">4sIi", b"ttcf", 0x00010000, len(fonts)) if collection else b""
    header += b"\0" * (4 * len(fonts) if collection else 0)
    directory_size = [12 + 16 * len(tables) for tables in fonts]
    data_offset = len(header) + sum(directory_size)

    directories, body, heads = [], b"", []
    for tables in fonts:
        tags = sorted(tables)
        power = 1
        while power * 2 <= len(tags):
            power *= 2
        directory = struct.pack(">IHHHH", 0x00010000, len(tags), power * 16, power.bit_length() - 1,
                                len(tags) * 16 - power * 16)
        for tag in tags:
            data = tables[tag]
            if tag == b"head":
                heads.append(data_offset + len(body))
            directory += struct.pack(">4sIII", tag, checksum(data), data_offset + len(body), len(data))
            body += data + b"\0" * (-len(data) % 4)
        directories.append(directory)

    font = bytearray(header + b"".join(directories) + body)
    offset = len(header)
    for i, directory in enumerate(directories):
        if collection:
            struct.pack_into(">I", font, 12 + 4 * i, offset)
        standalone = bytes(directory) + b"".join(
            font[o:o + l + (-l % 4)] for _, _, o, l in
            (struct.unpack_from(">4sIII", directory, 12 + 16 * t) for t in range(len(fonts[i]))))
        struct.pack_into(">I", font, heads[i] + 8, (0xB1B0AFBA - checksum(standalone)) & 0xFFFFFFFF)
        offset += len(directory)
    return bytes(font)


def build(path):
    if path.endswith(".ttc"):
        # A collection, as CJK fonts often come: the face with both characters is the second.
        return layout([font_tables("Korvalo Test Dots", [0x70B9]),
                       font_tables(FAMILY, [0x70B9, 0x9F13])])
    return layout([font_tables(FAMILY, [0x70B9, 0x9F13])])


if __name__ == "__main__":
    if len(sys.argv) != 2 or not sys.argv[1].endswith((".ttf", ".ttc")):
        sys.exit("usage: make-test-font.py OUTPUT.ttf|OUTPUT.ttc")
    with open(sys.argv[1], "wb") as out:
        out.write(build(sys.argv[1]))

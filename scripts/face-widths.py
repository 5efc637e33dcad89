#!/usr/bin/python3
"""How well installed faces stand in for the faces a PDF made by Word embeds.

Word embeds the subsets of the faces it laid a document out with, and their advance widths
with them (/Widths of its simple fonts, /W of its CID fonts). For every such face this reads
those widths by character, then every installed face of the same style (fontconfig's list),
and prints the candidates whose widths come closest: the error of a line's length (the
widths summed over the document's own text, as often as each character occurs) and the mean
error per character, both relative to the embedded widths.

    scripts/face-widths.py WORD.pdf... [--top N] [--table]

--table prints only the best stand-in of each family, as "Family<TAB>Stand-in<TAB>error".
Needs python3-pikepdf and poppler-utils (pdftotext).
"""
import argparse
import collections
import re
import struct
import subprocess
import sys

import pikepdf

WIN_ANSI_HIGH = {
    0x80: 0x20AC, 0x82: 0x201A, 0x83: 0x0192, 0x84: 0x201E, 0x85: 0x2026, 0x86: 0x2020, 0x87: 0x2021, 0x88: 0x02C6,
    0x89: 0x2030, 0x8A: 0x0160, 0x8B: 0x2039, 0x8C: 0x0152, 0x8E: 0x017D, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201C,
    0x94: 0x201D, 0x95: 0x2022, 0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02DC, 0x99: 0x2122, 0x9A: 0x0161, 0x9B: 0x203A,
    0x9C: 0x0153, 0x9E: 0x017E, 0x9F: 0x0178,
}


def win_ansi(code):
    return WIN_ANSI_HIGH.get(code, code if code < 0x80 or code >= 0xA0 else None)


def to_unicode_map(font):
    """code -> character from a font's ToUnicode CMap (bfchar and bfrange)."""
    mapping = {}
    if '/ToUnicode' not in font:
        return mapping
    text = font.ToUnicode.read_bytes().decode('latin-1')
    for block in re.findall(r'beginbfchar(.*?)endbfchar', text, re.S):
        for code, uni in re.findall(r'<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>', block):
            if len(uni) == 4:
                mapping[int(code, 16)] = chr(int(uni, 16))
    for block in re.findall(r'beginbfrange(.*?)endbfrange', text, re.S):
        for low, high, start in re.findall(r'<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>', block):
            for i, code in enumerate(range(int(low, 16), int(high, 16) + 1)):
                if len(start) == 4:
                    mapping[code] = chr(int(start, 16) + i)
    return mapping


def face_name(font):
    base = str(font.get('/BaseFont', ''))[1:]
    return base.split('+', 1)[-1]


def embedded_widths(path):
    """{face name: {character: width in 1/1000 em}} of the fonts a PDF embeds."""
    faces = collections.defaultdict(dict)
    pdf = pikepdf.open(path)
    seen = set()
    for page in pdf.pages:
        fonts = page.get('/Resources', {}).get('/Font', {})
        for _, font in fonts.items():
            if font.objgen in seen:
                continue
            seen.add(font.objgen)
            name = face_name(font)
            unicode = to_unicode_map(font)
            if font.get('/Subtype') == '/Type0':
                cid = font.DescendantFonts[0]
                w = list(cid.get('/W', []))
                i = 0
                while i < len(w):
                    first = int(w[i])
                    if isinstance(w[i + 1], pikepdf.Array):
                        for k, width in enumerate(w[i + 1]):
                            if first + k in unicode:
                                faces[name][unicode[first + k]] = float(width)
                        i += 2
                    else:
                        for code in range(first, int(w[i + 1]) + 1):
                            if code in unicode:
                                faces[name][unicode[code]] = float(w[i + 2])
                        i += 3
            elif '/Widths' in font:
                first = int(font.get('/FirstChar', 0))
                for k, width in enumerate(font.Widths):
                    code = first + k
                    character = unicode.get(code) or (chr(win_ansi(code)) if win_ansi(code) else None)
                    if character and float(width) > 0:
                        faces[name][character] = float(width)
    return faces


def read_sfnt_widths(path, characters):
    """{character: width in 1/1000 em} of a TrueType or OpenType file, for the characters it maps."""
    data = open(path, 'rb').read()
    if data[:4] == b'ttcf':
        data_offset = struct.unpack('>I', data[12:16])[0]
    else:
        data_offset = 0
    count = struct.unpack('>H', data[data_offset + 4:data_offset + 6])[0]
    tables = {}
    for i in range(count):
        entry = data[data_offset + 12 + 16 * i:data_offset + 28 + 16 * i]
        tables[entry[:4]] = struct.unpack('>II', entry[8:16])
    if not all(t in tables for t in (b'head', b'hhea', b'hmtx', b'cmap')):
        return {}
    head = tables[b'head'][0]
    units = struct.unpack('>H', data[head + 18:head + 20])[0]
    hhea = tables[b'hhea'][0]
    metrics = struct.unpack('>H', data[hhea + 34:hhea + 36])[0]
    hmtx = tables[b'hmtx'][0]
    cmap = tables[b'cmap'][0]
    glyph_of = {}
    subtables = struct.unpack('>H', data[cmap + 2:cmap + 4])[0]
    best = None
    for i in range(subtables):
        platform, encoding, offset = struct.unpack('>HHI', data[cmap + 4 + 8 * i:cmap + 12 + 8 * i])
        fmt = struct.unpack('>H', data[cmap + offset:cmap + offset + 2])[0]
        if platform == 3 and encoding in (1, 10) and fmt in (4, 12):
            if best is None or fmt == 12:
                best = (cmap + offset, fmt)
    if best is None:
        return {}
    at, fmt = best
    wanted = {ord(c) for c in characters}
    if fmt == 4:
        segments = struct.unpack('>H', data[at + 6:at + 8])[0] // 2
        ends = struct.unpack('>%dH' % segments, data[at + 14:at + 14 + 2 * segments])
        starts_at = at + 16 + 2 * segments
        starts = struct.unpack('>%dH' % segments, data[starts_at:starts_at + 2 * segments])
        deltas = struct.unpack('>%dh' % segments, data[starts_at + 2 * segments:starts_at + 4 * segments])
        ranges_at = starts_at + 4 * segments
        ranges = struct.unpack('>%dH' % segments, data[ranges_at:ranges_at + 2 * segments])
        for s in range(segments):
            for code in wanted:
                if starts[s] <= code <= ends[s]:
                    if ranges[s] == 0:
                        glyph = (code + deltas[s]) & 0xFFFF
                    else:
                        where = ranges_at + 2 * s + ranges[s] + 2 * (code - starts[s])
                        glyph = struct.unpack('>H', data[where:where + 2])[0]
                        if glyph:
                            glyph = (glyph + deltas[s]) & 0xFFFF
                    if glyph:
                        glyph_of[code] = glyph
    else:
        groups = struct.unpack('>I', data[at + 12:at + 16])[0]
        for g in range(groups):
            start, end, first = struct.unpack('>III', data[at + 16 + 12 * g:at + 28 + 12 * g])
            for code in wanted:
                if start <= code <= end:
                    glyph_of[code] = first + code - start
    widths = {}
    for code, glyph in glyph_of.items():
        index = min(glyph, metrics - 1)
        advance = struct.unpack('>H', data[hmtx + 4 * index:hmtx + 4 * index + 2])[0]
        widths[chr(code)] = advance * 1000.0 / units
    return widths


def style_of(name):
    lower = name.lower()
    return ('bold' in lower, 'italic' in lower or 'oblique' in lower)


def installed_faces():
    out = subprocess.run(['fc-list', '--format', '%{file}\t%{family[0]}\t%{style[0]}\n'], capture_output=True,
                         text=True).stdout
    faces = []
    for line in out.splitlines():
        parts = line.split('\t')
        if len(parts) == 3 and parts[0].endswith(('.ttf', '.otf', '.ttc')):
            faces.append((parts[0], parts[1], parts[2]))
    return faces


def text_counts(paths):
    counts = collections.Counter()
    for path in paths:
        counts.update(subprocess.run(['pdftotext', path, '-'], capture_output=True, text=True).stdout)
    return counts


def score(word, candidate, counts):
    shared = [c for c in word if c in candidate and not c.isspace()]
    if len(shared) < max(10, len(word) // 2):
        return None
    total = sum(counts.get(c, 1) * word[c] for c in shared)
    line = abs(sum(counts.get(c, 1) * (candidate[c] - word[c]) for c in shared)) / total
    each = sum(abs(candidate[c] - word[c]) / word[c] for c in shared) / len(shared)
    return line, each, len(shared)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('pdfs', nargs='+')
    parser.add_argument('--top', type=int, default=5)
    parser.add_argument('--table', action='store_true')
    args = parser.parse_args()
    words = collections.defaultdict(dict)
    for path in args.pdfs:
        for face, widths in embedded_widths(path).items():
            words[face].update(widths)
    counts = text_counts(args.pdfs)
    installed = installed_faces()
    cache = {}
    best_by_family = {}
    for face in sorted(words):
        wanted_style = style_of(face)
        results = []
        for file, family, style in installed:
            if style_of(style) != wanted_style:
                continue
            if file not in cache:
                try:
                    cache[file] = read_sfnt_widths(file, set().union(*words.values()))
                except (struct.error, IndexError):
                    cache[file] = {}
            measured = score(words[face], cache[file], counts)
            if measured:
                results.append((measured[0] + 0.25 * measured[1], measured, family, style, file))
        results.sort()
        if args.table:
            family = re.sub(r'[-,].*$', '', face)
            if results and (family not in best_by_family or results[0][0] < best_by_family[family][0]):
                best_by_family[family] = (results[0][0], results[0][2], results[0][1])
            continue
        print('%s (%d characters)' % (face, len(words[face])))
        for rank, (_, (line, each, shared), family, style, file) in enumerate(results[:args.top]):
            print('  %-28s %-12s line %5.1f %%  per character %5.1f %%  (%d)' % (family, style, 100 * line, 100 * each, shared))
    if args.table:
        for family, (_, standIn, (line, each, _)) in sorted(best_by_family.items()):
            print('%s\t%s\tline %.1f %%, per character %.1f %%' % (family, standIn, 100 * line, 100 * each))


if __name__ == '__main__':
    sys.exit(main())

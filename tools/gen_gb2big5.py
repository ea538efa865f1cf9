#!/usr/bin/env python3
"""Generates app/core/gb2big5_table.cpp, the GB2312 -> BIG5 cell table.

Usage (from anywhere):  python3 tools/gen_gb2big5.py [OUTPUT]
OUTPUT defaults to app/core/gb2big5_table.cpp next to this script's repository.

Sources (all from the Debian packages of the build host):
  * glibc iconv (the `iconv` command): GB2312 -> Unicode for every cell and
    Unicode -> BIG5 for every candidate. Python's own 'gb2312'/'big5' codecs
    are consulted only as a cross-check; glibc decides where they differ.
  * OpenCC simplified -> traditional data: `opencc -c s2t.json` gives the
    preferred traditional form of each character; `opencc_dict` exports
    STCharacters.ocd2 as text for the other candidates and TWVariants.ocd2
    for the Taiwan forms of OpenCC's traditional characters.

For each cell the BIG5 code is taken from the first candidate BIG5 can encode:
OpenCC's first choice, then the character itself, then OpenCC's remaining
candidates, then the Taiwan forms of all of these. The last step is needed
because OpenCC's traditional form is not always the one BIG5 encodes
(为 -> 爲, while BIG5 only has 為). A cell without any candidate, an
unassigned cell, the ideographic space (A1A1) and the whole Cyrillic row
(0xA7) hold 0x2020 (two blanks).

The output depends only on the installed glibc and OpenCC data; running the
script twice gives the same file byte for byte.
"""

import os
import subprocess
import sys
import tempfile

FIRST_LEAD = 0xA1
LAST_LEAD = 0xF7
FIRST_TRAIL = 0xA1
LAST_TRAIL = 0xFE
ROWS = LAST_LEAD - FIRST_LEAD + 1  # 87
CELLS = LAST_TRAIL - FIRST_TRAIL + 1  # 94
SIZE = ROWS * CELLS  # 8178
BLANK = 0x2020

# Cells that hold two blanks whatever the converters say.
FORCED_BLANK_CELLS = {(0xA1, 0xA1)}  # ideographic space: shown as two ASCII blanks
FORCED_BLANK_ROWS = {0xA7}  # Cyrillic: blank even where a BIG5 variant has the letters

OPENCC_DIR = "/usr/share/opencc"
OPENCC_CONFIG = "s2t.json"
OPENCC_CHAR_DICT = "STCharacters.ocd2"
OPENCC_TW_DICT = "TWVariants.ocd2"

ENTRIES_PER_LINE = 12


def cell_bytes():
    """All cells in table order as two-byte GB2312 sequences."""
    return [
        bytes([lead, trail])
        for lead in range(FIRST_LEAD, LAST_LEAD + 1)
        for trail in range(FIRST_TRAIL, LAST_TRAIL + 1)
    ]


def run_lines(cmd, items):
    """Feeds items (bytes) to cmd one per line and returns the output lines.

    Items the command cannot convert come back as empty lines (iconv -c drops
    them but keeps the line break)."""
    data = b"".join(item + b"\n" for item in items)
    proc = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # iconv -c reports dropped characters with status 1; anything else is a failure.
    if proc.returncode not in (0, 1):
        err = proc.stderr.decode(errors="replace")
        sys.exit(f"{' '.join(cmd)} failed ({proc.returncode}): {err}")
    lines = proc.stdout.split(b"\n")
    if lines[-1] != b"" or len(lines) - 1 != len(items):
        sys.exit(f"{' '.join(cmd)}: expected {len(items)} lines, got {len(lines) - 1}")
    return lines[:-1]


def glibc_decode_gb2312(cells):
    """Unicode character of each cell via glibc, '' for unassigned cells."""
    out = run_lines(["iconv", "-c", "-f", "GB2312", "-t", "UTF-8"], cells)
    chars = [line.decode("utf-8") for line in out]
    for cell, ch in zip(cells, chars):
        if len(ch) > 1:
            sys.exit(f"GB2312 {cell.hex().upper()} decodes to several characters: {ch!r}")
    return chars


def glibc_encode_big5(chars):
    """Maps each character to its BIG5 code via glibc; characters BIG5 lacks are left out."""
    items = [c.encode("utf-8") for c in chars]
    out = run_lines(["iconv", "-c", "-f", "UTF-8", "-t", "BIG5"], items)
    codes = {}
    for ch, enc in zip(chars, out):
        if len(enc) == 2:
            codes[ch] = (enc[0] << 8) | enc[1]
        elif enc:
            sys.exit(f"BIG5 encoding of {ch!r} is not a double-byte code: {enc.hex()}")
    return codes


def opencc_first_choice(chars):
    """OpenCC's preferred traditional form of each character (one per line, so no phrases)."""
    out = run_lines(["opencc", "-c", OPENCC_CONFIG], [c.encode("utf-8") for c in chars])
    result = {}
    for ch, line in zip(chars, out):
        conv = line.decode("utf-8")
        if len(conv) != 1:
            sys.exit(f"opencc turned {ch!r} into {conv!r}, expected one character")
        result[ch] = conv
    return result


def opencc_dict(name):
    """Exports one OpenCC dictionary: key -> list of values, in OpenCC's order."""
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "dict.txt")
        subprocess.run(
            ["opencc_dict", "-i", os.path.join(OPENCC_DIR, name), "-o", text,
             "-f", "ocd2", "-t", "text"],
            check=True, stdout=subprocess.DEVNULL)
        with open(text, encoding="utf-8") as f:
            lines = f.read().splitlines()
    table = {}
    for line in lines:
        if not line:
            continue
        key, values = line.split("\t")
        table[key] = values.split(" ")
    return table


def python_gb2312(cell):
    try:
        return cell.decode("gb2312")
    except UnicodeDecodeError:
        return ""


def python_big5(ch):
    try:
        enc = ch.encode("big5")
    except UnicodeEncodeError:
        return None
    return (enc[0] << 8) | enc[1]


def build_table():
    cells = cell_bytes()
    chars = glibc_decode_gb2312(cells)
    assigned = sorted({c for c in chars if c})

    gb_disagree = [c.hex().upper() for c, ch in zip(cells, chars) if python_gb2312(c) != ch]

    first = opencc_first_choice(assigned)
    others = opencc_dict(OPENCC_CHAR_DICT)
    taiwan = opencc_dict(OPENCC_TW_DICT)
    candidates = {}
    opencc_disagree = []
    for ch in assigned:
        listed = others.get(ch, [ch])
        if listed[0] != first[ch]:
            opencc_disagree.append(ch)
        order = [first[ch], ch] + listed
        order += [tw for c in order for tw in taiwan.get(c, [])]
        candidates[ch] = list(dict.fromkeys(order))  # drop repeats, keep order

    everything = sorted({c for cands in candidates.values() for c in cands})
    big5 = glibc_encode_big5(everything)
    big5_disagree = sorted(c for c in everything if python_big5(c) != big5.get(c))

    table = []
    for cell, ch in zip(cells, chars):
        lead, trail = cell[0], cell[1]
        code = BLANK
        if ch and lead not in FORCED_BLANK_ROWS and (lead, trail) not in FORCED_BLANK_CELLS:
            code = next((big5[c] for c in candidates[ch] if c in big5), BLANK)
        table.append(code)

    notes = {
        "gb2312 cells where python's codec differs from glibc": len(gb_disagree),
        "characters where python's big5 codec differs from glibc": len(big5_disagree),
        "characters where opencc's choice is not the first listed candidate": len(opencc_disagree),
    }
    return table, notes


def render(table):
    script = "tools/gen_gb2big5.py"
    lines = [
        f"// Generated by {script} from glibc iconv (GB2312, BIG5) and OpenCC's s2t data.",
        f"// Do not edit by hand; regenerate from the repository root with: python3 {script}",
        "",
        '#include "app/core/gb2big5.h"',
        "",
        "namespace devctl {",
        "",
        "const std::uint16_t kGb2Big5Table[kGb2Big5Size] = {",
    ]
    for start in range(0, len(table), ENTRIES_PER_LINE):
        chunk = table[start:start + ENTRIES_PER_LINE]
        lines.append("    " + " ".join(f"0x{v:04X}," for v in chunk))
    lines += ["};", "", "} // namespace devctl", ""]
    return "\n".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    default = os.path.join(root, "app", "core", "gb2big5_table.cpp")
    output = sys.argv[1] if len(sys.argv) > 1 else default

    table, notes = build_table()
    assert len(table) == SIZE

    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write(render(table))

    print(f"wrote {output}")
    print("0x2020 entries per lead byte:")
    for row in range(ROWS):
        count = sum(1 for v in table[row * CELLS:(row + 1) * CELLS] if v == BLANK)
        print(f"  {FIRST_LEAD + row:02X}: {count}")
    print(f"total: {sum(1 for v in table if v == BLANK)}")
    for what, count in notes.items():
        print(f"{what}: {count}")


if __name__ == "__main__":
    main()

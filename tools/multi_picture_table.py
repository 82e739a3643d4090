#!/usr/bin/env python3
"""Turns every multi-picture photo of a folder with each code and with automatic
rotation, and prints a table: does the index check out, is the second image the
turn of the original second image, do the GContainer lengths match, does exiftool
-validate warn more than before, is the main image pixel-equal to jpegtran's.

Besides the folder's photos, three made from them: one with bytes after its last
image (they must stay last), one whose index points past the end of the file, one
whose second image cannot be decoded (both must be refused, the file untouched).

Usage: tools/multi_picture_table.py ORVEX_EXE FOLDER
Needs exiftool, jpegtran and djpeg (Debian: libimage-exiftool-perl, libjpeg-turbo-progs).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

CODES = [("r", 1, "-rotate 90"), ("u", 2, "-rotate 180"), ("l", 3, "-rotate 270"),
         ("v", 4, "-flip vertical"), ("h", 5, "-flip horizontal"), ("auto", 1, "-rotate 90")]


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def jpeg_end(d, pos=0):
    """Where the JPEG starting at d[pos] ends, or None."""
    if d[pos:pos + 2] != b"\xff\xd8":
        return None
    p = pos + 2
    while p + 2 <= len(d):
        if d[p] != 0xFF:
            q = d.find(b"\xff", p)
            if q < 0:
                return None
            p = q
            continue
        m = d[p + 1]
        if m == 0xFF:
            p += 1
        elif m == 0 or 0xD0 <= m <= 0xD7 or m == 1:
            p += 2
        elif m == 0xD9:
            return p + 2
        else:
            if p + 4 > len(d):
                return None
            p += 2 + struct.unpack(">H", d[p + 2:p + 4])[0]
    return None


def mp_index(d):
    """(header position, little-endian, [(attr, size, offset)]) of the first MPF APP2 before SOS."""
    p = 2
    while p + 4 <= len(d) and d[p] == 0xFF:
        m = d[p + 1]
        if m == 0xDA:
            break
        n = struct.unpack(">H", d[p + 2:p + 4])[0]
        if m == 0xE2 and d[p + 4:p + 8] == b"MPF\0":
            h = p + 8
            le = d[h:h + 2] == b"II"
            e = "<" if le else ">"
            ifd = struct.unpack(e + "I", d[h + 4:h + 8])[0]
            cnt = struct.unpack(e + "H", d[h + ifd:h + ifd + 2])[0]
            for i in range(cnt):
                t, _, c, v = struct.unpack(e + "HHII", d[h + ifd + 2 + 12 * i:h + ifd + 14 + 12 * i])
                if t == 0xB002:
                    return h, le, [struct.unpack(e + "III", d[h + v + 16 * k:h + v + 16 * k + 12]) for k in range(c // 16)]
        p += 2 + n
    return None


def pnm(data):
    """(width, height, channels, pixels) of a P5/P6 file."""
    parts = []
    i = 0
    while len(parts) < 4:
        while data[i:i + 1].isspace():
            i += 1
        j = i
        while not data[j:j + 1].isspace():
            j += 1
        parts.append(data[i:j])
        i = j
    i += 1
    w, h = int(parts[1]), int(parts[2])
    ch = 3 if parts[0] == b"P6" else 1
    return w, h, ch, data[i:i + w * h * ch]


def decode(path):
    return run(["djpeg", "-dct", "int", path]).stdout


def turn_pixels(w, h, ch, px, cw, chh, code):
    t = code in (1, 3)
    ow, oh = (chh, cw) if t else (cw, chh)
    out = bytearray(ow * oh * ch)
    for y in range(oh):
        for x in range(ow):
            if code == 1:
                sx, sy = y, chh - 1 - x
            elif code == 2:
                sx, sy = cw - 1 - x, chh - 1 - y
            elif code == 3:
                sx, sy = cw - 1 - y, x
            elif code == 4:
                sx, sy = x, chh - 1 - y
            else:
                sx, sy = cw - 1 - x, y
            s = (sy * w + sx) * ch
            o = (y * ow + x) * ch
            out[o:o + ch] = px[s:s + ch]
    return ow, oh, bytes(out)


def validate_warnings(path):
    out = run(["exiftool", "-validate", "-warning", "-a", "-s", "-s", "-s", path]).stdout.decode(errors="replace")
    return set(l.strip() for l in out.splitlines() if l.strip())


def container_lengths(path):
    out = run(["exiftool", "-a", "-s", "-s", "-s", "-XMP-Container:DirectoryItemLength", "-sep", ",", path]).stdout.decode()
    return [int(x) for x in out.strip().split(",") if x.strip().isdigit()]


TAIL = b"trailer: a motion photo's video would stand here" * 20


def make_variants(folder, out):
    """(name, path) of the photos made from the folder's: tail, index past the end, undecodable second image."""
    made = []
    gm = open(os.path.join(folder, "gmx_640x480_map160.jpg"), "rb").read()
    p = os.path.join(out, "var_tail_after_last_image.jpg")
    open(p, "wb").write(gm + TAIL)
    made.append(p)
    big = open(os.path.join(folder, "gm_pixel6pro_4080x3072.jpg"), "rb").read()
    p = os.path.join(out, "var_index_past_end.jpg")
    open(p, "wb").write(big[:-100])
    made.append(p)
    h, le, ents = mp_index(gm)
    at = h + ents[1][2]
    second = bytearray(gm[at:])
    sof = second.find(b"\xff\xc0")
    second[sof + 4] = 12  # a 12-bit gain map: not one this program turns
    p = os.path.join(out, "var_second_image_12bit.jpg")
    open(p, "wb").write(gm[:at] + bytes(second))
    made.append(p)
    return made


def main():
    exe, folder = sys.argv[1], sys.argv[2]
    rows = []
    work = tempfile.mkdtemp(prefix="mpf-table-")
    variants = os.path.join(work, "variants")
    os.makedirs(variants)
    try:
        sources = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".jpg")]
        for src in sources + make_variants(folder, variants):
            name = os.path.basename(src)
            orig = open(src, "rb").read()
            oidx = mp_index(orig)
            ohead = oidx[0]
            osecond_entry = oidx[2][1]
            osecond = orig[ohead + osecond_entry[2]:ohead + osecond_entry[2] + osecond_entry[1]]
            osecond_path = os.path.join(work, "orig_second.jpg")
            open(osecond_path, "wb").write(osecond)
            main_w = int(run(["exiftool", "-s3", "-ImageWidth", src]).stdout or 0)
            for switch, code, jt in CODES:
                d = os.path.join(work, switch, name)
                os.makedirs(d, exist_ok=True)
                f = os.path.join(d, name)
                shutil.copyfile(src, f)
                os.chmod(f, 0o644)
                if switch == "auto":
                    run(["exiftool", "-q", "-overwrite_original", "-Orientation#=6", f])
                before_warn = validate_warnings(f)
                before = open(f, "rb").read()
                r = run([exe, "-s", "-" + switch, d if switch == "auto" else f],
                        env=dict(os.environ, QT_QPA_PLATFORM="offscreen", DISPLAY=""))
                after = open(f, "rb").read()
                if after == before:
                    said = r.stderr.decode(errors="replace").strip()
                    rows.append((name, switch, "refused, file untouched", said[said.find("(") + 1:].rstrip(")"),
                                 "", "", ""))
                    continue
                # Index: every entry is a JPEG ending at offset + size; the first entry's size is the main image's.
                idx = mp_index(after)
                ok = idx is not None
                if ok:
                    h, le, ents = idx
                    ok = ents[0][1] == jpeg_end(after) and all(
                        jpeg_end(after, h + off) == h + off + size for _, size, off in ents[1:])
                if ok:
                    # exiftool finds the same second image.
                    _, size, off = ents[1]
                    # exiftool calls a large preview PreviewImage, any other second image MPImage2.
                    theirs = run(["exiftool", "-b", "-MPImage2", f]).stdout or \
                        run(["exiftool", "-b", "-PreviewImage", f]).stdout
                    ok = theirs == after[h + off:h + off + size]
                index_cell = "ok" if ok else "BROKEN"
                if ok and orig.endswith(TAIL):
                    index_cell += ", tail last" if after.endswith(TAIL) else ", TAIL LOST"
                second_cell = "-"
                if ok:
                    _, size, off = ents[1]
                    sp = os.path.join(work, "second.jpg")
                    open(sp, "wb").write(after[h + off:h + off + size])
                    expect = os.path.join(work, "expect.jpg")
                    open(expect, "wb").write(run(["jpegtran", "-trim"] + jt.split() + [osecond_path]).stdout)
                    got_px, exp_px = decode(sp), decode(expect)
                    if got_px == exp_px:
                        second_cell = "lossless turn"
                    else:
                        gw, gh, gch, gp = pnm(got_px)
                        ow, oh, och, op = pnm(decode(osecond_path))
                        # The main image's kept share, applied to the second image's top left.
                        tw = int(run(["exiftool", "-s3", "-ImageWidth", f]).stdout or 0)
                        th = int(run(["exiftool", "-s3", "-ImageHeight", f]).stdout or 0)
                        mw, mh = (th, tw) if code in (1, 3) else (tw, th)
                        mh0 = int(run(["exiftool", "-s3", "-ImageHeight", src]).stdout or 0)
                        cw = max(1, round(ow * mw / main_w)) if mw != main_w else ow
                        chh = max(1, round(oh * mh / mh0)) if mh != mh0 else oh
                        ew, eh, ep = turn_pixels(ow, oh, och, op, cw, chh, code)
                        if (ew, eh) == (gw, gh) and och == gch:
                            err = sum(abs(a - b) for a, b in zip(gp, ep)) / len(ep)
                            second_cell = "re-encoded %dx%d, mean err %.2f" % (gw, gh, err)
                        else:
                            second_cell = "WRONG size %dx%d (want %dx%d)" % (gw, gh, ew, eh)
                lengths = container_lengths(f)
                if not lengths:
                    length_cell = "no GContainer"
                elif ok and lengths == [s for _, s, _ in ents[1:1 + len(lengths)]]:
                    length_cell = "ok"
                else:
                    length_cell = "MISMATCH %s" % lengths
                new_warn = validate_warnings(f) - before_warn
                # Main image: pixel-equal to jpegtran's turn of the original main image.
                mp = os.path.join(work, "main.jpg")
                open(mp, "wb").write(after[:jpeg_end(after)])
                om = os.path.join(work, "omain.jpg")
                open(om, "wb").write(run(["jpegtran", "-trim"] + jt.split() + [src]).stdout)
                main_cell = "= jpegtran" if decode(mp) == decode(om) else "DIFFERS"
                rows.append((name, switch, index_cell, second_cell, length_cell,
                             "none" if not new_warn else "; ".join(sorted(new_warn))[:60], main_cell))
    finally:
        shutil.rmtree(work)
    print("| fixture | code | index | second image | GContainer lengths | new -validate warnings | main image |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


if __name__ == "__main__":
    main()

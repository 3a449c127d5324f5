#!/usr/bin/env python3
"""Builds the labelled pictures of bar codes and 2-D codes that the code finder is measured on.

usage: make_codes.py OUTDIR [--jobs N] [--only NAME,NAME...]

--only makes just the named pictures of the set (the same as in the whole set), for tests.

Writes pictures into OUTDIR and OUTDIR/labels.tsv with one line per code:
    file  code  x1,y1,x2,y2  data
(boxes in picture pixels, right and bottom exclusive: the code's bars or modules, without the
quiet zone) and one "none" line per picture without a code.

Every family zxing-cpp 1.4 reads is rendered with zint (qrencode for QR) at 1 pixel a module,
scaled to modules of 1.5 to 20 pixels, given a white quiet zone, turned by up to 20 degrees and
mildly tilted (perspective), and pasted onto real photos (tests/detect/fixtures and the shared
corpus): small 200 x 150 pictures, ordinary photos, 12 MP photos and scans, a large plain QR code
filling the picture, several codes in one picture, and photos with no code. Some pictures are
blurred, noisy, flat (low contrast) or saved as rough JPEG. A code's box is measured on a mask
that goes through the same distortion as the code. Everything is deterministic (fixed seeds,
ImageMagick's -seed for its noise). Needs ImageMagick (convert), zint and qrencode.
"""
import math
import os
import random
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "fixtures")
CORPUS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "corpus"))

PHOTOS = [os.path.join(FIX, p) for p in ("photo_baboon.jpg", "photo_building.jpg", "photo_fruits.jpg", "photo_home.jpg")]
for extra in ("pillow/flower.webp", "pillow/hopper.ppm", "pillow/test-card-lossless.jp2"):
    if os.path.exists(os.path.join(CORPUS, extra)):
        PHOTOS.append(os.path.join(CORPUS, extra))

# family: (zint symbology or "qr", linear, data variants)
FAMILIES = {
    "aztec": (92, False, ["Aztec ticket 12345", "TKT-8812-CN-SHA", "https://example.com/a/77"]),
    "codabar": (18, True, ["A40156B", "C1234567D", "B99812A"]),
    "code39": (8, True, ["TS-4419", "PKG 8812", "A1B2C3"]),
    "code93": (25, True, ["PKG93X1", "CODE-93", "SN 7781"]),
    "code128": (20, True, ["TS-2026-000123", "PKG 77812301", "Lot 4419"]),
    "databar": (29, True, ["0123456789012", "2001234567890", "0950110153000"]),
    "databarexp": (31, True, ["[01]98898765432106[3202]012345", "[01]90012345678908[10]ABC123",
                              "[01]95012345678903[17]261231"]),
    "datamatrix": (71, False, ["SN 4419-22-7781", "Lot 8812 exp 2027", "https://example.com/d/1"]),
    "ean8": (13, True, ["7654321", "9638507", "1234567"]),
    "ean13": (13, True, ["690123456789", "400638133393", "978020137962"]),
    "itf": (3, True, ["12345678901234", "00012345", "9876543210"]),
    "maxicode": (57, False, ["Parcel 5521 Shanghai", "Ship to Li Na 200031", "MAXI 0001"]),
    "pdf417": (55, False, ["ID 320102198805061234 Li Na", "Ticket 8812 seat 14C", "PDF417 sample"]),
    "qr": ("qr", False, ["https://example.com/invite/8812", "WIFI:T:WPA;S:home;P:secret123;;",
                         "张伟 13800138000", "BEGIN:VCARD N:Li Na END:VCARD"]),
    "microqr": (97, False, ["12345678", "MQR01", "8812"]),
    "upca": (34, True, ["03600029145", "01234567890", "72527273070"]),
    "upce": (37, True, ["0123456", "0654321", "1234565"]),
}


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def out_of(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def size_of(path):
    w, h = out_of("identify", "-format", "%w %h", path).split()
    return int(w), int(h)


def raw_code(tmp, name, family, data):
    """The code trimmed to its bars or modules, and its pixels a module: one, but four for
    MaxiCode, whose hexagons need them. zint draws 4 pixels a module (below 2 it drops some)."""
    sym, _, _ = FAMILIES[family]
    raw = os.path.join(tmp, name + "_raw.png")
    per = 1
    if sym == "qr":
        run("qrencode", "-s", "1", "-m", "0", "-o", raw, data)
    else:
        run("zint", "-b", str(sym), "--scale", "2", "--notext", "-o", raw, "-d", data)
        if family == "maxicode":
            per = 4
        else:
            run("convert", raw, "-sample", "25%", raw)
    run("convert", raw, "-bordercolor", "white", "-border", "1", "-trim", "+repage", "-colorspace", "Gray", raw)
    return raw, per


def code_layer(tmp, name, family, data, module, degrees, tilt, flat, rng):
    """The code scaled to `module` pixels, in a white quiet zone, turned and tilted. Returns the
    layer (with transparency around the turned quiet zone) and the code's box in it."""
    linear = FAMILIES[family][1]
    raw, per = raw_code(tmp, name, family, data)
    w0, h0 = size_of(raw)
    w, h = max(1, round(w0 * module / per)), max(1, round(h0 * module / per))
    q = round((10 if linear else 4) * module) + 2
    layer = os.path.join(tmp, name + ".png")
    mask = os.path.join(tmp, name + "_mask.png")
    # Whole pixels a module: each pixel repeated; else resampled (grey edges, as a camera sees them).
    if float(module / per).is_integer():
        scaled = ["-scale", f"{w}x{h}!"]
    else:
        scaled = ["-filter", "triangle", "-resize", f"{w}x{h}!", "+filter"]
    W, H = w + 2 * q, h + 2 * q
    # Corners of the quiet zone turned about the centre, each moved a little for a tilt.
    a = math.radians(degrees)
    pts = []
    for (x, y) in ((0, 0), (W, 0), (W, H), (0, H)):
        dx, dy = x - W / 2, y - H / 2
        tx = W / 2 + dx * math.cos(a) - dy * math.sin(a) + rng.uniform(-tilt, tilt) * W
        ty = H / 2 + dx * math.sin(a) + dy * math.cos(a) + rng.uniform(-tilt, tilt) * H
        pts.append(f"{x},{y} {tx:.2f},{ty:.2f}")
    distort = ["-virtual-pixel", "background", "+distort", "Perspective", " ".join(pts), "+repage"]
    level = ["+level", "22%,78%"] if flat else []
    run("convert", raw, *scaled, "-bordercolor", "white", "-border", str(q), *level, "-alpha", "set",
        "-background", "none", *distort, layer)
    run("convert", "-size", f"{W}x{H}", "xc:black", "-fill", "white", "-draw",
        f"rectangle {q},{q} {q + w - 1},{q + h - 1}", "-background", "black", *distort, mask)
    geo = out_of("convert", mask, "-threshold", "50%", "-format", "%@", "info:")
    bw, bh, bx, by = (int(v) for v in geo.replace("x", "+").split("+"))
    lw, lh = size_of(layer)
    return layer, lw, lh, (bx, by, bx + bw, by + bh)


def make_picture(job):
    """job: (outdir, name, background, W, H, codes, post) with codes a list of
    (family, data, module, degrees, tilt, flat) and post a dict (blur, noise, flat, quality,
    paper)."""
    out, name, background, W, H, codes, post, seed = job
    rng = random.Random(seed)
    tmp = os.path.join(out, "layers", os.path.splitext(name)[0])
    os.makedirs(tmp, exist_ok=True)
    if post.get("paper"):
        cmd = ["convert", "-size", f"{W}x{H}", "xc:#f2f0ea"]
    else:
        cmd = ["convert", background, "-resize", f"{W}x{H}!"]
    labels = []
    placed = []  # boxes of the layers already pasted
    for i, (family, data, module, degrees, tilt, flat) in enumerate(codes):
        layer, lw, lh, (bx1, by1, bx2, by2) = code_layer(tmp, f"c{i}", family, data, module, degrees, tilt, flat, rng)
        # A place where the layer does not cover another one (a few tries, then shrink the tilt away).
        spot = None
        for _ in range(200):
            if lw > W or lh > H:
                break
            x, y = rng.randint(0, W - lw), rng.randint(0, H - lh)
            if all(x + lw <= px1 or x >= px2 or y + lh <= py1 or y >= py2 for px1, py1, px2, py2 in placed):
                spot = (x, y)
                break
        if spot is None:
            continue
        x, y = spot
        placed.append((x, y, x + lw, y + lh))
        cmd += [layer, "-geometry", f"+{x}+{y}", "-composite"]
        labels.append(f"{name}\tcode\t{x + bx1},{y + by1},{x + bx2},{y + by2}\t{family}:{data}")
    if post.get("flat"):
        cmd += ["+level", "25%,75%"]
    if post.get("blur"):
        cmd += ["-blur", f"0x{post['blur']}"]
    if post.get("noise"):
        cmd += ["-seed", str(seed % 100000), "-attenuate", str(post["noise"]), "+noise", "Gaussian"]
    if name.endswith(".jpg"):
        cmd += ["-quality", str(post.get("quality", 90))]
    run(*cmd, "-strip", os.path.join(out, name))
    if not labels:
        labels.append(f"{name}\tnone\t0,0,0,0\t")
    return labels


def fits(family, data, module, W, H, tmp, degrees=0):
    """Whether the code with its quiet zone, turned, fits into W x H."""
    raw, per = raw_code(tmp, "fit_" + family, family, data)
    w0, h0 = size_of(raw)
    w0, h0 = w0 / per, h0 / per
    q = (10 if FAMILIES[family][1] else 4) * 2 + 4 / module
    a = math.radians(abs(degrees))
    w, h = (w0 + q) * module, (h0 + q) * module
    return w * math.cos(a) + h * math.sin(a) <= W - 2 and w * math.sin(a) + h * math.cos(a) <= H - 2


def jobs_of(out):
    rng = random.Random(20261226)
    tmp = os.path.join(out, "layers", "fit")
    os.makedirs(tmp, exist_ok=True)
    jobs = []
    names = sorted(FAMILIES)

    def post_of(k):
        # A cycle of looks: clean, blurred, noisy, flat, rough JPEG, blurred and noisy.
        return [{}, {"blur": 0.8}, {"noise": 0.6}, {"flat": True}, {"quality": 45}, {"blur": 0.6, "noise": 0.4}][k % 6]

    # Small pictures (200 x 150) with one code of 1.5 to 2.5 pixels a module.
    for f in names:
        for v, module in enumerate((1.5, 2, 2.5)):
            data = FAMILIES[f][2][v % len(FAMILIES[f][2])]
            degrees = [0, 6, -12][v]
            while degrees and not fits(f, data, module, 200, 150, tmp, degrees):
                degrees = int(degrees / 2)
            while module > 1.5 and not fits(f, data, module, 200, 150, tmp, degrees):
                module -= 0.5
            if not fits(f, data, module, 200, 150, tmp, degrees):
                continue
            post = post_of(v + len(jobs))
            ext = ".jpg" if v == 2 else ".png"
            jobs.append((out, f"small_{f}_{v}{ext}", PHOTOS[(v + len(jobs)) % len(PHOTOS)], 200, 150,
                         [(f, data, module, degrees, 0.0, False)], post, rng.randrange(1 << 30)))
    # Ordinary photos (about 1 to 3 MP) with one code of 2 to 8 pixels a module, turned up to 20
    # degrees, some tilted, in each of the looks.
    for f in names:
        for v in range(5):
            data = FAMILIES[f][2][v % len(FAMILIES[f][2])]
            module = [2, 3, 4, 6, 8][v]
            if FAMILIES[f][1]:
                module = [1.5, 2, 3, 4, 5][v]
            degrees = [0, 10, -15, 20, -5][v]
            tilt = [0, 0, 0.04, 0.02, 0.06][v]
            W, H = [(1024, 768), (1600, 1200), (1280, 960), (2048, 1536), (1200, 900)][v]
            while module > 1.5 and not fits(f, data, module, W * 0.85, H * 0.85, tmp, degrees):
                module -= 0.5
            post = post_of(v + 2 * len(jobs))
            ext = ".jpg" if v % 2 else ".png"
            jobs.append((out, f"photo_{f}_{v}{ext}", PHOTOS[(v * 3 + len(jobs)) % len(PHOTOS)], W, H,
                         [(f, data, module, degrees, tilt, bool(v == 4))], post, rng.randrange(1 << 30)))
    # Several codes in one picture.
    for k in range(16):
        fams = rng.sample(names, 4)
        codes = []
        for f in fams:
            data = rng.choice(FAMILIES[f][2])
            module = rng.choice([1.5, 2, 3]) if FAMILIES[f][1] else rng.choice([2, 3, 4, 5])
            codes.append((f, data, module, rng.choice([0, 0, 5, -8, 12, -18]), rng.choice([0, 0, 0.03]), False))
        post = post_of(k)
        jobs.append((out, f"several_{k:02d}.jpg", PHOTOS[k % len(PHOTOS)], 1600, 1200, codes, post, rng.randrange(1 << 30)))
    # 12 MP photos and scans: codes of 2 to 20 pixels a module.
    for k in range(6):
        fams = rng.sample(names, 6)
        codes = []
        for j, f in enumerate(fams):
            data = rng.choice(FAMILIES[f][2])
            big = [2, 3, 4, 8, 12, 20][j]
            module = big if not FAMILIES[f][1] else max(2, big // 2)
            codes.append((f, data, module, rng.choice([0, 4, -9, 15]), rng.choice([0, 0.02]), False))
        post = [{}, {"blur": 1.0}, {"noise": 0.5}, {"paper": True}, {"paper": True, "blur": 0.8}, {"flat": True}][k]
        jobs.append((out, f"big_{k}.jpg", PHOTOS[k % len(PHOTOS)], 4000, 3000, codes, post, rng.randrange(1 << 30)))
    # 12 MP photos with small codes only (2 to 3 pixels a module): a copy of a few megapixels
    # leaves their modules below a pixel.
    for k in range(3):
        fams = rng.sample(names, 5)
        codes = [(f, rng.choice(FAMILIES[f][2]), 2 if FAMILIES[f][1] else 2.5, rng.choice([0, 7, -11]), 0, False)
                 for f in fams]
        jobs.append((out, f"big_small_{k}.jpg", PHOTOS[(k + 2) % len(PHOTOS)], 4000, 3000, codes,
                     [{}, {"paper": True}, {"noise": 0.3}][k], rng.randrange(1 << 30)))
    # A large plain QR code filling the picture (a screenshot or a scan of one code).
    for k, W in enumerate([1200, 2400, 3000]):
        data = FAMILIES["qr"][2][k]
        n = size_of(raw_code(tmp, f"plain{k}", "qr", data)[0])[0]
        module = (W - 20) // (n + 9)
        jobs.append((out, f"plainqr_{k}.png", PHOTOS[0], W, W, [("qr", data, module, 0, 0, False)], {"paper": True},
                     rng.randrange(1 << 30)))
    # Photos with no code.
    for k, photo in enumerate(PHOTOS):
        W, H = [(1600, 1200), (800, 600), (4000, 3000)][k % 3]
        jobs.append((out, f"nocode_{k}.jpg", photo, W, H, [], post_of(k), rng.randrange(1 << 30)))
    return jobs


def main():
    args = sys.argv[1:]
    jobs_n = os.cpu_count() or 4
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs_n = int(args[i + 1])
        del args[i:i + 2]
    only = None
    if "--only" in args:
        i = args.index("--only")
        only = set(args[i + 1].split(","))
        del args[i:i + 2]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = args[0]
    os.makedirs(os.path.join(out, "layers"), exist_ok=True)
    jobs = jobs_of(out)
    if only is not None:
        jobs = [j for j in jobs if j[1] in only]
    with ProcessPoolExecutor(max_workers=jobs_n) as pool:
        labels = [line for lines in pool.map(make_picture, jobs) for line in lines]
    with open(os.path.join(out, "labels.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(labels) + "\n")
    codes = sum(1 for line in labels if line.split("\t")[1] == "code")
    print(f"{len(jobs)} pictures, {codes} codes", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

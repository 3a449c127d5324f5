#!/usr/bin/python3
"""Builds the labelled group pictures that the face finder is measured on.

usage: make_faces.py OUTDIR        (e.g. /work/labelled/faces)
       make_faces.py --score CLI DIR...   faces hidden and false alarms of `CLI detect`
       make_faces.py --fixture FILE.jpg   the small picture of faces_test.cpp

Writes OUTDIR/{full,half,turned,half_turned,turned30}/ each with PNG pictures and labels.tsv, one line
per face:  file  face  x1,y1,x2,y2  (picture pixels, right and bottom exclusive), and a "none"
line for a picture without faces. The faces are cut from photos shipped by Debian packages
(opencv-doc, python3-skimage) and from tests/detect/fixtures (crops of those and the corpus's
portrait); each face box below was labelled by hand: eyebrows to chin, cheek to cheek, and for
the profile ear to nose tip. They are pasted under a soft oval onto real photos at 20-200 px,
frontal, mirrored, turned up to 10 degrees, in dim light, in profile. Variants: as made, half
size, the whole picture turned 15 degrees, both, and turned 30 degrees the other way. Deterministic (fixed seeds, Pillow only).
"""
import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageEnhance, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "fixtures")
OCV = "/usr/share/doc/opencv-doc/examples/data"
SKI = "/usr/lib/python3/dist-packages/skimage/data"

# Source photo, the part of it cut out (x1, y1, x2, y2), the face inside that part (same
# picture's coordinates), and whether it is a profile.
FACES = [
    (os.path.join(FIX, "face_astronaut.jpg"), (0, 0, 230, 260), (65, 70, 160, 170), False),
    (os.path.join(FIX, "face_portrait.jpg"), (0, 0, 260, 280), (70, 70, 190, 195), False),
    (os.path.join(FIX, "face_hopper.jpg"), (0, 0, 128, 128), (37, 30, 88, 84), False),
    (os.path.join(OCV, "messi5.jpg"), (180, 55, 285, 160), (209, 97, 256, 133), False),
    (os.path.join(SKI, "camera.png"), (150, 70, 290, 230), (185, 132, 255, 195), True),
    (os.path.join(SKI, "astronaut.png"), (120, 0, 320, 230), (163, 57, 255, 165), False),
]
SCENES = ["building.jpg", "home.jpg", "fruits.jpg", "aero1.jpg", "stuff.jpg", "ela_original.jpg",
          "starry_night.jpg", "orange.jpg"]
EMPTY = ["baboon.jpg", "board.jpg", "apple.jpg"]


def load(path):
    return Image.open(path).convert("RGB")


def face_layer(src, cut, face, width, mirror, dim, turn):
    """The cut part scaled so that the face is `width` px wide, under a soft oval; returns the
    layer (RGBA) and the face box in it."""
    img = load(src).crop(cut)
    k = width / (face[2] - face[0])
    img = img.resize((max(1, round(img.width * k)), max(1, round(img.height * k))), Image.LANCZOS)
    fx1, fy1, fx2, fy2 = [(face[i] - cut[i % 2]) * k for i in range(4)]
    if mirror:
        img = img.transpose(Image.FLIP_LEFT_RIGHT)
        fx1, fx2 = img.width - fx2, img.width - fx1
    if dim:
        img = ImageEnhance.Brightness(img).enhance(0.45)
        img = ImageEnhance.Contrast(img).enhance(0.7)
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).ellipse((img.width * 0.04, img.height * 0.02, img.width * 0.96, img.height * 0.99), fill=255)
    mask = mask.filter(ImageFilter.GaussianBlur(max(1, img.width / 30)))
    img.putalpha(mask)
    cx, cy = (fx1 + fx2) / 2, (fy1 + fy2) / 2
    w, h = fx2 - fx1, fy2 - fy1
    if turn:
        big = img.rotate(turn, resample=Image.BICUBIC, expand=True)
        a = math.radians(turn)
        ox, oy = cx - img.width / 2, cy - img.height / 2
        cx = big.width / 2 + ox * math.cos(a) + oy * math.sin(a)
        cy = big.height / 2 - ox * math.sin(a) + oy * math.cos(a)
        img = big
    return img, (cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2)


def group(name, scene, size, widths, rnd):
    """A scene with faces of the given widths placed where they do not overlap."""
    canvas = load(os.path.join(OCV, scene)).resize(size, Image.LANCZOS)
    taken, labels = [], []
    for n, width in enumerate(widths):
        src, cut, face, profile = FACES[rnd.randrange(len(FACES))]
        layer, box = face_layer(src, cut, face, width, rnd.random() < 0.5, rnd.random() < 0.25,
                                rnd.uniform(-10, 10) if rnd.random() < 0.5 else 0)
        for _ in range(200):
            x = rnd.randrange(0, max(1, size[0] - layer.width))
            y = rnd.randrange(0, max(1, size[1] - layer.height))
            r = (x, y, x + layer.width, y + layer.height)
            if all(r[2] <= t[0] or r[0] >= t[2] or r[3] <= t[1] or r[1] >= t[3] for t in taken):
                break
        else:
            continue
        taken.append(r)
        canvas.paste(layer, (x, y), layer)
        labels.append((x + box[0], y + box[1], x + box[2], y + box[3]))
    return canvas, labels


def turned(img, labels, degrees):
    """The picture turned about its centre (grown to hold it); each face box keeps its size
    around its turned centre."""
    big = img.rotate(degrees, resample=Image.BICUBIC, expand=True, fillcolor=(96, 96, 96))
    a = math.radians(degrees)
    out = []
    for x1, y1, x2, y2 in labels:
        ox, oy = (x1 + x2) / 2 - img.width / 2, (y1 + y2) / 2 - img.height / 2
        cx = big.width / 2 + ox * math.cos(a) + oy * math.sin(a)
        cy = big.height / 2 - ox * math.sin(a) + oy * math.cos(a)
        w, h = x2 - x1, y2 - y1
        out.append((cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2))
    return big, out


def halved(img, labels):
    return img.resize((img.width // 2, img.height // 2), Image.LANCZOS), [tuple(v / 2 for v in b) for b in labels]


def hidden_share(box, label):
    """Share of the label's pixels under the ellipse that hides a proposed face (the box grown
    by the margins of detect.cpp, the ellipse inscribed in it)."""
    x1, y1, x2, y2 = box
    mx, my = max(4, (x2 - x1) // 4), max(4, (y2 - y1) * 3 // 10)
    gx1, gy1, gx2, gy2 = x1 - mx, y1 - my, x2 + mx, y2 + my
    cx, cy, rx, ry = (gx1 + gx2) / 2, (gy1 + gy2) / 2, (gx2 - gx1 + 1) / 2, (gy2 - gy1 + 1) / 2
    inside = total = 0
    for y in range(label[1], label[3]):
        for x in range(label[0], label[2]):
            total += 1
            inside += ((x + 0.5 - cx) / rx) ** 2 + ((y + 0.5 - cy) / ry) ** 2 <= 1
    return inside / max(1, total)


def score(directory, cli):
    """Faces hidden (>= 90 % under one proposal's ellipse) and false alarms of `cli detect`."""
    import subprocess
    labels = {}
    for line in open(os.path.join(directory, "labels.tsv")):
        name, kind, box, _ = line.rstrip("\n").split("\t")
        labels.setdefault(name, [])
        if kind == "face":
            labels[name].append(tuple(int(v) for v in box.split(",")))
    hidden = total = false = 0
    for name, faces in labels.items():
        out = subprocess.run([cli, "detect", os.path.join(directory, name), "--find", "faces"],
                             capture_output=True, text=True).stdout
        boxes = [tuple(int(v) for v in l.split("\t")[1].split(",")) for l in out.splitlines() if l.startswith("face")]
        for f in faces:
            total += 1
            ok = any(hidden_share(b, f) >= 0.9 for b in boxes)
            hidden += ok
            if not ok:
                print("missed", name, f, file=sys.stderr)
        for b in boxes:
            if not any(min(b[2], f[2]) > max(b[0], f[0]) and min(b[3], f[3]) > max(b[1], f[1]) for f in faces):
                false += 1
                print("false", name, b, file=sys.stderr)
    print(f"{os.path.basename(directory.rstrip('/'))}\thidden {hidden}/{total}\tfalse alarms {false} "
          f"({false / len(labels):.2f} per picture)")


def fixture(path):
    """The small picture of tests/detect/faces_test.cpp: a 22 px face, a face turned 30 degrees,
    a profile and a face in dim light on a photo; prints the face boxes."""
    canvas = load(os.path.join(OCV, "building.jpg")).resize((480, 320), Image.LANCZOS)
    plan = [(2, 22, False, False, 0, (40, 60)), (1, 60, False, False, 30, (120, 150)),
            (4, 50, True, False, 0, (300, 40)), (5, 44, False, True, 0, (330, 190))]
    for i, width, mirror, dim, turn, (x, y) in plan:
        src, cut, face, _ = FACES[i]
        layer, box = face_layer(src, cut, face, width, mirror, dim, turn)
        canvas.paste(layer, (x, y), layer)
        print(",".join(str(int(round(v))) for v in (x + box[0], y + box[1], x + box[2], y + box[3])))
    canvas.save(path, quality=88)


def main():
    if sys.argv[1] == "--fixture":
        fixture(sys.argv[2])
        return
    if sys.argv[1] == "--score":
        for d in sys.argv[3:]:
            score(d, sys.argv[2])
        return
    out = sys.argv[1]
    rnd = random.Random(20261226)
    pictures = []
    # Ordinary groups: 5-8 faces of 40-200 px; crowds: 14-20 faces of 40-64 px.
    for i, scene in enumerate(SCENES):
        if i % 3 == 2:
            widths = [rnd.randrange(40, 64) for _ in range(rnd.randrange(14, 21))]
            size = (1400, 900)
        else:
            widths = [rnd.choice([rnd.randrange(40, 90), rnd.randrange(90, 200)]) for _ in range(rnd.randrange(5, 9))]
            size = (1600, 1100)
        pictures.append((f"group_{i}.png",) + group(f"group_{i}", scene, size, widths, rnd))
    for i, scene in enumerate(EMPTY):
        pictures.append((f"empty_{i}.png", load(os.path.join(OCV, scene)).resize((1200, 900), Image.LANCZOS), []))
    variants = {
        "full": lambda im, lb: (im, lb),
        "half": halved,
        "turned": lambda im, lb: turned(im, lb, 15),
        "half_turned": lambda im, lb: turned(*halved(im, lb), 15),
        "turned30": lambda im, lb: turned(im, lb, -30),
    }
    for variant, make in variants.items():
        d = os.path.join(out, variant)
        os.makedirs(d, exist_ok=True)
        lines = []
        for name, img, labels in pictures:
            im, lb = make(img, labels)
            im.save(os.path.join(d, name))
            for b in lb:
                x1, y1, x2, y2 = (int(round(v)) for v in b)
                lines.append(f"{name}\tface\t{x1},{y1},{x2},{y2}\t")
            if not lb:
                lines.append(f"{name}\tnone\t0,0,1,1\t")
        with open(os.path.join(d, "labels.tsv"), "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

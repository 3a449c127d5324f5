#!/usr/bin/env python3
"""Builds the labelled pictures that the finders are measured on.

usage: make_fixtures.py OUTDIR

Writes PNG pictures into OUTDIR and OUTDIR/labels.tsv with one line per labelled thing:
    file  kind  x1,y1,x2,y2  text
kind is face, text, number or code; boxes are picture pixels with exclusive right and bottom
edges. Faces are the crops in fixtures/ (labelled by hand, see FACES) pasted onto real photos
at several sizes; text, numbers and codes are rendered with ImageMagick, qrencode and zint onto
real photos at several sizes and angles up to 10 degrees. Everything is deterministic.
Needs ImageMagick (convert), qrencode, zint and the Noto CJK font.
"""
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "fixtures")
FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"

# Face crops and the face inside each (eyebrows to chin, cheek to cheek), labelled by hand.
FACES = [
    ("face_astronaut.jpg", (65, 70, 160, 170)),
    ("face_portrait.jpg", (70, 70, 190, 195)),
    ("face_hopper.jpg", (37, 30, 88, 84)),
]

# Things to hide, rendered as lines of text. kind "number" lines are phone, ID and card numbers
# and e-mail addresses; "text" lines are ordinary Chinese and English sentences.
LINES = [
    ("number", "13800138000"),
    ("number", "+86 139-1234-5678"),
    ("number", "110105199003071234"),
    ("number", "6222 0212 3456 7890"),
    ("number", "zhang.wei@example.com"),
    ("number", "(021) 6234 5678"),
    ("number", "44030419851212361X"),
    ("number", "4111-1111-1111-1111"),
    ("text", "明天下午三点在北门集合"),
    ("text", "Meeting at the north gate"),
    ("text", "请把合同发到我的邮箱"),
    ("text", "Invoice for December"),
]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = out.split()
    return int(w), int(h)


class Canvas:
    """A background photo stretched to a size, and the layers pasted onto it."""

    def __init__(self, out, name, photo, w, h):
        self.out, self.name, self.w, self.h = out, name, w, h
        self.cmd = ["convert", os.path.join(FIX, photo), "-resize", f"{w}x{h}!"]
        self.labels = []

    def paste(self, layer, x, y):
        self.cmd += [layer, "-geometry", f"+{x}+{y}", "-composite"]

    def label(self, kind, box, text=""):
        x1, y1, x2, y2 = (int(round(v)) for v in box)
        self.labels.append(f"{self.name}\t{kind}\t{x1},{y1},{x2},{y2}\t{text}")

    def save(self):
        run(*self.cmd, "-strip", os.path.join(self.out, self.name))
        return self.labels


def rotated_extent(w, h, degrees):
    a = math.radians(abs(degrees))
    return w * math.cos(a) + h * math.sin(a), w * math.sin(a) + h * math.cos(a)


def text_layer(tmp, name, text, points, degrees):
    """Dark text on a light note, turned by `degrees`. Returns the layer's path, its size and
    the size of the turned text's own extent (centred on the layer)."""
    ink = os.path.join(tmp, name + "_ink.png")
    run("convert", "-background", "none", "-fill", "#202020", "-font", FONT, "-pointsize", str(points),
        f"label:{text}", "-trim", "+repage", ink)
    tw, th = size_of(ink)
    pad = max(6, points // 2)
    layer = os.path.join(tmp, name + ".png")
    run("convert", ink, "-bordercolor", "#f4f1ea", "-border", f"{pad}", "-background", "none",
        "-rotate", str(degrees), layer)
    lw, lh = size_of(layer)
    ew, eh = rotated_extent(tw, th, degrees)
    return layer, lw, lh, ew, eh


def faces(out, tmp):
    labels = []
    sizes = [40, 56, 80, 120, 180]
    # a: as photographed; b: mirrored; c: turned by up to 8 degrees, in dimmer, flatter light.
    groups = [("photo_building.jpg", False, 0), ("photo_home.jpg", True, 0), ("photo_fruits.jpg", False, 8)]
    for group, (photo, mirrored, turn) in enumerate(groups):
        placed = []  # layer, x, y, face box in the layer
        x, y, row_h, width = 20, 20, 0, 1800
        for i, (crop, (fx1, fy1, fx2, fy2)) in enumerate(FACES):
            cw, ch = size_of(os.path.join(FIX, crop))
            for j, s in enumerate(sizes):
                k = s / (fx2 - fx1)
                w, h = int(round(cw * k)), int(round(ch * k))
                layer = os.path.join(tmp, f"f{group}{i}{j}.png")
                args = ["convert", os.path.join(FIX, crop), "-resize", f"{w}x{h}!"]
                if mirrored:
                    args.append("-flop")
                degrees = turn * (1 if (i + j) % 2 else -1)
                if turn:
                    args += ["-modulate", "75", "+level", "15%,85%", "-background", "#808080",
                             "-rotate", str(degrees)]
                run(*args, layer)
                lx1 = (cw - fx2) * k if mirrored else fx1 * k
                box = (lx1, fy1 * k, lx1 + s, fy2 * k)
                if turn:
                    # The turn is about the layer's centre, which grows to hold the turned crop.
                    a = math.radians(degrees)
                    ox, oy = (box[0] + box[2]) / 2 - w / 2, (box[1] + box[3]) / 2 - h / 2
                    w, h = size_of(layer)
                    fcx = w / 2 + ox * math.cos(a) - oy * math.sin(a)
                    fcy = h / 2 + ox * math.sin(a) + oy * math.cos(a)
                    ew, eh = rotated_extent(box[2] - box[0], box[3] - box[1], degrees)
                    box = (fcx - ew / 2, fcy - eh / 2, fcx + ew / 2, fcy + eh / 2)
                if x + w > width - 20:
                    x, y, row_h = 20, y + row_h + 24, 0
                placed.append((layer, x, y, box))
                x += w + 24
                row_h = max(row_h, h)
        c = Canvas(out, f"faces_{'abc'[group]}.png", photo, width, y + row_h + 20)
        for layer, px, py, (bx1, by1, bx2, by2) in placed:
            c.paste(layer, px, py)
            c.label("face", (px + bx1, py + by1, px + bx2, py + by2))
        labels += c.save()
    return labels


def texts(out, tmp):
    labels = []
    plans = [
        ("text_a.png", "photo_fruits.jpg", [(24, 0), (28, 4), (32, -7), (36, 10), (22, -3), (40, 2)]),
        ("text_b.png", "photo_building.jpg", [(30, -10), (26, 6), (34, 0), (44, -5), (24, 8), (28, -2)]),
    ]
    n = 0
    for name, photo, styles in plans:
        c = Canvas(out, name, photo, 1400, 1800)
        y = 30
        for row, (points, degrees) in enumerate(styles):
            for half in range(2):
                kind, text = LINES[(n + half) % len(LINES)]
                layer, lw, lh, ew, eh = text_layer(tmp, f"t{n}_{half}", text, points, degrees)
                x = 30 + half * 700
                c.paste(layer, x, y)
                cx, cy = x + lw / 2, y + lh / 2
                c.label(kind, (cx - ew / 2, cy - eh / 2, cx + ew / 2, cy + eh / 2), text)
            n += 2
            y += 290
        labels += c.save()
    return labels


def codes(out, tmp):
    c = Canvas(out, "codes.png", "photo_fruits.jpg", 1600, 1200)
    items = [
        ("qr", "https://example.com/invite/8812", 4, 0),
        ("qr", "WIFI:T:WPA;S:home;P:secret123;;", 6, 5),
        ("qr", "张伟 13800138000", 3, -8),
        ("code128", "TS-2026-000123", 1, 0),
        ("ean13", "6901234567892", 1.5, 3),
        ("qr", "BEGIN:VCARD N:Li Na END:VCARD", 5, 10),
        ("datamatrix", "SN 4419-22-7781", 5, 0),
        ("code128", "PKG 77812301", 1.5, -4),
    ]
    x, y, row_h = 40, 40, 0
    for i, (kind, data, scale, degrees) in enumerate(items):
        raw = os.path.join(tmp, f"c{i}_raw.png")
        if kind == "qr":
            run("qrencode", "-s", str(scale), "-m", "4", "-o", raw, data)
        else:
            barcode = {"code128": "20", "ean13": "13", "datamatrix": "71"}[kind]
            run("zint", "-b", barcode, "--scale", str(scale), "--notext", "-o", raw, "-d", data)
        # The code's own extent (bars and modules, without the white around them), a quiet zone
        # in white, then the turn; the label is the turned code itself.
        run("convert", raw, "-bordercolor", "white", "-border", "1", "-trim", "+repage", raw)
        w0, h0 = size_of(raw)
        layer = os.path.join(tmp, f"c{i}.png")
        quiet = int(24 * scale) if kind != "qr" else 4 * scale
        run("convert", raw, "-bordercolor", "white", "-border", str(quiet), "-background", "white",
            "-rotate", str(degrees), layer)
        lw, lh = size_of(layer)
        if x + lw > c.w - 40:
            x, y, row_h = 40, y + row_h + 60, 0
        c.paste(layer, x, y)
        ew, eh = rotated_extent(w0, h0, degrees)
        cx, cy = x + lw / 2, y + lh / 2
        c.label("code", (cx - ew / 2, cy - eh / 2, cx + ew / 2, cy + eh / 2), data)
        x += lw + 60
        row_h = max(row_h, lh)
    return c.save()


# A chat on a phone: (side, pieces) with pieces of (kind, text); "qr" puts a QR code bubble.
CHAT = [
    ("left", [("text", "你好，明天的会议改到下午三点")]),
    ("right", [("", "好的，我的手机号是 "), ("number", "13912345678")]),
    ("left", [("", "发票抬头写公司，邮箱 "), ("number", "finance@tessaro.cn")]),
    ("right", [("", "身份证号 "), ("number", "320102198805061234")]),
    ("left", [("", "银行卡 "), ("number", "6217 0012 3456 7890 123")]),
    ("right", [("qr", "https://example.com/pay/5521")]),
    ("left", [("text", "收到，谢谢！")]),
    ("left", [("", "座机 "), ("number", "010-8888 6666")]),
    ("right", [("text", "Send me the contract tonight")]),
]


def chat(out, tmp):
    """A chat-like screenshot: crisp text in bubbles, as a phone or a desktop chat shows it."""
    w, h, points = 1080, 1900, 34
    cmd = ["convert", "-size", f"{w}x{h}", "xc:#ededed",
           "-fill", "#f7f7f7", "-draw", f"rectangle 0,0 {w},110",
           "-font", FONT, "-pointsize", "40", "-fill", "#111111", "-annotate", "+480+72", "张伟"]
    labels = ["chat.png\ttext\t480,40,562,82\t张伟"]
    y = 170
    for n, (side, pieces) in enumerate(CHAT):
        if pieces[0][0] == "qr":
            raw = os.path.join(tmp, f"chat_qr{n}.png")
            run("qrencode", "-s", "6", "-m", "2", "-o", raw, pieces[0][1])
            qw, qh = size_of(raw)
            bx = w - 150 - qw - 40
            cmd += ["-fill", "#ffffff", "-draw", f"roundrectangle {bx},{y} {bx + qw + 40},{y + qh + 40} 12,12",
                    raw, "-geometry", f"+{bx + 20}+{y + 20}", "-composite"]
            m = 2 * 6
            labels.append(f"chat.png\tcode\t{bx + 20 + m},{y + 20 + m},{bx + 20 + qw - m},{y + 20 + qh - m}\t{pieces[0][1]}")
            y += qh + 40 + 50
            continue
        inks = []
        for i, (kind, text) in enumerate(pieces):
            ink = os.path.join(tmp, f"chat{n}_{i}.png")
            # The same baseline for every piece: render on a fixed-height strip, trim sideways only.
            run("convert", "-background", "none", "-fill", "#111111", "-font", FONT, "-pointsize", str(points),
                f"label:{text}", ink)
            inks.append((kind, text, ink) + size_of(ink))
        line_w = sum(iw for _, _, _, iw, _ in inks)
        line_h = max(ih for _, _, _, _, ih in inks)
        bw, bh = line_w + 48, line_h + 36
        bx = 150 if side == "left" else w - 150 - bw
        colour = "#ffffff" if side == "left" else "#95ec69"
        cmd += ["-fill", colour, "-draw", f"roundrectangle {bx},{y} {bx + bw},{y + bh} 12,12"]
        cmd += ["-fill", "#cccccc", "-draw", f"roundrectangle {20 if side == 'left' else w - 120},{y} "
                f"{120 if side == 'left' else w - 20},{y + 100} 10,10"]
        x = bx + 24
        for kind, text, ink, iw, ih in inks:
            cmd += [ink, "-geometry", f"+{x}+{y + 18}", "-composite"]
            # The ink of the piece (label: pads the glyphs, so measure them); words around a
            # number are text.
            box = subprocess.run(["convert", ink, "-trim", "-format", "%@", "info:"], check=True,
                                 capture_output=True, text=True).stdout
            gw, gh, gx, gy = (int(v) for v in box.replace("x", "+").split("+"))
            labels.append(f"chat.png\t{kind or 'text'}\t{x + gx},{y + 18 + gy},{x + gx + gw},{y + 18 + gy + gh}\t{text}")
            x += iw
        y += bh + 50
    run(*cmd, "-crop", f"{w}x{y + 40}+0+0", "+repage", "-strip", os.path.join(out, "chat.png"))
    return labels


def plain(out):
    """Photos with nothing to find, for false alarms."""
    labels = []
    for photo in ["photo_baboon.jpg", "photo_fruits.jpg", "photo_building.jpg", "photo_home.jpg"]:
        name = "plain_" + photo.replace(".jpg", ".png").replace("photo_", "")
        run("convert", os.path.join(FIX, photo), "-strip", os.path.join(out, name))
        labels.append(f"{name}\tnone\t0,0,0,0\t")
    return labels


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    tmp = os.path.join(out, "layers")
    os.makedirs(tmp, exist_ok=True)
    labels = faces(out, tmp) + texts(out, tmp) + codes(out, tmp) + chat(out, tmp) + plain(out)
    with open(os.path.join(out, "labels.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(labels) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

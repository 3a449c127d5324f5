#!/usr/bin/python3
"""Builds the labelled pictures that text, numbers and licence plates are measured on.

usage: make_text.py OUTDIR

Writes JPEG and PNG pictures into OUTDIR and OUTDIR/labels.tsv, one line per labelled piece:
    file  kind  x1,y1,x2,y2  text
kinds text, number, plate and none; boxes in picture pixels, right and bottom exclusive, the
bounding box of the piece's ink after every turn and perspective.

  receipt_2mp.jpg / receipt_12mp.jpg  a shop receipt (Chinese and English lines, items and
                                      prices, date, phone number, card tail, total) on paper,
                                      photographed: turned, in perspective, shaded, on a photo;
                                      the same scene at 1600 x 1200 and 4000 x 3000
  chat_2mp.png / chat_12mp.png        a flat chat screenshot (bubbles, names, phone numbers,
                                      e-mail addresses) at 1080 x 1920 and 2592 x 4608
  street_*.jpg                        signs with words put onto real photos in perspective
  label_number.jpg                    "135-7771-8074" in a sans-serif font on a light label
  plate_*.jpg                         licence plates (China blue, green new-energy, yellow;
                                      EU; US) on car photos in perspective; one also at 12 MP
  none_*.jpg                          photos with nothing to find

Backgrounds are the photos of tests/detect/fixtures/ and the street photos of Debian's libdlib19.1
documentation. Everything is deterministic (a fixed random seed).
Needs Pillow (python3-pil), fonts-noto-cjk and fonts-dejavu-core.
"""
import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "fixtures")
CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
CJK_BOLD = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SANS_COND_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"
CARS = [
    "/usr/share/doc/libdlib19.1/examples/mmod_cars_test_image.jpg",
    "",
    "",
    "/usr/share/doc/libdlib19.1/examples/mmod_cars_test_image2.jpg",
]


def font(path, size):
    return ImageFont.truetype(path, size)


def photo(name, w, h):
    path = name if name.startswith("/") else os.path.join(FIX, name)
    if not os.path.exists(path):
        path = os.path.join(FIX, "photo_building.jpg")
    return Image.open(path).convert("RGB").resize((w, h), Image.BICUBIC)


# ---- homographies: 3 x 3 as 9 numbers, solved by Gaussian elimination ----

def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[r][c] != 0:
                f = m[r][c] / m[c][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def homography(src, dst):
    """The H with H(src[i]) = dst[i] for four points."""
    a, b = [], []
    for (x, y), (u, v) in zip(src, dst):
        a.append([x, y, 1, 0, 0, 0, -u * x, -u * y]); b.append(u)
        a.append([0, 0, 0, x, y, 1, -v * x, -v * y]); b.append(v)
    return solve(a, b) + [1.0]


def apply(h, x, y):
    d = h[6] * x + h[7] * y + h[8]
    return (h[0] * x + h[1] * y + h[2]) / d, (h[3] * x + h[4] * y + h[5]) / d


def warp_box(h, box):
    x1, y1, x2, y2 = box
    pts = [apply(h, x, y) for x, y in ((x1, y1), (x2, y1), (x1, y2), (x2, y2))]
    return (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))


def paste_warped(canvas, layer, corners, mask=None):
    """Pastes `layer` onto `canvas` with its corners (tl, tr, br, bl) at `corners`; returns the
    homography from layer to canvas pixels."""
    w, h = layer.size
    src = [(0, 0), (w, 0), (w, h), (0, h)]
    fwd = homography(src, corners)
    inv = homography(corners, src)
    cw, ch = canvas.size
    out = layer.transform((cw, ch), Image.PERSPECTIVE, inv[:8], Image.BICUBIC)
    alpha = (mask or Image.new("L", (w, h), 255)).transform((cw, ch), Image.PERSPECTIVE, inv[:8], Image.BILINEAR)
    canvas.paste(out, (0, 0), alpha)
    return fwd


def ink_box(draw, xy, text, f):
    """Draws text at xy and returns the box of its ink."""
    box = draw.textbbox(xy, text, font=f)
    draw.text(xy, text, font=f, fill=draw.fill_colour)
    return box


class Labels:
    def __init__(self):
        self.lines = []

    def add(self, name, kind, box, text="", scale=1.0):
        x1, y1, x2, y2 = box
        x1, y1 = int(math.floor(x1 * scale)), int(math.floor(y1 * scale))
        x2, y2 = int(math.ceil(x2 * scale)), int(math.ceil(y2 * scale))
        self.lines.append(f"{name}\t{kind}\t{x1},{y1},{x2},{y2}\t{text}")


def shade(img, rng, strength=0.35):
    """Light falling off from one corner, and a little sensor noise."""
    w, h = img.size
    g = Image.linear_gradient("L").rotate(rng.choice([30, 135, 210, 300]), expand=False).resize((w, h))
    g = g.point(lambda v: int(255 - strength * v))
    img = Image.composite(img, Image.new("RGB", (w, h), (0, 0, 0)), g)
    return img.filter(ImageFilter.GaussianBlur(0.6))


# ---- the receipt ----

RECEIPT = [
    ("text", "center", 1.5, CJK_BOLD, "华联超市（中关村店）"),
    ("text", "center", 1.0, SANS_BOLD, "HUALIAN SUPERMARKET"),
    ("text", "left", 0.9, CJK, "地址：北京市海淀区中关村大街 27 号"),
    ("phone", "left", 0.9, CJK, "电话：", "010-6255 8866"),
    ("text", "left", 0.9, CJK, "日期 2026-12-24 18:42   收银员 07"),
    ("rule",),
    ("item", "牛奶 Milk 1L", "12.50"),
    ("item", "全麦面包 Bread", "8.90"),
    ("item", "鸡蛋 Eggs x12", "15.80"),
    ("item", "苹果 Apples 1.2kg", "14.40"),
    ("item", "矿泉水 Water x6", "9.00"),
    ("item", "Coffee beans 250g", "48.00"),
    ("item", "洗衣液 Detergent", "32.90"),
    ("item", "酸奶 Yogurt x4", "11.60"),
    ("item", "香蕉 Bananas", "6.30"),
    ("item", "Paper towels", "13.90"),
    ("item", "大米 Rice 5kg", "39.90"),
    ("item", "橄榄油 Olive oil", "59.00"),
    ("rule",),
    ("item", "合计 TOTAL", "272.20"),
    ("item", "银行卡 VISA **** 6789", "272.20"),
    ("text", "left", 0.9, CJK, "会员手机 138****5521  积分 141"),
    ("phone", "left", 0.9, SANS, "Hotline ", "400-820-8820"),
    ("text", "center", 1.0, CJK, "谢谢惠顾 欢迎再次光临"),
    ("text", "center", 0.9, SANS, "Thank you for shopping"),
]


def receipt_paper(unit):
    """The paper of the receipt with `unit` px letters; returns the image and labels on it."""
    w = int(unit * 24)
    lines_h = int(unit * 1.9 * (len(RECEIPT) + 3))
    paper = Image.new("RGB", (w, lines_h), (246, 244, 236))
    d = ImageDraw.Draw(paper)
    d.fill_colour = (88, 86, 92)  # thermal print, faded
    labels = []
    margin = int(unit * 1.2)
    y = int(unit * 1.2)
    for entry in RECEIPT:
        if entry[0] == "rule":
            d.line([(margin, y + unit // 2), (w - margin, y + unit // 2)], fill=(90, 90, 90), width=max(1, unit // 12))
            y += int(unit * 1.1)
            continue
        if entry[0] == "item":
            f = font(CJK, unit)
            labels.append(("text", ink_box(d, (margin, y), entry[1], f), entry[1]))
            pw = d.textlength(entry[2], font=f)
            labels.append(("text", ink_box(d, (w - margin - pw, y), entry[2], f), entry[2]))
            y += int(unit * 1.8)
            continue
        kind, align, size, face = entry[0], entry[1], entry[2], entry[3]
        f = font(face, int(unit * size))
        text = "".join(entry[4:])
        tw = d.textlength(text, font=f)
        x = (w - tw) / 2 if align == "center" else margin
        if kind == "phone":
            lead, number = entry[4], entry[5]
            labels.append(("text", ink_box(d, (x, y), lead, f), lead.strip()))
            labels.append(("number", ink_box(d, (x + d.textlength(lead, font=f), y), number, f), number))
        else:
            labels.append(("text", ink_box(d, (x, y), text, f), text))
        y += int(unit * 1.9 * size)
    return paper.crop((0, 0, w, y + int(unit * 1.5))), labels


def curled(paper, amplitude, wavelength):
    """The paper as it lies after being folded in a pocket: rows shifted up and down along the
    width. Returns the image and the shift at each column (added to a label's box)."""
    w, h = paper.size
    out = Image.new("RGB", (w, h + 2 * amplitude), (246, 244, 236))
    shift = [int(round(amplitude * (1 + math.sin(2 * math.pi * x / wavelength)))) for x in range(w)]
    for x in range(0, w, 4):
        strip = paper.crop((x, 0, min(w, x + 4), h))
        out.paste(strip, (x, shift[x]))
    return out, shift


def receipt(out, lab):
    rng = random.Random(7)
    W, H = 4000, 3000
    scene = photo("photo_fruits.jpg", W, H).filter(ImageFilter.GaussianBlur(3))
    paper, pieces = receipt_paper(56)
    paper, shift = curled(paper, 14, 900)
    pieces = [(kind, (x1, y1 + min(shift[int(x)] for x in range(int(x1), min(len(shift), int(x2) + 1))), x2,
                      y2 + max(shift[int(x)] for x in range(int(x1), min(len(shift), int(x2) + 1)))), text)
              for kind, (x1, y1, x2, y2), text in pieces]
    pw, ph = paper.size
    k = 2500 / ph  # the paper fills most of the height: letters of about 36 px, 14 px at 2 MP
    cx, cy = W / 2 + 150, H / 2 + 60
    a = math.radians(4)
    hw, hh = pw * k / 2, ph * k / 2
    corners = []
    for i, (sx, sy) in enumerate(((-1, -1), (1, -1), (1, 1), (-1, 1))):
        # perspective: the top edge a little narrower than the bottom one
        x, y = sx * hw * (0.88 if sy < 0 else 1.0), sy * hh
        corners.append((cx + x * math.cos(a) - y * math.sin(a), cy + x * math.sin(a) + y * math.cos(a)))
    h = paste_warped(scene, paper, corners)
    scene = shade(scene, rng, 0.5).filter(ImageFilter.GaussianBlur(2.0))
    for name, scale, size in (("receipt_12mp.jpg", 1.0, (W, H)), ("receipt_2mp.jpg", 0.4, (1600, 1200))):
        img = scene if scale == 1.0 else scene.resize(size, Image.LANCZOS)
        img.save(os.path.join(out, name), quality=80)
        for kind, box, text in pieces:
            lab.add(name, kind, warp_box(h, box), text, scale)


# ---- the chat screenshot ----

CHAT = [
    ("left", "李娜", [("text", "明天的会议改到下午三点")]),
    ("right", "", [("text", "好的，我的手机号是 "), ("number", "13912345678")]),
    ("left", "李娜", [("text", "发票抬头写公司，邮箱 "), ("number", "finance@tessaro.cn")]),
    ("right", "", [("text", "Call me at "), ("number", "+86 138-0013-8000")]),
    ("left", "王强", [("text", "身份证号 "), ("number", "320102198805061234")]),
    ("right", "", [("text", "Send the invoice to "), ("number", "li.na@example.com")]),
    ("left", "王强", [("text", "收到，谢谢！")]),
    ("right", "", [("text", "座机 "), ("number", "021-6234 5678")]),
]


def chat(out, lab, name, s, size):
    W, H = size
    img = Image.new("RGB", (W, H), (237, 237, 237))
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, W, int(110 * s)], fill=(247, 247, 247))
    d.fill_colour = (17, 17, 17)
    title = font(CJK, int(40 * s))
    tw = d.textlength("项目群（5）", font=title)
    lab.add(name, "text", ink_box(d, ((W - tw) / 2, 32 * s), "项目群（5）", title), "项目群（5）")
    body, small = font(CJK, int(34 * s)), font(CJK, int(24 * s))
    y = 160 * s
    for side, who, pieces in CHAT:
        if who:
            d.fill_colour = (120, 120, 120)
            lab.add(name, "text", ink_box(d, (150 * s, y), who, small), who)
            y += 38 * s
        widths = [d.textlength(t, font=body) for _, t in pieces]
        bw, bh = sum(widths) + 48 * s, 34 * s * 1.6 + 24 * s
        bx = 150 * s if side == "left" else W - 150 * s - bw
        d.rounded_rectangle([bx, y, bx + bw, y + bh], radius=int(12 * s),
                            fill=(255, 255, 255) if side == "left" else (149, 236, 105))
        ax = 30 * s if side == "left" else W - 120 * s
        d.rounded_rectangle([ax, y, ax + 90 * s, y + 90 * s], radius=int(10 * s), fill=(200, 200, 205))
        x = bx + 24 * s
        d.fill_colour = (17, 17, 17)
        for (kind, text), tw in zip(pieces, widths):
            lab.add(name, kind, ink_box(d, (x, y + 16 * s), text, body), text.strip())
            x += tw
        y += max(bh, 90 * s) + 40 * s
    img.save(os.path.join(out, name))


# ---- street signs ----

STREET = [
    ("street_a.jpg", "photo_building.jpg", [
        ((180, 140), 0.9, -4, (180, 30, 30), (255, 255, 255), SANS_BOLD, 64, ["PHARMACY", "OPEN 24H"]),
        ((900, 700), 1.0, 5, (20, 90, 40), (255, 255, 255), CJK_BOLD, 72, ["停车场 入口"]),
        ((1000, 200), 0.8, 0, (240, 240, 230), (30, 30, 30), SANS_BOLD, 48, ["Main Street Bakery"]),
    ]),
    ("street_b.jpg", CARS[3], [
        ((300, 300), 1.0, 3, (20, 60, 150), (255, 255, 255), CJK_BOLD, 60, ["北京路 步行街"]),
        ((1000, 150), 0.85, -6, (250, 200, 0), (20, 20, 20), SANS_BOLD, 56, ["SCHOOL ZONE", "SLOW"]),
        ((700, 850), 1.0, 0, (255, 255, 255), (200, 20, 20), CJK_BOLD, 64, ["禁止停车"]),
    ]),
    ("street_c.jpg", "photo_home.jpg", [
        ((120, 200), 1.0, -2, (30, 30, 30), (255, 220, 120), SANS_BOLD, 70, ["CAFE", "Fresh Coffee"]),
        ((880, 560), 0.9, 7, (200, 30, 30), (255, 255, 255), CJK_BOLD, 66, ["火锅 外卖"]),
        ((820, 180), 1.0, 0, (240, 240, 240), (20, 60, 150), SANS_BOLD, 52, ["EXIT 12 Airport"]),
    ]),
]


def sign_layer(bg, fg, face, size, rows):
    f = font(face, size)
    tmp = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    pad = size // 2
    widths = [tmp.textlength(r, font=f) for r in rows]
    w = int(max(widths) + 2 * pad)
    line_h = int(size * 1.35)
    h = int(len(rows) * line_h + 2 * pad - (line_h - size))
    layer = Image.new("RGB", (w, h), bg)
    d = ImageDraw.Draw(layer)
    d.fill_colour = fg
    words = []
    for i, r in enumerate(rows):
        x = (w - widths[i]) / 2
        y = pad + i * line_h - size * 0.15
        for word in r.split(" "):
            words.append((ink_box(d, (x, y), word, f), word))
            x += tmp.textlength(word + " ", font=f)
    return layer, words


def street(out, lab):
    for name, bgname, signs in STREET:
        W, H = 1600, 1200
        scene = photo(bgname, W, H)
        for (x, y), squeeze, degrees, bg, fg, face, size, rows in signs:
            # signs seen from afar: letters of 24 to 42 px, the far edge shorter
            layer, words = sign_layer(bg, fg, face, int(size * 0.6), rows)
            squeeze *= 0.9
            w, h = layer.size
            a = math.radians(degrees)
            cx, cy = x + w / 2, y + h / 2
            corners = []
            for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                px, py = sx * w / 2, sy * h / 2 * (squeeze if sx > 0 else 1.0)
                corners.append((cx + px * math.cos(a) - py * math.sin(a), cy + px * math.sin(a) + py * math.cos(a)))
            hm = paste_warped(scene, layer, corners)
            for box, word in words:
                lab.add(name, "text", warp_box(hm, box), word)
        scene.filter(ImageFilter.GaussianBlur(0.5)).save(os.path.join(out, name), quality=90)


# ---- the plain number on a label ----

def label_number(out, lab):
    name = "label_number.jpg"
    scene = photo("photo_fruits.jpg", 1600, 1200)
    f = font(SANS, 42)  # digits about 30 px tall
    tmp = ImageDraw.Draw(Image.new("RGB", (1, 1)))
    text = "135-7771-8074"
    box = tmp.textbbox((0, 0), text, font=f)
    layer = Image.new("RGB", (box[2] + 60, box[3] + 40), (238, 236, 228))
    d = ImageDraw.Draw(layer)
    d.fill_colour = (40, 40, 44)
    ink = ink_box(d, (30, 14), text, f)
    scene.paste(layer, (620, 700))
    lab.add(name, "number", (ink[0] + 620, ink[1] + 700, ink[2] + 620, ink[3] + 700), text)
    scene.save(os.path.join(out, name), quality=90)


# ---- licence plates ----

def plate_layer(style, text, h=140):
    """A plate `h` px tall in the style of a country; returns the layer and the characters' ink box."""
    if style in ("cn_blue", "cn_green", "cn_yellow"):
        w = int(h * 440 / 140)
        bg = {"cn_blue": (16, 62, 160), "cn_yellow": (240, 190, 20), "cn_green": (120, 200, 120)}[style]
        fg = (250, 250, 250) if style == "cn_blue" else (15, 15, 15)
        layer = Image.new("RGB", (w, h), bg)
        d = ImageDraw.Draw(layer)
        if style == "cn_green":  # new-energy plates fade from green to white at the top
            for y in range(h):
                t = y / h
                d.line([(0, y), (w, y)], fill=(int(235 - 120 * t), int(250 - 50 * t), int(235 - 120 * t)))
        d.rounded_rectangle([4, 4, w - 5, h - 5], radius=h // 12, outline=fg, width=max(2, h // 45))
        first, rest = text.split("·")
        size = int(h * 0.66)
        while True:
            f = font(CJK_BOLD, size)
            tw = d.textlength(first, font=f) + d.textlength(rest, font=f) + h * 0.25
            if tw <= w * 0.9:
                break
            size -= 2
        d.fill_colour = fg
        x = (w - tw) / 2
        y = h * 0.5 - f.getbbox("8")[3] * 0.55
        b1 = ink_box(d, (x, y), first, f)
        x += d.textlength(first, font=f)
        d.ellipse([x + h * 0.08, h * 0.47, x + h * 0.16, h * 0.55], fill=fg)
        b2 = ink_box(d, (x + h * 0.25, y), rest, f)
        return layer, (min(b1[0], b2[0]), min(b1[1], b2[1]), max(b1[2], b2[2]), max(b1[3], b2[3]))
    if style in ("eu_d", "eu_f"):
        w = int(h * 520 / 110)
        layer = Image.new("RGB", (w, h), (250, 250, 245))
        d = ImageDraw.Draw(layer)
        d.rounded_rectangle([2, 2, w - 3, h - 3], radius=h // 10, outline=(20, 20, 20), width=max(2, h // 30))
        strip = int(h * 0.36)
        d.rectangle([5, 5, strip, h - 6], fill=(0, 51, 153))
        d.fill_colour = (250, 250, 250)
        cf = font(SANS_BOLD, int(h * 0.3))
        cc = "D" if style == "eu_d" else "F"
        d.text(((strip - d.textlength(cc, font=cf)) / 2 + 3, h * 0.55), cc, font=cf, fill=(250, 250, 250))
        f = font(SANS_COND_BOLD, int(h * 0.72))
        d.fill_colour = (15, 15, 15)
        tw = d.textlength(text, font=f)
        x = strip + (w - strip - tw) / 2
        box = ink_box(d, (x, h * 0.5 - f.getbbox("8")[3] * 0.56), text, f)
        return layer, box
    # US: a white plate, dark blue characters, the state's name above them
    w = int(h * 12 / 6)
    layer = Image.new("RGB", (w, h), (245, 245, 240))
    d = ImageDraw.Draw(layer)
    d.rounded_rectangle([2, 2, w - 3, h - 3], radius=h // 10, outline=(60, 60, 60), width=max(2, h // 40))
    state = "California" if style == "us_ca" else "NEW YORK"
    sf = font(SANS_BOLD, int(h * 0.16))
    d.text(((w - d.textlength(state, font=sf)) / 2, h * 0.06), state, font=sf, fill=(190, 30, 30))
    size = int(h * 0.52)
    while d.textlength(text, font=font(SANS_COND_BOLD, size)) > w * 0.88:
        size -= 2
    f = font(SANS_COND_BOLD, size)
    d.fill_colour = (20, 30, 90)
    tw = d.textlength(text, font=f)
    box = ink_box(d, ((w - tw) / 2, h * 0.3), text, f)
    return layer, box


PLATES = [
    # name, car photo, crop of it, picture size, style, characters, plate height, place, turn
    ("plate_cn_blue.jpg", 0, None, (4000, 3000), "cn_blue", "京A·12345", 70, (1160, 640), 3),
    ("plate_cn_green.jpg", 0, None, (1600, 1200), "cn_green", "沪A·D12345", 56, (170, 680), -3),
    ("plate_cn_yellow.jpg", 3, (700, 0, 1900, 614), (1600, 820), "cn_yellow", "粤B·6K789", 60, (660, 540), 2),
    ("plate_eu_d.jpg", 0, None, (1600, 1200), "eu_d", "B-MW 1234", 50, (1130, 650), -2),
    ("plate_eu_f.jpg", 3, (700, 0, 1900, 614), (1600, 820), "eu_f", "AB-123-CD", 44, (640, 550), 3),
    ("plate_us_ca.jpg", 3, (0, 100, 1300, 614), (1600, 630), "us_ca", "7ABC123", 80, (480, 320), 0),
    ("plate_us_ny.jpg", 0, None, (1600, 1200), "us_ny", "ABC-1234", 76, (600, 640), -4),
]


def plates(out, lab):
    for name, car, crop, (W, H), style, text, height, (x, y), degrees in PLATES:
        big = W == 4000
        path = CARS[car] if os.path.exists(CARS[car]) else os.path.join(FIX, "photo_home.jpg")
        src = Image.open(path).convert("RGB")
        if crop and os.path.exists(CARS[car]):
            src = src.crop(crop)
        scene = src.resize((W, H), Image.BICUBIC)
        k = W / 1600
        layer, ink = plate_layer(style, text)
        w, h = layer.size
        s = height * k / h
        a = math.radians(degrees)
        cx, cy = x * k + w * s / 2, y * k + h * s / 2
        corners = []
        for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            px, py = sx * w * s / 2, sy * h * s / 2 * (0.92 if sx > 0 else 1.0)
            corners.append((cx + px * math.cos(a) - py * math.sin(a), cy + px * math.sin(a) + py * math.cos(a)))
        hm = paste_warped(scene, layer, corners)
        scene = scene.filter(ImageFilter.GaussianBlur(0.7 * k))
        scene.save(os.path.join(out, name), quality=90)
        lab.add(name, "plate", warp_box(hm, ink), text)
        if big:  # the same scene at 2 MP
            small = name.replace(".jpg", "_2mp.jpg")
            scene.resize((1600, 1200), Image.LANCZOS).save(os.path.join(out, small), quality=90)
            lab.add(small, "plate", warp_box(hm, ink), text, 0.4)


def nothing(out, lab):
    for name, bg, size in (("none_baboon.jpg", "photo_baboon.jpg", (1600, 1200)),
                           ("none_fruits.jpg", "photo_fruits.jpg", (1600, 1200)),
                           ("none_home_12mp.jpg", "photo_home.jpg", (4000, 3000))):
        photo(bg, *size).save(os.path.join(out, name), quality=90)
        lab.lines.append(f"{name}\tnone\t0,0,0,0\t")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lab = Labels()
    receipt(out, lab)
    chat(out, lab, "chat_2mp.png", 1.0, (1080, 1920))
    chat(out, lab, "chat_12mp.png", 2.4, (2592, 4608))
    street(out, lab)
    label_number(out, lab)
    plates(out, lab)
    nothing(out, lab)
    with open(os.path.join(out, "labels.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(lab.lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())

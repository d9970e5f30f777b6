#!/usr/bin/python3
"""Draws every picture the agent ships with: the logo, the program icon, the backgrounds,
the lock-screen icon and the main window's button icons.

Run it from anywhere: `python3 agent/img/draw_pictures.py`. It writes its output next to
itself; the output is committed, so a build needs no Python. Everything is drawn from plain
shapes and the DejaVu font; nothing is copied from elsewhere.

Shapes are drawn at four times the final size and scaled down, which gives smooth edges.
"""

import math
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "icons")

SS = 4  # supersampling factor

TEAL = (7, 165, 189, 255)       # the title bar colour of the main window
TEAL_DARK = (4, 110, 128, 255)
ORANGE = (252, 83, 8, 255)      # the name label colour
WHITE = (255, 255, 255, 255)
INK = (31, 41, 55, 255)
RED = (220, 38, 38, 255)
GREEN = (22, 163, 74, 255)
BLUE = (37, 99, 235, 255)
AMBER = (245, 158, 11, 255)
GREY = (107, 114, 128, 255)

FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_BOOK = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def font(path, size):
    return ImageFont.truetype(path, round(size))


class Canvas:
    """A supersampled RGBA drawing surface; coordinates are in final pixels."""

    def __init__(self, w, h, bg=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.img = Image.new("RGBA", (w * SS, h * SS), bg)
        self.d = ImageDraw.Draw(self.img)

    @staticmethod
    def _p(v):
        return [round(x * SS) for x in v]

    def rrect(self, box, r, fill=None, outline=None, width=0):
        self.d.rounded_rectangle(self._p(box), radius=r * SS, fill=fill, outline=outline,
                                 width=round(width * SS))

    def rect(self, box, fill=None, outline=None, width=0):
        self.d.rectangle(self._p(box), fill=fill, outline=outline, width=round(width * SS))

    def ellipse(self, box, fill=None, outline=None, width=0):
        self.d.ellipse(self._p(box), fill=fill, outline=outline, width=round(width * SS))

    def circle(self, cx, cy, r, **kw):
        self.ellipse((cx - r, cy - r, cx + r, cy + r), **kw)

    def poly(self, pts, fill=None, outline=None):
        self.d.polygon([(x * SS, y * SS) for x, y in pts], fill=fill, outline=outline)

    def line(self, pts, fill, width, joint="curve"):
        self.d.line([(x * SS, y * SS) for x, y in pts], fill=fill, width=round(width * SS),
                    joint=joint)
        # round caps
        for x, y in (pts[0], pts[-1]):
            r = width / 2
            self.circle(x, y, r, fill=fill)

    def arc(self, box, start, end, fill, width):
        self.d.arc(self._p(box), start, end, fill=fill, width=round(width * SS))

    def text(self, xy, s, fnt_path, size, fill, anchor="la"):
        self.d.text((xy[0] * SS, xy[1] * SS), s, font=font(fnt_path, size * SS), fill=fill,
                    anchor=anchor)

    def text_width(self, s, fnt_path, size):
        return self.d.textlength(s, font=font(fnt_path, size * SS)) / SS

    def result(self):
        return self.img.resize((self.w, self.h), Image.LANCZOS)


def shadow_under(img, offset=(0, 2), blur=3, alpha=90):
    """Puts a soft drop shadow of the picture's own shape under it."""
    a = img.split()[3]
    sh = Image.new("RGBA", img.size, (0, 0, 0, 0))
    sh.putalpha(a.point(lambda v: v * alpha // 255))
    sh = sh.filter(ImageFilter.GaussianBlur(blur))
    out = Image.new("RGBA", img.size, (0, 0, 0, 0))
    out.alpha_composite(sh, offset)
    out.alpha_composite(img)
    return out


# ---------------------------------------------------------------------------
# Program icon: a teal rounded square holding a small desk monitor with an "N".

def draw_program_icon(size=256):
    c = Canvas(size, size)
    s = size / 256
    c.rrect((8 * s, 8 * s, 248 * s, 248 * s), 52 * s, fill=TEAL)
    # a lighter band across the top gives the tile some depth
    c.rrect((8 * s, 8 * s, 248 * s, 128 * s), 52 * s, fill=(40, 188, 210, 255))
    c.rect((8 * s, 90 * s, 248 * s, 128 * s), fill=(40, 188, 210, 255))
    c.rect((8 * s, 128 * s, 248 * s, 170 * s), fill=TEAL)
    # monitor
    c.rrect((44 * s, 52 * s, 212 * s, 170 * s), 14 * s, fill=WHITE)
    c.rrect((56 * s, 64 * s, 200 * s, 158 * s), 6 * s, fill=TEAL_DARK)
    c.poly([(112 * s, 170 * s), (144 * s, 170 * s), (152 * s, 196 * s), (104 * s, 196 * s)],
           fill=WHITE)
    c.rrect((78 * s, 192 * s, 178 * s, 206 * s), 7 * s, fill=WHITE)
    # the letter N on the screen
    c.text((128 * s, 112 * s), "N", FONT_BOLD, 78 * s, WHITE, anchor="mm")
    # an orange spark: the class is live
    c.circle(196 * s, 60 * s, 22 * s, fill=WHITE)
    c.circle(196 * s, 60 * s, 16 * s, fill=ORANGE)
    return c.result()


# ---------------------------------------------------------------------------
# Logo: the icon tile and the word mark, on a transparent background (640 x 144).

def draw_logo():
    w, h = 640, 144
    c = Canvas(w, h)
    tile = draw_program_icon(128)
    word = "Norudesk"
    size = 74
    tw = c.text_width(word, FONT_BOLD, size)
    total = 128 + 22 + tw
    x0 = (w - total) / 2
    c.text((x0 + 150, 66), word, FONT_BOLD, size, TEAL_DARK, anchor="lm")
    c.text((x0 + 153, 116), "LỚP HỌC KẾT NỐI", FONT_BOOK, 22, ORANGE, anchor="lm")
    img = c.result()
    img.alpha_composite(tile, (round(x0), 8))
    return shadow_under(img, (0, 2), 2, 60)


# ---------------------------------------------------------------------------
# Panel background: a calm light gradient with soft rounded shapes (1920 x 1080, JPEG).
# The panel shows it centred and unscaled, so it is large enough for a maximised window.

def draw_panel_background():
    w, h = 1920, 1080
    top = (232, 248, 251)
    bottom = (255, 244, 236)
    column = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / (h - 1)
        column.putpixel((0, y), tuple(round(top[i] * (1 - t) + bottom[i] * t) for i in range(3)))
    img = column.resize((w, h))
    layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(layer)
    cx, cy = w // 2, h // 2
    d.ellipse((cx - 700, cy - 420, cx - 100, cy + 80), fill=(7, 165, 189, 34))
    d.ellipse((cx + 160, cy + 20, cx + 720, cy + 580), fill=(252, 83, 8, 22))
    d.ellipse((cx + 220, cy - 460, cx + 580, cy - 100), fill=(7, 165, 189, 18))
    d.ellipse((cx - 520, cy + 40, cx - 140, cy + 420), fill=(252, 150, 60, 18))
    layer = layer.filter(ImageFilter.GaussianBlur(30))
    out = img.convert("RGBA")
    out.alpha_composite(layer)
    return out.convert("RGB")


# ---------------------------------------------------------------------------
# Exam background: pale paper with faint ruled lines and a margin (1600 x 1000).

def draw_exam_background():
    w, h = 1600, 1000
    img = Image.new("RGBA", (w, h), (248, 251, 253, 255))
    d = ImageDraw.Draw(img)
    for y in range(60, h, 40):
        d.line((0, y, w, y), fill=(210, 226, 236, 255), width=1)
    d.line((120, 0, 120, h), fill=(252, 170, 140, 255), width=2)
    glow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    g = ImageDraw.Draw(glow)
    g.ellipse((1100, -300, 1900, 400), fill=(7, 165, 189, 30))
    g.ellipse((-300, 700, 500, 1400), fill=(252, 83, 8, 18))
    glow = glow.filter(ImageFilter.GaussianBlur(60))
    img.alpha_composite(glow)
    return img


# ---------------------------------------------------------------------------
# Lock-screen icon: a white padlock on transparent, shown on the dark overlay (256 x 256).

def draw_lock_icon():
    c = Canvas(256, 256)
    c.arc((64, 20, 192, 148), 180, 360, WHITE, 22)
    c.rect((64, 84, 86, 120), fill=WHITE)
    c.rect((170, 84, 192, 120), fill=WHITE)
    c.rrect((36, 110, 220, 240), 24, fill=WHITE)
    c.circle(128, 162, 18, fill=(30, 30, 30, 255))
    c.poly([(118, 166), (138, 166), (144, 208), (112, 208)], fill=(30, 30, 30, 255))
    return c.result()


# ---------------------------------------------------------------------------
# Button icons, 96 x 96 (shown at 48 x 48).

def icon_hand():
    c = Canvas(96, 96)
    skin = AMBER
    edge = (180, 100, 6, 255)
    # fingers
    for x, top in ((30, 16), (42, 10), (54, 12), (66, 20)):
        c.rrect((x - 5.5, top, x + 5.5, 58), 5.5, fill=skin, outline=edge, width=1.5)
    # thumb, leaning out to the left
    c.poly([(22, 46), (30, 40), (40, 58), (32, 66)], fill=skin)
    c.line([(26, 44), (36, 62)], fill=skin, width=11)
    # palm
    c.rrect((24, 44, 72, 86), 16, fill=skin, outline=edge, width=1.5)
    c.rect((26, 44, 70, 56), fill=skin)
    # motion marks: the hand is raised
    c.arc((66, 4, 92, 30), 300, 30, ORANGE, 3)
    c.arc((4, 4, 30, 30), 150, 240, ORANGE, 3)
    return c.result()


def icon_chat():
    c = Canvas(96, 96)
    c.rrect((6, 10, 64, 54), 14, fill=TEAL)
    c.poly([(16, 50), (30, 52), (12, 66)], fill=TEAL)
    for x in (22, 35, 48):
        c.circle(x, 32, 4, fill=WHITE)
    c.rrect((36, 40, 90, 80), 14, fill=ORANGE, outline=WHITE, width=3)
    c.poly([(76, 78), (64, 79), (82, 92)], fill=ORANGE)
    c.line([(48, 54), (78, 54)], fill=WHITE, width=4)
    c.line([(48, 66), (70, 66)], fill=WHITE, width=4)
    return c.result()


def icon_send_file():
    c = Canvas(96, 96)
    paper = (241, 245, 249, 255)
    c.poly([(18, 8), (58, 8), (78, 28), (78, 88), (18, 88)], fill=paper)
    c.poly([(18, 8), (58, 8), (78, 28), (78, 88), (18, 88)], outline=BLUE)
    c.line([(18, 8), (58, 8), (78, 28), (78, 88), (18, 88), (18, 8)], fill=BLUE, width=3,
           joint=None)
    c.poly([(58, 8), (58, 28), (78, 28)], fill=(191, 219, 254, 255))
    for y in (40, 50):
        c.line([(28, y), (52, y)], fill=(148, 163, 184, 255), width=3)
    # up arrow in a green disc: the file goes to the teacher
    c.circle(64, 66, 22, fill=GREEN, outline=WHITE, width=3)
    c.poly([(64, 52), (76, 66), (69, 66), (69, 78), (59, 78), (59, 66), (52, 66)], fill=WHITE)
    return c.result()


def icon_devices():
    c = Canvas(96, 96)
    # microphone
    c.rrect((26, 8, 50, 50), 12, fill=INK)
    for y in (20, 28, 36):
        c.line([(31, y), (45, y)], fill=(120, 130, 145, 255), width=2)
    c.arc((18, 24, 58, 62), 0, 180, INK, 4)
    c.line([(38, 62), (38, 76)], fill=INK, width=4)
    c.line([(26, 78), (50, 78)], fill=INK, width=4)
    # gear: pick the devices
    cx, cy, r = 68, 66, 16
    teeth = []
    for i in range(16):
        a = i * math.pi / 8
        rr = r + 6 if i % 2 == 0 else r
        teeth.append((cx + rr * math.cos(a - 0.12), cy + rr * math.sin(a - 0.12)))
        teeth.append((cx + rr * math.cos(a + 0.12), cy + rr * math.sin(a + 0.12)))
    c.poly(teeth, fill=TEAL)
    c.circle(cx, cy, r, fill=TEAL)
    c.circle(cx, cy, 7, fill=WHITE)
    return c.result()


def icon_rec():
    c = Canvas(96, 96)
    c.circle(48, 48, 40, fill=WHITE, outline=(203, 213, 225, 255), width=3)
    c.circle(48, 48, 24, fill=RED)
    c.circle(42, 42, 7, fill=(248, 113, 113, 255))
    return c.result()


def icon_play_rec():
    c = Canvas(96, 96)
    c.circle(44, 48, 36, fill=GREEN)
    c.poly([(34, 30), (62, 48), (34, 66)], fill=WHITE)
    # sound waves
    c.arc((60, 24, 92, 72), 300, 60, TEAL_DARK, 4)
    c.arc((70, 14, 100, 82), 305, 55, TEAL_DARK, 4)
    return c.result()


def icon_save_rec():
    c = Canvas(96, 96)
    c.poly([(10, 10), (72, 10), (86, 24), (86, 86), (10, 86)], fill=BLUE)
    c.rrect((24, 10, 66, 36), 3, fill=(219, 234, 254, 255))
    c.rect((54, 15, 62, 31), fill=BLUE)
    c.rrect((20, 48, 76, 86), 4, fill=WHITE)
    # a small waveform on the label: it is a recording
    pts = []
    for i in range(25):
        x = 26 + i * 2
        y = 67 + 11 * math.sin(i * 0.9) * math.exp(-((i - 12) ** 2) / 60)
        pts.append((x, y))
    c.line(pts, fill=RED, width=3)
    return c.result()


def icon_reselect_server():
    c = Canvas(96, 96)
    for i, y in enumerate((10, 34)):
        c.rrect((14, y, 62, y + 20), 5, fill=INK)
        c.circle(24, y + 10, 3.5, fill=GREEN if i == 0 else AMBER)
        c.line([(34, y + 10), (54, y + 10)], fill=(120, 130, 145, 255), width=3)
    c.line([(38, 56), (38, 66)], fill=INK, width=4)
    c.line([(20, 68), (56, 68)], fill=INK, width=4)
    # circular arrows: choose again
    cx, cy = 68, 68
    c.arc((cx - 20, cy - 20, cx + 20, cy + 20), 200, 340, TEAL, 6)
    c.arc((cx - 20, cy - 20, cx + 20, cy + 20), 20, 160, TEAL, 6)
    c.poly([(cx + 22, cy - 16), (cx + 24, cy - 1), (cx + 9, cy - 6)], fill=TEAL)
    c.poly([(cx - 22, cy + 16), (cx - 24, cy + 1), (cx - 9, cy + 6)], fill=TEAL)
    return c.result()


def icon_uninstall():
    c = Canvas(96, 96)
    c.rrect((36, 6, 60, 18), 4, fill=GREY)
    c.rrect((14, 14, 82, 26), 5, fill=RED)
    c.poly([(20, 30), (76, 30), (70, 90), (26, 90)], fill=RED)
    for x in (35, 48, 61):
        c.line([(x, 40), (x - (x - 48) * 0.1, 80)], fill=(254, 202, 202, 255), width=4)
    return c.result()


BUTTON_ICONS = {
    "hand.png": icon_hand,
    "chat.png": icon_chat,
    "send_file.png": icon_send_file,
    "choose_devices_rec.png": icon_devices,
    "rec.png": icon_rec,
    "play_rec.png": icon_play_rec,
    "save_rec.png": icon_save_rec,
    "reselect_server.png": icon_reselect_server,
    "uninstall.png": icon_uninstall,
}


def main():
    os.makedirs(ICONS, exist_ok=True)
    icon = draw_program_icon(256)
    icon.save(os.path.join(HERE, "NORU.png"), optimize=True)
    icon.save(os.path.join(HERE, "NORU.ico"),
              sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])
    draw_logo().save(os.path.join(HERE, "logo.png"), optimize=True)
    draw_panel_background().save(os.path.join(HERE, "bg.jpg"), quality=90)
    draw_exam_background().save(os.path.join(HERE, "bg_exam.png"), optimize=True)
    draw_lock_icon().save(os.path.join(HERE, "lock_screen.png"), optimize=True)
    for name, fn in BUTTON_ICONS.items():
        shadow_under(fn(), (0, 1), 1.2, 70).save(os.path.join(ICONS, name), optimize=True)


if __name__ == "__main__":
    main()

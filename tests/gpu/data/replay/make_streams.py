#!/usr/bin/env python3
"""Writes the GP0/GP1 word streams of the golden GPU replays.

Run from this folder: python3 make_streams.py. The golden PNGs beside the
streams were made once with gpu_replay and checked by eye.
"""


def vtx(x, y):
    return ((y & 0x7FF) << 16) | (x & 0x7FF)


def rgb(r, g, b):
    return (b << 16) | (g << 8) | r


def c15(r, g, b):
    return (b << 10) | (g << 5) | r


class Stream:
    def __init__(self, title):
        self.lines = ["# " + title]

    def gp0(self, *words, note=None):
        text = "gp0 " + " ".join("%08X" % (w & 0xFFFFFFFF) for w in words)
        self.lines.append(text + ("  # " + note if note else ""))

    def gp1(self, *words, note=None):
        text = "gp1 " + " ".join("%08X" % (w & 0xFFFFFFFF) for w in words)
        self.lines.append(text + ("  # " + note if note else ""))

    def raw(self, line):
        self.lines.append(line)

    def display_320x240(self, depth24=False):
        self.gp1(0x00000000, note="reset")
        self.gp1(0x08000001 | (0x10 if depth24 else 0), note="320 wide, NTSC")
        self.gp1(0x06000000 | 0x260 | (0xC60 << 12), note="horizontal range")
        self.gp1(0x07000000 | 16 | (256 << 10), note="vertical range")
        self.gp1(0x05000000, note="display at (0, 0)")
        self.gp1(0x03000000, note="display on")
        self.gp0(0xE3000000, 0xE4000000 | (239 << 10) | 319, 0xE5000000, note="area and offset")

    def upload(self, x, y, w, h, pixels):
        self.gp0(0xA0000000, vtx(x, y), (h << 16) | w, note="upload %dx%d at (%d, %d)" % (w, h, x, y))
        if len(pixels) % 2:
            pixels = pixels + [0]
        words = [pixels[i] | (pixels[i + 1] << 16) for i in range(0, len(pixels), 2)]
        for i in range(0, len(words), 8):
            self.gp0(*words[i:i + 8])

    def write(self, name):
        with open(name, "w") as f:
            f.write("\n".join(self.lines) + "\n")


def shapes():
    s = Stream("flat and gouraud polygons, lines and rectangles")
    s.display_320x240()
    s.gp0(0x02000000 | rgb(16, 16, 64), 0, (240 << 16) | 320, note="background fill")
    s.gp0(0x20000000 | rgb(255, 0, 0), vtx(10, 10), vtx(100, 20), vtx(30, 90), note="flat triangle")
    s.gp0(0x30000000 | rgb(255, 0, 0), vtx(160, 10), rgb(0, 255, 0), vtx(300, 40), rgb(0, 0, 255), vtx(200, 110),
          note="gouraud triangle")
    s.gp0(0x38000000 | rgb(255, 255, 255), vtx(10, 120), rgb(255, 255, 0), vtx(110, 120),
          rgb(0, 255, 255), vtx(10, 220), rgb(0, 0, 0), vtx(110, 220), note="gouraud quad")
    s.gp0(0x28000000 | rgb(255, 128, 0), vtx(130, 130), vtx(190, 125), vtx(140, 200), vtx(200, 190),
          note="flat quad as two triangles")
    s.gp0(0x40000000 | rgb(255, 255, 255), vtx(220, 130), vtx(310, 230), note="line")
    s.gp0(0x50000000 | rgb(255, 0, 0), vtx(220, 230), rgb(0, 0, 255), vtx(310, 130), note="shaded line")
    s.gp0(0x48000000 | rgb(0, 255, 0), vtx(230, 140), vtx(300, 140), vtx(300, 160), vtx(230, 160), 0x55555555,
          note="flat poly-line")
    s.gp0(0x58000000 | rgb(255, 255, 0), vtx(230, 180), rgb(255, 0, 255), vtx(265, 210), rgb(0, 255, 255),
          vtx(300, 180), 0x50005000, note="shaded poly-line")
    s.gp0(0x60000000 | rgb(200, 200, 200), vtx(120, 20), (30 << 16) | 25, note="variable rectangle")
    s.gp0(0x68000000 | rgb(255, 255, 255), vtx(150, 60), note="dot")
    s.gp0(0x70000000 | rgb(0, 200, 0), vtx(155, 55), note="8 x 8")
    s.gp0(0x78000000 | rgb(0, 0, 200), vtx(165, 55), note="16 x 16")
    s.gp0(0xE5000000 | 40 | (((-20) & 0x7FF) << 11), note="offset (40, -20)")
    s.gp0(0x20000000 | rgb(255, 255, 255), vtx(230, 60), vtx(260, 60), vtx(245, 90), note="offset triangle")
    s.gp0(0xE3000000 | (100 << 10) | 0, 0xE4000000 | (119 << 10) | 319, note="area rows 100-119")
    s.gp0(0xE5000000)
    s.gp0(0x20000000 | rgb(255, 0, 255), vtx(0, 90), vtx(319, 100), vtx(0, 130), note="clipped triangle")
    s.write("shapes.txt")


def textures():
    s = Stream("4-, 8- and 15-bit textures, CLUTs, modulation, sprites and the texture window")
    s.display_320x240()
    s.gp0(0x02000000 | rgb(40, 40, 40), 0, (240 << 16) | 320)
    # 15-bit 32 x 32 texture at (640, 0): a colour ramp with a checker.
    tex15 = []
    for v in range(32):
        for u in range(32):
            c = c15(u, v, 31 - u) if ((u >> 2) + (v >> 2)) % 2 else c15(31, 31, 31)
            tex15.append(c)
    tex15[0] = 0  # one transparent texel
    s.upload(640, 0, 32, 32, tex15)
    # 4-bit 32 x 32 texture at (704, 0) (8 VRAM pixels per row) and its CLUT at (0, 480).
    tex4 = []
    for v in range(32):
        for p in range(8):
            word = 0
            for k in range(4):
                u = p * 4 + k
                index = ((u // 4) ^ (v // 4)) & 15
                word |= index << (4 * k)
            tex4.append(word)
    s.upload(704, 0, 8, 32, tex4)
    clut = [0] + [c15(31 - 2 * i, 2 * i, 15) for i in range(1, 16)]
    s.upload(0, 480, 16, 1, clut)
    # 8-bit 32 x 32 texture at (768, 0) (16 VRAM pixels per row), CLUT of 256 at (0, 481).
    tex8 = []
    for v in range(32):
        for p in range(16):
            lo = (p * 2 + v * 8) & 255
            hi = (p * 2 + 1 + v * 8) & 255
            tex8.append(lo | (hi << 8))
    s.upload(768, 0, 16, 32, tex8)
    clut8 = [c15(i & 31, (i >> 3) & 31, 31 - (i & 31)) or 1 for i in range(256)]
    s.upload(0, 481, 256, 1, clut8)
    page15 = (0x100 | 10) << 16  # 15-bit page at x 640
    page4 = (0x000 | 11) << 16   # 4-bit page at x 704
    page8 = (0x080 | 12) << 16   # 8-bit page at x 768
    clut4 = ((0 // 16) | (480 << 6)) << 16
    clut8w = ((0 // 16) | (481 << 6)) << 16
    s.gp0(0x2C808080, vtx(10, 10), 0x0000, vtx(74, 10), page15 | 0x001F, vtx(10, 74), 0x1F00,
          vtx(74, 74), 0x1F1F, note="15-bit quad, scaled 64 x 64 from 31 texels")
    s.gp0(0x2C808080, vtx(90, 10), clut4 | 0x0000, vtx(122, 10), page4 | 0x0020, vtx(90, 42), 0x2000,
          vtx(122, 42), 0x2020, note="4-bit sprite quad")
    s.gp0(0x2C808080, vtx(130, 10), clut8w | 0x0000, vtx(162, 10), page8 | 0x0020, vtx(130, 42), 0x2000,
          vtx(162, 42), 0x2020, note="8-bit sprite quad")
    s.gp0(0x2C808080, vtx(170, 10), clut4 | 0x0020, vtx(202, 10), page4 | 0x0000, vtx(170, 42), 0x2020,
          vtx(202, 42), 0x2000, note="mirrored 4-bit quad")
    s.gp0(0x244040FF, vtx(220, 10), clut4 | 0x0000, vtx(310, 30), page4 | 0x0020, vtx(240, 100), 0x2000,
          note="4-bit triangle with red modulation")
    s.gp0(0x34FF0000, vtx(10, 110), 0x0000, rgb(0, 255, 0), vtx(120, 100), page15 | 0x001F,
          rgb(0, 0, 255), vtx(40, 220), 0x1F00, note="shaded textured triangle")
    s.gp0(0x2C808080, vtx(140, 120), 0x0000, vtx(210, 100), page15 | 0x001F, vtx(160, 200), 0x1F00,
          vtx(230, 180), 0x1F1F, note="rotated 15-bit quad")
    s.gp0(0xE1000000 | 11, note="draw mode: 4-bit page at 704 for rectangles")
    s.gp0(0x64808080, vtx(250, 120), clut4 | 0x0000, (40 << 16) | 60, note="textured rectangle, texels wrap")
    s.gp0(0xE2000000 | 0x1E | (0x1E << 5) | (1 << 10) | (1 << 15), note="texture window 16 x 16 at (8, 8)")
    s.gp0(0x64808080, vtx(250, 170), clut4 | 0x0000, (40 << 16) | 60, note="windowed rectangle")
    s.gp0(0xE2000000)
    s.gp0(0x7D808080, vtx(250, 215), clut4 | 0x0808, note="raw 16 x 16 sprite")
    s.write("textures.txt")


def blending():
    s = Stream("semi-transparency modes 0-3, semi-transparent texels and the mask bit")
    s.display_320x240()
    s.gp0(0x38000000 | rgb(0, 0, 0), vtx(0, 0), rgb(255, 0, 0), vtx(320, 0), rgb(0, 0, 255), vtx(0, 240),
          rgb(255, 255, 255), vtx(320, 240), note="background gradient")
    for mode in range(4):
        s.gp0(0xE1000000 | (mode << 5), note="mode %d" % mode)
        s.gp0(0x62000000 | rgb(0, 160, 80), vtx(10 + mode * 75, 10), (60 << 16) | 65, note="semi rectangle")
        s.gp0(0x22000000 | rgb(160, 160, 0), vtx(10 + mode * 75, 80), vtx(75 + mode * 75, 80),
              vtx(40 + mode * 75, 140), note="semi triangle")
    # Texture with semi-transparent and opaque texels (bit 15) at (640, 0).
    tex = []
    for v in range(16):
        for u in range(16):
            tex.append(c15(31, 31, 0) | (0x8000 if u < 8 else 0))
    s.upload(640, 0, 16, 16, tex)
    s.gp0(0xE1000000 | 10 | (2 << 7) | (1 << 5), note="15-bit page at 640, mode 1")
    s.gp0(0x66808080, vtx(10, 160), 0x0000, (32 << 16) | 64, note="semi textured rectangle")
    s.gp0(0x64808080, vtx(90, 160), 0x0000, (32 << 16) | 64, note="opaque textured rectangle")
    s.gp0(0xE6000001, note="set mask bit")
    s.gp0(0x60000000 | rgb(255, 255, 255), vtx(180, 160), (40 << 16) | 40, note="masked square")
    s.gp0(0xE6000002, note="check mask bit")
    s.gp0(0x60000000 | rgb(0, 255, 0), vtx(200, 170), (40 << 16) | 60, note="drawn around the mask")
    s.gp0(0xE6000000)
    s.write("blending.txt")


def transfers():
    s = Stream("fills, copies and uploads that wrap at the VRAM edges; a VRAM-to-CPU read")
    s.display_320x240()
    s.gp0(0x02000000 | rgb(255, 255, 255), 0, 0, note="empty fill: width and height 0")
    s.gp0(0x02000000 | rgb(0, 80, 0), 0, (240 << 16) | 320)
    s.gp0(0x02000000 | rgb(255, 0, 0), vtx(1008, 500), (20 << 16) | 32, note="fill wrapping right and down")
    s.gp0(0x02000000 | rgb(0, 0, 255), vtx(16, 16), (32 << 16) | 48)
    s.gp0(0x80000000, vtx(16, 16), vtx(80, 24), (32 << 16) | 48, note="copy")
    s.gp0(0x80000000, vtx(1008, 500), vtx(150, 40), (20 << 16) | 32, note="copy from the wrapped corner")
    s.gp0(0x80000000, vtx(150, 40), vtx(150, 50), (20 << 16) | 32, note="overlapping copy downwards")
    stripe = [c15(31, (i * 3) & 31, 0) if (i // 4) % 2 else c15(0, 31, 31) for i in range(40 * 10)]
    s.upload(1000, 100, 40, 10, stripe)
    s.gp0(0x80000000, vtx(1000, 100), vtx(20, 120), (10 << 16) | 24, note="copy the right part")
    s.gp0(0x80000000, vtx(0, 100), vtx(44, 120), (10 << 16) | 16, note="copy the wrapped part")
    s.gp0(0xC0000000, vtx(16, 16), (2 << 16) | 4, note="read back 4 x 2")
    s.raw("read 4")
    s.gp0(0xE6000001)
    s.gp0(0x02000000 | rgb(255, 255, 0), vtx(200, 150), (30 << 16) | 64, note="fills ignore the mask bit")
    s.write("transfers.txt")


def display24():
    s = Stream("a 24-bit display: fills and an upload read as bytes")
    s.display_320x240(depth24=True)
    # Bands of 16-bit fills, seen as repeating byte pairs.
    for band, colour in enumerate([rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(255, 255, 255)]):
        s.gp0(0x02000000 | colour, vtx(0, band * 60), (60 << 16) | 480, note="band %d" % band)
    # A 64 x 32 picture of red, green and blue bytes at (16, 16).
    row_bytes = []
    for y in range(32):
        for x in range(64):
            row_bytes += [x * 4, y * 8, 255 - x * 4]
    words = [row_bytes[i] | (row_bytes[i + 1] << 8) for i in range(0, len(row_bytes), 2)]
    s.upload(24, 16, 96, 32, words)
    s.write("display24.txt")


if __name__ == "__main__":
    shapes()
    textures()
    blending()
    transfers()
    display24()

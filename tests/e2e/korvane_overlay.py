# Images for the end-to-end suite: RGB screenshots, the atlas font and the overlay-line reader.
"""Reads the one-line overlay that Korvane draws in the top-left corner of its window.

The overlay font comes from the texture atlas (assets/atlas.png): 95 cells of 12 x 16 texels for
the codes 32..126, the cell of code ch at (12 * ((ch - 32) % 16), 16 * ((ch - 32) // 16)), glyph
texels opaque white, every other texel fully transparent.  The program draws the n-th character of
the line as a 16 x 16 pixel quad with its top-left corner at (2 + 12 n, 2): the 12-texel-wide cell
is stretched to 16 pixels, quads overlap by 4 pixels, fragments whose texture alpha is below 0.5
are discarded and the glyph drawn first keeps its pixels.  Texels 2..10 of a cell (the only ones a
glyph may use) land on pixels 3..14 of its quad, and the neighbouring quads never draw there, so
the 12 x 16 strip at (5 + 12 n, 2) belongs to character n alone.  The reader compares each strip
with every glyph as the sampler would render it (nearest texel for tex_mode 0, bilinear for
tex_mode 1) and picks the closest.
"""

from PIL import Image as PilImage


# ---- screenshots ----------------------------------------------------------------------------------


class Image:
    """An RGB picture, 3 bytes a pixel, rows from the top."""

    def __init__(self, width, height, rgb):
        if len(rgb) != width * height * 3:
            raise ValueError("image data of %d bytes for %d x %d" % (len(rgb), width, height))
        self.width = width
        self.height = height
        self.rgb = bytes(rgb)

    def pixel(self, x, y):
        o = (y * self.width + x) * 3
        return self.rgb[o], self.rgb[o + 1], self.rgb[o + 2]

    def lit_share(self, box=None, threshold=24):
        """Share of the pixels in box (x0, y0, x1, y1; end exclusive) with a channel above threshold."""
        x0, y0, x1, y1 = box if box is not None else (0, 0, self.width, self.height)
        x0, y0 = max(0, x0), max(0, y0)
        x1, y1 = min(self.width, x1), min(self.height, y1)
        if x1 <= x0 or y1 <= y0:
            raise ValueError("empty region %r in a %d x %d image" % (box, self.width, self.height))
        # A pixel is lit when its brightest channel exceeds the threshold; a byte table per channel
        # keeps this fast enough for whole windows in pure Python.
        table = bytes(1 if v > threshold else 0 for v in range(256))
        lit = 0
        for y in range(y0, y1):
            row = self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3].translate(table)
            # A pixel counts once however many of its channels are lit.
            lit += sum(1 for i in range(0, len(row), 3) if row[i] or row[i + 1] or row[i + 2])
        return lit / float((x1 - x0) * (y1 - y0))

    def edge_share(self, box=None, threshold=40):
        """Share of pixels in box whose colour differs from the pixel to their right by more than threshold.

        A picture made of countless tiny fragments scores near 1, one of a few large smooth
        surfaces near 0.
        """
        x0, y0, x1, y1 = box if box is not None else (0, 0, self.width, self.height)
        x1 = min(x1, self.width - 1)
        edges = 0
        for y in range(y0, y1):
            row = self.rgb[(y * self.width + x0) * 3:(y * self.width + x1 + 1) * 3]
            for i in range(0, len(row) - 3, 3):
                if (abs(row[i] - row[i + 3]) > threshold or abs(row[i + 1] - row[i + 4]) > threshold
                        or abs(row[i + 2] - row[i + 5]) > threshold):
                    edges += 1
        return edges / float((x1 - x0) * (y1 - y0))

    def lit_extent(self, y0, y1, min_share=0.25, threshold=24):
        """(first, last) column in which at least min_share of the rows y0..y1-1 are lit, or None."""
        table = bytes(1 if v > threshold else 0 for v in range(256))
        counts = [0] * self.width
        for y in range(y0, y1):
            row = self.rgb[y * self.width * 3:(y + 1) * self.width * 3].translate(table)
            for x in range(self.width):
                if row[3 * x] or row[3 * x + 1] or row[3 * x + 2]:
                    counts[x] += 1
        lit = [x for x in range(self.width) if counts[x] >= min_share * (y1 - y0)]
        return (lit[0], lit[-1]) if lit else None

    def differing_share(self, other, box=None, tolerance=24):
        """Share of pixels in box whose colour differs from other's by more than tolerance."""
        if (self.width, self.height) != (other.width, other.height):
            return 1.0
        x0, y0, x1, y1 = box if box is not None else (0, 0, self.width, self.height)
        changed = 0
        for y in range(y0, y1):
            a = self.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            b = other.rgb[(y * self.width + x0) * 3:(y * self.width + x1) * 3]
            for i in range(0, len(a), 3):
                if (abs(a[i] - b[i]) > tolerance or abs(a[i + 1] - b[i + 1]) > tolerance
                        or abs(a[i + 2] - b[i + 2]) > tolerance):
                    changed += 1
        return changed / float((x1 - x0) * (y1 - y0))

    @staticmethod
    def from_bgrx(width, height, data):
        """A picture from 4 bytes a pixel in the order blue, green, red, unused."""
        return Image(width, height, PilImage.frombytes("RGB", (width, height), data, "raw", "BGRX").tobytes())

    def save_png(self, path):
        PilImage.frombytes("RGB", (self.width, self.height), self.rgb).save(path)


# ---- the overlay font -----------------------------------------------------------------------------

FIRST_CODE = 32
LAST_CODE = 126
CELL_W = 12
CELL_H = 16
QUAD = 16          # pixels a glyph quad covers on screen, both ways
PITCH = 12         # pixels from one glyph quad to the next
LINE_X = 2         # top-left corner of the first quad
LINE_Y = 2
STRIP_LEFT = 3     # first pixel column of a quad that only its own glyph can draw
STRIP_W = PITCH    # pixel columns 3..14 of the quad


class Atlas:
    """The texture atlas: RGBA texels and the glyph cells of the overlay font."""

    def __init__(self, path):
        with PilImage.open(path) as png:
            self.width, self.height = png.size
            self.rgba = png.convert("RGBA").tobytes()

    def texel(self, x, y):
        o = (y * self.width + x) * 4
        return tuple(self.rgba[o:o + 4])

    @staticmethod
    def cell_origin(code):
        k = code - FIRST_CODE
        return CELL_W * (k % 16), CELL_H * (k // 16)

    def glyph_alpha(self, code):
        """Alpha of the cell of code as rows of 0.0 / 1.0 values, 16 rows of 12."""
        cx, cy = self.cell_origin(code)
        return [[self.texel(cx + x, cy + y)[3] / 255.0 for x in range(CELL_W)] for y in range(CELL_H)]


def _sample_alpha(alpha, u, v, filtering):
    """Alpha of a cell sampled at texel coordinates (u, v) inside it; outside the cell reads 0."""
    def at(x, y):
        if 0 <= x < CELL_W and 0 <= y < CELL_H:
            return alpha[y][x]
        return 0.0
    if filtering == "nearest":
        return at(int(u // 1), int(v // 1))
    u -= 0.5
    v -= 0.5
    x0, y0 = int(u // 1), int(v // 1)
    fx, fy = u - x0, v - y0
    return ((1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x0 + 1, y0)
            + (1 - fx) * fy * at(x0, y0 + 1) + fx * fy * at(x0 + 1, y0 + 1))


def render_glyph_mask(alpha, filtering):
    """The 16 x 16 quad of one glyph as drawn: rows of booleans, True where a fragment survives."""
    return [[_sample_alpha(alpha, (px + 0.5) * CELL_W / QUAD, (py + 0.5) * CELL_H / QUAD, filtering) >= 0.5
             for px in range(QUAD)] for py in range(QUAD)]


# Colour that fully transparent atlas texels carry; linear filtering blends it into glyph edges.
TRANSPARENT_RGB = (71, 112, 76)


def glyph_colours(filtering):
    """Every colour a surviving glyph fragment can have.

    With nearest sampling that is the white glyph texel. With linear filtering a 12-texel cell
    stretched over 16 pixels is sampled a quarter, three quarters, an eighth or seven eighths of
    the way between two texel centres, so a glyph pixel is white, or white blended with the
    transparent texels' colour in the proportions 7/8 or 5/8 (a blend of less than half white has
    alpha below 0.5 and is discarded).
    """
    if filtering == "nearest":
        return [(255, 255, 255)]
    return [tuple(int(round(w * 255 + (1 - w) * base)) for base in TRANSPARENT_RGB)
            for w in (1.0, 0.875, 0.625)]


def is_glyph_pixel(rgb, colours, tolerance=3):
    """True when a screen pixel has one of the colours a glyph fragment can have."""
    r, g, b = rgb
    return any(abs(r - cr) <= tolerance and abs(g - cg) <= tolerance and abs(b - cb) <= tolerance
               for cr, cg, cb in colours)


def world_behind_line(image, chars):
    """True when the first chars cells of the overlay line show something other than glyphs and
    dark background: the world drawn there, which may also cover parts of glyphs."""
    colours = glyph_colours("nearest") + glyph_colours("linear")
    x1 = min(image.width, LINE_X + PITCH * chars + QUAD)
    for y in range(LINE_Y, min(image.height, LINE_Y + QUAD)):
        for x in range(LINE_X, x1):
            p = image.pixel(x, y)
            if max(p) > 24 and not is_glyph_pixel(p, colours):
                return True
    return False


def blended_glyph_pixels(image, chars):
    """Pixels of the overlay line's first chars cells whose colour only linear filtering gives."""
    blends = glyph_colours("linear")[1:]
    x1 = min(image.width, LINE_X + PITCH * chars + QUAD)
    return sum(1 for y in range(LINE_Y, min(image.height, LINE_Y + QUAD)) for x in range(LINE_X, x1)
               if is_glyph_pixel(image.pixel(x, y), blends))


class OverlayReader:
    """Turns screenshots into the text of the overlay line."""

    def __init__(self, atlas, filtering):
        if filtering not in ("nearest", "linear"):
            raise ValueError("filtering must be 'nearest' or 'linear', not %r" % filtering)
        self.filtering = filtering
        self.atlas = atlas
        self.colours = glyph_colours(filtering)
        self.strips = {}
        for code in range(FIRST_CODE, LAST_CODE + 1):
            mask = render_glyph_mask(atlas.glyph_alpha(code), filtering)
            self.strips[chr(code)] = [row[STRIP_LEFT:STRIP_LEFT + STRIP_W] for row in mask]

    @staticmethod
    def for_tex_mode(atlas, tex_mode):
        return OverlayReader(atlas, "nearest" if tex_mode == 0 else "linear")

    def observed_strip(self, image, n):
        x0 = LINE_X + PITCH * n + STRIP_LEFT
        return [[is_glyph_pixel(image.pixel(x0 + x, LINE_Y + y), self.colours) for x in range(STRIP_W)]
                for y in range(CELL_H)]

    def classify(self, observed):
        """(best character, its mismatching pixels, the runner-up's mismatching pixels)."""
        scores = []
        for ch, strip in self.strips.items():
            wrong = sum(1 for y in range(CELL_H) for x in range(STRIP_W) if strip[y][x] != observed[y][x])
            scores.append((wrong, ch))
        scores.sort()
        return scores[0][1], scores[0][0], scores[1][0]

    def read_cells(self, image, max_chars=None):
        """Every character cell that fits in the image, as (character, mismatches, runner-up)."""
        fit = cells_in(image.width) if image.height >= LINE_Y + CELL_H else 0
        count = fit if max_chars is None else min(fit, max_chars)
        return [self.classify(self.observed_strip(image, n)) for n in range(max(0, count))]

    def read_line(self, image, max_chars=None):
        """(text, cells): the overlay text, trailing blanks removed, '?' marking a cell that matches
        no glyph well, and how many cells were read (those that fit in the image, at most
        max_chars). A text shorter than cells ends inside what was read."""
        text = []
        cells = self.read_cells(image, max_chars)
        for ch, wrong, runner_up in cells:
            # A drawn glyph matches its rendering exactly unless background pixels happen to have
            # a glyph colour; some glyphs differ from others by a single pixel (':' and ';'), so
            # the best match only has to be unique.
            if wrong > 3 or runner_up == wrong:
                ch = "?"
            text.append(ch)
        return "".join(text).rstrip(" "), len(cells)

    def read(self, image, max_chars=None):
        """The overlay text, trailing blanks removed; '?' marks a cell that matches no glyph well."""
        return self.read_line(image, max_chars)[0]


def cells_in(width):
    """How many character cells of the overlay line a picture width pixels wide shows whole."""
    return max(0, (width - LINE_X - STRIP_LEFT - STRIP_W) // PITCH + 1)


def window_for(chars, height):
    """A window size, (width, height) in pixels, whose overlay shows the first chars cells whole."""
    return LINE_X + PITCH * chars + (QUAD - PITCH), height


def render_overlay(atlas, text, width, height, filtering, background):
    """Paints text the way the program draws its overlay, over background(x, y) -> (r, g, b).

    Used to check the reader against the atlas; glyphs are drawn in order, the first-drawn glyph
    keeping its pixels where quads overlap.
    """
    pixels = bytearray(width * height * 3)
    for y in range(height):
        for x in range(width):
            o = (y * width + x) * 3
            pixels[o:o + 3] = bytes(background(x, y))
    owned = set()
    for n, ch in enumerate(text):
        code = ord(ch)
        if not FIRST_CODE <= code <= LAST_CODE:
            continue
        cx, cy = Atlas.cell_origin(code)
        alpha = atlas.glyph_alpha(code)
        for py in range(QUAD):
            for px in range(QUAD):
                x, y = LINE_X + PITCH * n + px, LINE_Y + py
                if x >= width or y >= height or (x, y) in owned:
                    continue
                u, v = (px + 0.5) * CELL_W / QUAD, (py + 0.5) * CELL_H / QUAD
                a = _sample_alpha(alpha, u, v, filtering)
                if a < 0.5:
                    continue
                if filtering == "nearest":
                    colour = atlas.texel(cx + int(u), cy + int(v))[:3]
                else:
                    # Bilinear blend of the colours of the (at most two) texels across u.
                    uu = u - 0.5
                    x0 = int(uu // 1)
                    f = uu - x0
                    left = atlas.texel(cx + x0, cy + int(v))[:3] if x0 >= 0 else TRANSPARENT_RGB
                    right = atlas.texel(cx + x0 + 1, cy + int(v))[:3] if x0 + 1 < CELL_W else TRANSPARENT_RGB
                    colour = tuple(int(round((1 - f) * l + f * r)) for l, r in zip(left, right))
                o = (y * width + x) * 3
                pixels[o:o + 3] = bytes(colour)
                owned.add((x, y))
    return Image(width, height, pixels)

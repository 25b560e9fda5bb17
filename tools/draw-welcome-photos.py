#!/usr/bin/python3
"""Draws the eight pictures of the welcome tree's example gallery.

Each picture is a simple painted scene after its file's subject, drawn from shapes and gradients with a fixed
random seed, so running the script again gives the same files. Needs Debian's python3-pil.

    /usr/bin/python3 tools/draw-welcome-photos.py web/welcome/photos
"""

import math
import random
import sys
from pathlib import Path

from PIL import Image, ImageChops, ImageDraw, ImageFilter

WIDTH, HEIGHT = 1280, 853


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def gradient(image, top, bottom, stops, colours):
    """Fills rows top..bottom through the colour stops (fractions 0..1)."""
    draw = ImageDraw.Draw(image)
    span = max(1, bottom - top)
    for y in range(top, bottom):
        f = (y - top) / span
        for i in range(len(stops) - 1):
            if stops[i] <= f <= stops[i + 1]:
                t = (f - stops[i]) / max(1e-6, stops[i + 1] - stops[i])
                draw.line([(0, y), (WIDTH, y)], fill=mix(colours[i], colours[i + 1], t))
                break


def glow(image, centre, radius, colour, strength=0.8):
    layer = Image.new('RGB', image.size, (0, 0, 0))
    draw = ImageDraw.Draw(layer)
    x, y = centre
    for r in range(int(radius * 3), 0, -6):
        f = (1 - r / (radius * 3)) ** 2 * strength
        draw.ellipse([x - r, y - r, x + r, y + r], fill=tuple(round(c * f) for c in colour))
    layer = layer.filter(ImageFilter.GaussianBlur(radius / 3))
    return ImageChops.add(image, layer)


def disc(image, centre, radius, colour):
    draw = ImageDraw.Draw(image)
    x, y = centre
    draw.ellipse([x - radius, y - radius, x + radius, y + radius], fill=colour)


def sea(image, horizon, near, far, sparkle, rng, sun_x=None):
    gradient(image, horizon, HEIGHT, [0, 1], [far, near])
    draw = ImageDraw.Draw(image)
    for _ in range(900):
        y = horizon + int((rng.random() ** 1.6) * (HEIGHT - horizon))
        length = 6 + (y - horizon) * 0.12 * rng.random()
        x = rng.uniform(0, WIDTH) if sun_x is None else rng.gauss(sun_x, 30 + (y - horizon) * 0.5)
        draw.line([(x, y), (x + length, y)], fill=sparkle, width=1 if y - horizon < 80 else 2)


def palm(draw, base, height, lean, colour):
    bx, by = base
    top = (bx + lean, by - height)
    steps = 24
    for i in range(steps):
        t0, t1 = i / steps, (i + 1) / steps
        p0 = (bx + lean * t0 ** 1.5, by - height * t0)
        p1 = (bx + lean * t1 ** 1.5, by - height * t1)
        draw.line([p0, p1], fill=colour, width=int(16 - 9 * t0))
    for angle in range(0, 360, 40):
        a = math.radians(angle)
        pts = []
        for k in range(12):
            s = k / 11
            pts.append((top[0] + math.cos(a) * 150 * s, top[1] + math.sin(a) * 40 * s + 90 * s * s))
        draw.line(pts, fill=colour, width=10)


def grain(image, rng, amount=10):
    noise = Image.effect_noise(image.size, amount).convert('RGB')
    return ImageChops.add(image, noise, scale=1.0, offset=-int(amount * 0.9) + 128 - 128)


def finish(image, rng):
    image = image.filter(ImageFilter.GaussianBlur(1.1))
    noise = Image.effect_noise(image.size, 18).convert('L')
    noise = Image.merge('RGB', (noise, noise, noise))
    return Image.blend(image, ImageChops.overlay(image, noise), 0.18)


def beach_lounge(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    horizon = 470
    gradient(image, 0, horizon, [0, 0.55, 1], [(74, 86, 140), (233, 150, 94), (252, 205, 128)])
    image = glow(image, (820, 420), 60, (255, 200, 120))
    disc(image, (820, 420), 46, (255, 236, 190))
    sea(image, horizon, (70, 84, 110), (210, 150, 110), (255, 214, 150), rng, sun_x=820)
    draw = ImageDraw.Draw(image)
    # The lounge's deck and two loungers with an umbrella, in silhouette against the light.
    draw.polygon([(0, 700), (WIDTH, 650), (WIDTH, HEIGHT), (0, HEIGHT)], fill=(58, 38, 32))
    for x in (260, 520):
        draw.polygon([(x, 690), (x + 190, 682), (x + 200, 700), (x + 10, 708)], fill=(30, 20, 18))
        draw.line([(x + 150, 684), (x + 205, 630)], fill=(30, 20, 18), width=10)
        draw.line([(x + 20, 706), (x + 20, 740)], fill=(30, 20, 18), width=8)
        draw.line([(x + 180, 700), (x + 180, 735)], fill=(30, 20, 18), width=8)
    draw.line([(420, 700), (420, 470)], fill=(30, 20, 18), width=8)
    draw.polygon([(280, 490), (420, 430), (560, 490)], fill=(40, 26, 22))
    palm(draw, (1130, 680), 430, -90, (26, 18, 16))
    return image


def beach_sunset(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    horizon = 430
    gradient(image, 0, horizon, [0, 0.5, 1], [(40, 48, 104), (196, 96, 120), (250, 170, 100)])
    image = glow(image, (600, 430), 70, (255, 150, 80))
    disc(image, (600, 432), 58, (255, 210, 150))
    gradient(image, horizon, 600, [0, 1], [(150, 90, 100), (80, 60, 90)])
    draw = ImageDraw.Draw(image)
    for _ in range(500):
        y = horizon + int(rng.random() ** 1.5 * 170)
        x = rng.gauss(600, 40 + (y - horizon))
        draw.line([(x, y), (x + 14, y)], fill=(255, 190, 130), width=2)
    # Wet sand reflecting the sky, then the dry beach with the wash's edge.
    gradient(image, 600, HEIGHT, [0, 0.3, 1], [(200, 130, 120), (150, 100, 96), (92, 68, 66)])
    draw = ImageDraw.Draw(image)
    pts = [(x, 600 + 16 * math.sin(x / 70) + 8 * math.sin(x / 23)) for x in range(0, WIDTH + 20, 20)]
    draw.line(pts, fill=(250, 230, 220), width=5)
    for i in range(6):
        x = 180 + i * 40
        draw.ellipse([x, 760 - i * 6, x + 12, 768 - i * 6], fill=(70, 52, 50))
    return image


def buddha(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    gradient(image, 0, HEIGHT, [0, 0.6, 1], [(116, 164, 214), (196, 218, 232), (230, 226, 210)])
    draw = ImageDraw.Draw(image)
    # Temple roofs on both sides.
    for x0, flip in ((-40, 1), (1320, -1)):
        for level in range(3):
            y = 300 + level * 110
            w = 420 - level * 60
            xa, xb = x0, x0 + flip * w
            draw.polygon([(xa, y + 90), (xb, y + 90), (xb - flip * 60, y), (xa, y - 10)], fill=(150, 40, 36))
            draw.line([(xb - flip * 60, y), (xb + flip * 20, y - 30)], fill=(214, 170, 60), width=6)
    # The seated figure: base, body, head and the flame on top, in gold with a soft light from the left.
    gold_dark, gold, gold_light = (150, 104, 30), (212, 160, 54), (246, 212, 120)
    draw.rounded_rectangle([420, 690, 860, 790], 18, fill=(120, 70, 40))
    draw.ellipse([380, 560, 900, 740], fill=gold_dark)
    draw.ellipse([470, 330, 810, 700], fill=gold)
    draw.ellipse([500, 350, 700, 640], fill=gold_light)
    draw.ellipse([548, 180, 732, 380], fill=gold)
    draw.ellipse([566, 196, 680, 330], fill=gold_light)
    draw.polygon([(640, 90), (612, 190), (668, 190)], fill=gold)
    draw.ellipse([576, 160, 704, 214], fill=gold_dark)
    image = glow(image, (620, 300), 110, (90, 70, 20), 0.35)
    return image


def coconut_ice_cream(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    horizon = 360
    gradient(image, 0, horizon, [0, 1], [(96, 176, 230), (190, 226, 240)])
    sea(image, horizon, (40, 150, 170), (90, 190, 200), (220, 245, 250), rng)
    draw = ImageDraw.Draw(image)
    draw.rectangle([0, 560, WIDTH, HEIGHT], fill=(180, 132, 90))
    for y in range(560, HEIGHT, 36):
        draw.line([(0, y), (WIDTH, y)], fill=(150, 106, 70), width=3)
    # Half a coconut shell with scoops of white ice cream and a few toasted flakes.
    draw.ellipse([360, 480, 920, 780], fill=(92, 58, 36))
    draw.ellipse([380, 470, 900, 610], fill=(246, 242, 230))
    for cx, cy, r in ((520, 470, 110), (700, 460, 120), (610, 390, 105)):
        draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(250, 248, 240))
        draw.ellipse([cx - r + 20, cy - r + 14, cx + r - 50, cy + r - 70], fill=(255, 255, 252))
    for _ in range(40):
        x, y = rng.uniform(440, 820), rng.uniform(310, 520)
        draw.ellipse([x, y, x + 14, y + 6], fill=(196, 150, 96))
    draw.polygon([(760, 330), (900, 150), (915, 160), (780, 340)], fill=(236, 86, 86))
    return image


def longtail_boats(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    horizon = 500
    gradient(image, 0, horizon, [0, 0.6, 1], [(60, 60, 120), (226, 120, 90), (250, 186, 110)])
    image = glow(image, (980, 470), 60, (255, 170, 90))
    disc(image, (980, 470), 44, (255, 224, 170))
    sea(image, horizon, (60, 50, 70), (190, 120, 100), (255, 190, 130), rng, sun_x=980)
    draw = ImageDraw.Draw(image)
    # Limestone islands on the horizon.
    draw.polygon([(0, 500), (60, 380), (140, 330), (220, 420), (300, 500)], fill=(70, 50, 70))
    draw.polygon([(1100, 500), (1160, 410), (1230, 390), (1280, 430), (1280, 500)], fill=(80, 56, 74))
    # Three long-tail boats with their high prows and the garlands on them.
    for x, y, s in ((160, 640, 1.0), (560, 700, 1.25), (900, 610, 0.8)):
        hull = [(x, y), (x + 360 * s, y), (x + 420 * s, y - 120 * s), (x + 380 * s, y - 30 * s), (x + 20 * s, y - 40 * s)]
        draw.polygon(hull, fill=(34, 24, 30))
        draw.line([(x + 120 * s, y - 40 * s), (x + 120 * s, y - 110 * s)], fill=(34, 24, 30), width=int(6 * s))
        draw.polygon([(x + 60 * s, y - 110 * s), (x + 220 * s, y - 110 * s), (x + 210 * s, y - 95 * s), (x + 70 * s, y - 95 * s)], fill=(44, 30, 36))
        for k in range(5):
            draw.ellipse([x + (404 + k * 2) * s, y - (118 - k * 14) * s, x + (414 + k * 2) * s, y - (108 - k * 14) * s], fill=(230, 80, 120))
        draw.line([(x - 20 * s, y - 10 * s), (x - 90 * s, y + 20 * s)], fill=(34, 24, 30), width=int(5 * s))
    return image


def maya_bay(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    gradient(image, 0, 300, [0, 1], [(70, 150, 226), (176, 220, 244)])
    gradient(image, 300, 640, [0, 0.5, 1], [(20, 120, 150), (40, 190, 190), (120, 226, 210)])
    draw = ImageDraw.Draw(image)
    for _ in range(60):
        x, y = rng.uniform(0, WIDTH), rng.uniform(60, 200)
        draw.ellipse([x, y, x + rng.uniform(60, 160), y + rng.uniform(14, 30)], fill=(240, 246, 250))
    # The cliffs closing the bay, green on top, and the white beach in front.
    draw.polygon([(0, 640), (0, 120), (90, 90), (200, 160), (260, 300), (330, 460), (360, 640)], fill=(70, 76, 64))
    draw.polygon([(0, 130), (90, 96), (200, 166), (240, 260), (120, 220), (0, 260)], fill=(56, 120, 60))
    draw.polygon([(1280, 640), (1280, 80), (1160, 60), (1040, 140), (980, 320), (930, 640)], fill=(80, 80, 70))
    draw.polygon([(1280, 90), (1160, 66), (1050, 146), (1010, 250), (1140, 200), (1280, 230)], fill=(60, 128, 66))
    draw.polygon([(560, 330), (620, 250), (700, 240), (760, 330)], fill=(88, 96, 80))
    draw.polygon([(0, 640), (WIDTH, 600), (WIDTH, HEIGHT), (0, HEIGHT)], fill=(244, 236, 214))
    draw = ImageDraw.Draw(image)
    pts = [(x, 628 - x * 0.03 + 6 * math.sin(x / 40)) for x in range(0, WIDTH + 20, 20)]
    draw.line(pts, fill=(255, 255, 255), width=6)
    image = image.filter(ImageFilter.SMOOTH)
    return image


def pancakes(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    gradient(image, 0, HEIGHT, [0, 1], [(226, 214, 196), (196, 178, 152)])
    draw = ImageDraw.Draw(image)
    for y in range(0, HEIGHT, 90):
        draw.line([(0, y), (WIDTH, y + 30)], fill=(206, 190, 166), width=2)
    # The plate, a stack of pancakes, honey running down and berries on top.
    draw.ellipse([240, 330, 1040, 800], fill=(250, 250, 246))
    draw.ellipse([290, 370, 990, 760], fill=(238, 236, 230))
    for k in range(5):
        y = 600 - k * 48
        draw.ellipse([400, y - 70, 880, y + 70], fill=(170, 110, 50))
        draw.ellipse([404, y - 80, 876, y + 50], fill=(214, 158, 84))
    draw.ellipse([420, 330, 860, 450], fill=(230, 178, 96))
    draw.polygon([(470, 380), (820, 370), (850, 470), (800, 560), (760, 470), (560, 480), (500, 600), (470, 470)], fill=(236, 160, 40))
    for _ in range(18):
        x, y = rng.uniform(500, 780), rng.uniform(330, 420)
        colour = rng.choice([(150, 20, 50), (60, 40, 110), (200, 40, 60)])
        draw.ellipse([x, y, x + 34, y + 34], fill=colour)
        draw.ellipse([x + 8, y + 6, x + 16, y + 12], fill=(255, 220, 230))
    return image


def renesse(rng):
    image = Image.new('RGB', (WIDTH, HEIGHT))
    horizon = 460
    gradient(image, 0, horizon, [0, 0.5, 1], [(88, 100, 150), (240, 160, 120), (252, 214, 150)])
    image = glow(image, (420, 440), 50, (255, 190, 110))
    disc(image, (420, 444), 40, (255, 232, 180))
    sea(image, horizon, (120, 110, 130), (220, 170, 140), (255, 220, 170), rng, sun_x=420)
    draw = ImageDraw.Draw(image)
    # A wide North Sea beach: wet sand, then dunes with marram grass and a row of beach poles.
    gradient(image, 560, HEIGHT, [0, 1], [(226, 190, 150), (200, 164, 124)])
    draw = ImageDraw.Draw(image)
    for i in range(9):
        x = 620 + i * 70
        draw.rectangle([x, 520 + i * 6, x + 12, 600 + i * 10], fill=(70, 56, 50))
    draw.polygon([(WIDTH, 520), (1000, 600), (860, 700), (900, HEIGHT), (WIDTH, HEIGHT)], fill=(180, 150, 104))
    for _ in range(260):
        x = rng.uniform(900, WIDTH)
        y = rng.uniform(560, HEIGHT)
        draw.line([(x, y), (x + rng.uniform(-20, 20), y - rng.uniform(30, 70))], fill=(120, 120, 70), width=2)
    return image


SCENES = {
    'beach-lounge': beach_lounge,
    'beach-sunset': beach_sunset,
    'buddha': buddha,
    'coconut-ice-cream': coconut_ice_cream,
    'longtail-boats': longtail_boats,
    'maya-bay': maya_bay,
    'pancakes': pancakes,
    'renesse': renesse,
}


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else 'web/welcome/photos')
    out.mkdir(parents=True, exist_ok=True)
    for index, (stem, draw) in enumerate(SCENES.items()):
        rng = random.Random(1000 + index)
        image = finish(draw(rng), rng)
        # No metadata: Pillow writes none unless asked.
        image.save(out / f'gallery-{stem}.jpg', 'JPEG', quality=80, optimize=True, progressive=True)
        print(out / f'gallery-{stem}.jpg')


if __name__ == '__main__':
    main()

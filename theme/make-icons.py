#!/usr/bin/env python3
"""Writes the client's theme icons and wizard images.

The icons are simple shapes on a 24 x 24 grid, drawn for this client. Each one-colour glyph is written
three times: at the top of the theme folder (the base file that is recoloured on demand) and drawn in
black and in white in the folders of those names. The state, status and brand images are written in full
colour to "colored", the state icons also as one-colour outlines for light and dark panels. The wizard
pictures that a bitmap build needs are rendered here as PNG files, with the standard library only.

Run from anywhere: python3 theme/make-icons.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BRAND = "#576790"

SVG_HEAD = '<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'


def stroked(body):
    return '<g fill="none" stroke="{c}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">' + body + "</g>"


def filled(body):
    return '<g fill="{c}" stroke="none">' + body + "</g>"


# One-colour glyphs: "{c}" stands for the colour.
GLYPHS = {
    "add": stroked('<path d="M12 5v14M5 12h14"/>'),
    "add-bordered": stroked('<circle cx="12" cy="12" r="9"/><path d="M12 8v8M8 12h8"/>'),
    "delete": stroked('<path d="M4 7h16M10 4h4M6.5 7l1 13h9l1-13M10 11v5M14 11v5"/>'),
    "delete-bordered": stroked('<circle cx="12" cy="12" r="10"/><path d="M8 9h8M11 7h2M9 9l.6 8h4.8l.6-8"/>'),
    "change": stroked(
        '<path d="M19 8.5A7.5 7.5 0 0 0 5.6 7.7M5 15.5a7.5 7.5 0 0 0 13.4 .8"/>'
        '<path d="M19 4v4.5h-4.5M5 20v-4.5h4.5"/>'
    ),
    "change-bordered": stroked(
        '<circle cx="12" cy="12" r="10"/>'
        '<path d="M16.2 10A4.5 4.5 0 0 0 8.2 9.4M7.8 14a4.5 4.5 0 0 0 8 .6M16.4 7.2V10h-2.8M7.6 16.8V14h2.8"/>'
    ),
    "close": stroked('<path d="M6 6l12 12M18 6L6 18"/>'),
    "clear": stroked('<circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/>'),
    "confirm": stroked('<path d="M5 12.5l4.5 4.5L19 7.5"/>'),
    "activity": stroked('<path d="M3 12h4l2.5-6 5 12 2.5-6h4"/>'),
    "backup": stroked(
        '<path d="M7 18h-.5a4 4 0 0 1-.6-7.9 6 6 0 0 1 11.6-1.3A4.5 4.5 0 0 1 17.5 18H17"/>'
        '<path d="M12 20v-8M9 14.5l3-3 3 3"/>'
    ),
    "conflo-bordered": stroked(
        '<circle cx="12" cy="12" r="10"/><path d="M7.5 8.5h9v6h-5l-3 2.5v-2.5h-1z"/>'
    ),
    "convert_to_text": stroked('<path d="M4 6h10M9 6v12M14 12h6M14 16h6M14 20h4"/>'),
    "magnifying-glass": stroked('<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>'),
    "search": stroked('<circle cx="10" cy="10" r="6.5"/><path d="M15 15l5.5 5.5"/>'),
    "reply": stroked('<path d="M10 7L5 11.5l5 4.5M5 11.5h9a5 5 0 0 1 5 5V18"/>'),
    "send": stroked('<path d="M4 12l16-8-5 16-3-6.5zM12 13.5L20 4"/>'),
    "share": stroked(
        '<circle cx="17.5" cy="6" r="2.5"/><circle cx="6.5" cy="12" r="2.5"/><circle cx="17.5" cy="18" r="2.5"/>'
        '<path d="M8.7 10.8l6.6-3.6M8.7 13.2l6.6 3.6"/>'
    ),
    "account": stroked('<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="10" r="3"/><path d="M6.5 18.5a6 6 0 0 1 11 0"/>'),
    "user": stroked('<circle cx="12" cy="8" r="4"/><path d="M4.5 20a7.5 7.5 0 0 1 15 0"/>'),
    "advanced": stroked(
        '<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/>'
        '<circle cx="15" cy="6" r="2"/><circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>'
    ),
    "settings": stroked(
        '<circle cx="12" cy="12" r="3"/>'
        '<path d="M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8'
        'M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"/>'
        '<circle cx="12" cy="12" r="6.5"/>'
    ),
    "info": stroked('<circle cx="12" cy="12" r="9.5"/><path d="M12 11v6"/>')
    + filled('<circle cx="12" cy="7.5" r="1.3"/>'),
    "warning": stroked('<path d="M12 3.5L21.5 20h-19z"/><path d="M12 10v4.5"/>')
    + filled('<circle cx="12" cy="17.3" r="1.2"/>'),
    "error": stroked('<circle cx="12" cy="12" r="9.5"/><path d="M12 7v6"/>')
    + filled('<circle cx="12" cy="16.5" r="1.3"/>'),
    "lock": stroked('<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>'),
    "lock-broken": stroked(
        '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 7.5-2"/>'
        '<path d="M11 14l2 1.5-2 1.5"/>'
    ),
    "lock-https": stroked(
        '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>'
    )
    + filled('<circle cx="12" cy="15.5" r="1.6"/>'),
    "more": filled('<circle cx="5.5" cy="12" r="2"/><circle cx="12" cy="12" r="2"/><circle cx="18.5" cy="12" r="2"/>'),
    "more-apps": filled(
        "".join(
            '<circle cx="{}" cy="{}" r="1.8"/>'.format(x, y) for y in (5.5, 12, 18.5) for x in (5.5, 12, 18.5)
        )
    ),
    "bm-assistant-app": stroked(
        '<path d="M10 3.5l1.6 4.9 4.9 1.6-4.9 1.6L10 16.5l-1.6-4.9L3.5 10l4.9-1.6z"/>'
        '<path d="M17.5 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z"/>'
    ),
    "calendar": stroked('<rect x="4" y="5.5" width="16" height="14.5" rx="2"/><path d="M4 10h16M8.5 3.5v4M15.5 3.5v4"/>'),
    "comment": stroked('<path d="M4.5 5.5h15v10h-8l-4.5 3.5v-3.5h-2.5z"/>'),
    "copy": stroked('<rect x="8.5" y="8.5" width="11" height="11" rx="1.5"/><path d="M15.5 5.5v-1a1 1 0 0 0-1-1h-9a1 1 0 0 0-1 1v9a1 1 0 0 0 1 1h1"/>'),
    "edit": stroked('<path d="M4.5 19.5l1-4.5 10-10 3.5 3.5-10 10zM13.5 7l3.5 3.5"/>'),
    "email": stroked('<rect x="3.5" y="6" width="17" height="12.5" rx="1.5"/><path d="M4 7l8 6 8-6"/>'),
    "external": stroked('<path d="M18 13.5V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5.5M14 4h6v6M20 4l-9 9"/>'),
    "expand-less-black": stroked('<path d="M6 15l6-6 6 6"/>'),
    "chevron-double-up": stroked('<path d="M6 12.5l6-6 6 6M6 18.5l6-6 6 6"/>'),
    "folder": stroked('<path d="M3.5 7V18a1.5 1.5 0 0 0 1.5 1.5h14a1.5 1.5 0 0 0 1.5-1.5V9a1.5 1.5 0 0 0-1.5-1.5h-7l-2-2.5H5A1.5 1.5 0 0 0 3.5 6.5z"/>'),
    "label": stroked('<path d="M3.5 12.5V4.5a1 1 0 0 1 1-1h8l8 8-9 9z"/><circle cx="8" cy="8" r="1.5"/>'),
    "play": filled('<path d="M8 5l11 7-11 7z"/>'),
    "pause": filled('<rect x="6.5" y="5" width="4" height="14" rx="1"/><rect x="13.5" y="5" width="4" height="14" rx="1"/>'),
    "public": stroked(
        '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>'
    ),
    "bell": stroked('<path d="M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 1.5h-15zM10 20.5h4"/>'),
    "network": stroked('<path d="M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.5 16a5 5 0 0 1 7 0"/>')
    + filled('<circle cx="12" cy="19.3" r="1.4"/>'),
}

# Tray and folder states: the badge colour and the white sign drawn on it.
STATE_SIGNS = {
    "ok": ("#2e9e4f", '<path d="M7 12.5l3.3 3.3L17 9"/>'),
    "sync": (
        "#2f7fd6",
        '<path d="M16.3 10a4.6 4.6 0 0 0-8.3-1M7.7 14a4.6 4.6 0 0 0 8.3 1M16.6 6.6V10h-3.4M7.4 17.4V14h3.4"/>',
    ),
    "pause": ("#6b7f99", '<path d="M9.8 8v8M14.2 8v8"/>'),
    "warning": ("#e0a010", '<path d="M12 7v6M12 16.8v.2"/>'),
    "error": ("#d93025", '<path d="M8.5 8.5l7 7M15.5 8.5l-7 7"/>'),
    "offline": ("#8a8a8a", '<path d="M8 12h8"/>'),
}

SIGN_STYLE = 'fill="none" stroke="{c}" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"'

USER_STATUS = {
    # online: a full green dot; away: a yellow crescent; dnd: red with a bar; busy: a red dot; invisible: a ring.
    "user-status-online": '<circle cx="12" cy="12" r="9" fill="#37a64a"/>',
    "user-status-away": '<path d="M15.5 3.2A9 9 0 1 0 20.8 15 7 7 0 0 1 15.5 3.2z" fill="#f4a331"/>',
    "user-status-dnd": '<circle cx="12" cy="12" r="9" fill="#e9322d"/>'
    '<rect x="7" y="10.5" width="10" height="3" rx="1.5" fill="#ffffff"/>',
    "user-status-busy": '<circle cx="12" cy="12" r="9" fill="#d9453b"/>'
    '<circle cx="12" cy="12" r="4" fill="#ffffff" fill-opacity="0.35"/>',
    "user-status-invisible": '<circle cx="12" cy="12" r="7.5" fill="none" stroke="#8a8a8a" stroke-width="3"/>',
}


def brand_mark(size):
    """The client's mark: a brand-coloured rounded square holding a white V with a dot, on a size grid."""
    s = size / 24.0
    return (
        '<rect x="{r1}" y="{r1}" width="{r2}" height="{r2}" rx="{rr}" fill="{brand}"/>'
        '<path d="M{ax} {ay}L{bx} {by}L{cx} {cy}" fill="none" stroke="#ffffff" stroke-width="{sw}" '
        'stroke-linecap="round" stroke-linejoin="round"/>'
        '<circle cx="{dx}" cy="{dy}" r="{dr}" fill="#ffffff"/>'
    ).format(
        r1=1 * s, r2=22 * s, rr=5 * s, brand=BRAND,
        ax=6.5 * s, ay=7 * s, bx=12 * s, by=18 * s, cx=17.5 * s, cy=7 * s,
        sw=2.6 * s, dx=12 * s, dy=6.5 * s, dr=1.6 * s,
    )


def write(relative_path, content):
    path = os.path.join(HERE, relative_path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(content + "\n")


def svg(body, w=24, h=24):
    return SVG_HEAD.format(w=w, h=h) + body + "</svg>"


def write_glyphs():
    for name, body in GLYPHS.items():
        write(name + ".svg", svg(body.replace("{c}", "#000000")))
        write("black/" + name + ".svg", svg(body.replace("{c}", "#000000")))
        write("white/" + name + ".svg", svg(body.replace("{c}", "#ffffff")))


def write_states():
    for name, (badge, sign) in STATE_SIGNS.items():
        # Tray flavour: a round badge.
        colored_state = '<circle cx="12" cy="12" r="10" fill="{}"/>'.format(badge) + "<g " + SIGN_STYLE.format(
            c="#ffffff") + ">" + sign + "</g>"
        write("colored/state-" + name + ".svg", svg(colored_state))
        for flavor, color in (("black", "#000000"), ("white", "#ffffff")):
            mono = '<circle cx="12" cy="12" r="9.5" fill="none" stroke="{c}" stroke-width="2"/>'.format(
                c=color) + "<g " + SIGN_STYLE.format(c=color) + ">" + sign + "</g>"
            write(flavor + "/state-" + name + ".svg", svg(mono))
        # Folder flavour: a rounded square badge, so that folder lists and the tray tell apart.
        folder_state = '<rect x="2" y="2" width="20" height="20" rx="5" fill="{}"/>'.format(badge) + "<g " + \
            SIGN_STYLE.format(c="#ffffff") + ">" + sign + "</g>"
        write("colored/" + name + ".svg", svg(folder_state))


def write_user_status():
    for name, body in USER_STATUS.items():
        write("colored/" + name + ".svg", svg(body))
        # The account services name these at the top of the theme.
        write(name + ".svg", svg(body))


def write_brand():
    write("colored/vorlan-icon.svg", svg(brand_mark(24)))
    logo = brand_mark(96)
    wordmark = (
        '<g fill="none" stroke="{brand}" stroke-width="7" stroke-linecap="round" stroke-linejoin="round">'
        # the name in strokes beside the mark: V, o, r, l, a, n
        '<path d="M110 34l10 32 10-32"/>'
        '<circle cx="151" cy="55" r="11"/>'
        '<path d="M173 66V45M173 53a9 9 0 0 1 11-8"/>'
        '<path d="M195 30v36"/>'
        '<circle cx="215" cy="55" r="11"/><path d="M226 44v22"/>'
        '<path d="M240 66V45M240 53a8 8 0 0 1 16 0v13"/>'
        '</g>'
    ).format(brand=BRAND)
    write("colored/wizard_logo.svg", svg('<g transform="translate(2 2)">' + logo + "</g>" + wordmark, 264, 100))


# --- PNG rendering of the wizard pictures -------------------------------------------------------------


def png_bytes(width, height, pixels):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        raw.extend(pixels[y * width * 4:(y + 1) * width * 4])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(
        b"IEND", b"")


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def rounded_box_inside(px, py, x, y, w, h, r):
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return math.hypot(px - cx, py - cy) <= r and x <= px <= x + w and y <= py <= y + h


def render_mark_png(width, height, mark_color):
    """A picture of the mark at the left of a transparent canvas: width x height pixels, 4 x 4 samples each."""
    unit = height / 24.0
    brand = tuple(int(mark_color[i:i + 2], 16) for i in (1, 3, 5))
    pixels = bytearray(width * height * 4)
    offsets = [(i + 0.5) / 4 for i in range(4)]
    for y in range(height):
        for x in range(width):
            cover_box = cover_white = 0
            for oy in offsets:
                for ox in offsets:
                    gx, gy = (x + ox) / unit, (y + oy) / unit
                    if not rounded_box_inside(gx, gy, 1, 1, 22, 22, 5):
                        continue
                    cover_box += 1
                    v = min(segment_distance(gx, gy, 6.5, 7, 12, 18), segment_distance(gx, gy, 12, 18, 17.5, 7))
                    if v <= 1.3 or math.hypot(gx - 12, gy - 6.5) <= 1.6:
                        cover_white += 1
            if cover_box == 0:
                continue
            i = (y * width + x) * 4
            white_part = cover_white / cover_box
            for c in range(3):
                pixels[i + c] = round(brand[c] * (1 - white_part) + 255 * white_part)
            pixels[i + 3] = round(255 * cover_box / 16)
    return pixels


def write_png(relative_path, width, height, mark_color):
    path = os.path.join(HERE, relative_path)
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, render_mark_png(width, height, mark_color)))


def write_wizard_pngs():
    write_png("colored/wizard_logo.png", 200, 100, BRAND)
    write_png("colored/wizard_logo@2x.png", 400, 200, BRAND)
    # The unbranded build's picture: the same mark in neutral grey.
    write_png("colored/wizard-brelmont.png", 200, 100, "#4a4f5a")
    write_png("colored/wizard-brelmont@2x.png", 400, 200, "#4a4f5a")


if __name__ == "__main__":
    write_glyphs()
    write_states()
    write_user_status()
    write_brand()
    write_wizard_pngs()

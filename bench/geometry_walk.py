#!/usr/bin/python3
"""Draws what geometry_walk found onto its pages: panels in blue with their
order, bubble boxes in red with their reading order, balloon outlines in
green and each bubble's mask tinted magenta. Usage: geometry_walk.py DIR"""
import base64
import io
import json
import pathlib
import sys

from PIL import Image, ImageDraw

root = pathlib.Path(sys.argv[1])
for found in sorted([*root.glob("*-ltr.json"), *root.glob("*-rtl.json")]):
    page = Image.open(root / (found.stem.rsplit("-", 1)[0] + ".png")).convert("RGB")
    W, H = page.size
    data = json.loads(found.read_text())
    tint = Image.new("RGB", page.size, (255, 0, 255))
    for b in data.get("bubbles", []):
        shape = b.get("shape")
        if not shape:
            continue
        mask = Image.open(io.BytesIO(base64.b64decode(shape["mask"].split(",", 1)[1]))).getchannel("A")
        x, y = round(shape["bbox"][0] * W), round(shape["bbox"][1] * H)
        full = Image.new("L", page.size, 0)
        full.paste(mask.point(lambda a: a // 3), (x, y))
        page = Image.composite(tint, page, full)
    draw = ImageDraw.Draw(page)
    for n, (x0, y0, x1, y1) in enumerate(data.get("panels", []), 1):
        draw.rectangle([x0 + 2, y0 + 2, x1 - 3, y1 - 3], outline=(0, 90, 255), width=3)
        draw.text((x0 + 10, y0 + 8), f"P{n}", fill=(0, 90, 255))
    for n, b in enumerate(data.get("bubbles", []), 1):
        if "outline" in b:
            x, y, w, h = b["outline"]
            draw.rectangle([x * W, y * H, (x + w) * W, (y + h) * H], outline=(0, 170, 0), width=2)
        draw.rectangle([b["x"] * W, b["y"] * H, (b["x"] + b["w"]) * W, (b["y"] + b["h"]) * H], outline=(230, 0, 0), width=2)
        draw.text((b["x"] * W - 14, b["y"] * H - 14), str(n), fill=(230, 0, 0))
    page.save(root / (found.stem + "-drawn.png"))
    print(found.stem, "->", found.stem + "-drawn.png")

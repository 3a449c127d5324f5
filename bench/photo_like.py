#!/usr/bin/python3
# Writes a photo-like raw PPM (P6) of WIDTH x HEIGHT: smooth gradients, rings and a little noise,
# so that PNG and JPEG compress it about as they compress photos. Built band by band, so a
# 400 MP picture needs only a few megabytes of memory.
# Usage: bench/photo_like.py WIDTH HEIGHT OUT.ppm
import sys
import numpy as np

w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = np.random.default_rng(42)
x = np.arange(w, dtype=np.int32)
with open(out, "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    band = max(1, (8 << 20) // (w * 3))
    for y0 in range(0, h, band):
        y = np.arange(y0, min(h, y0 + band), dtype=np.int32)[:, None]
        n = rng.integers(-6, 7, size=(y.shape[0], w, 3), dtype=np.int32)
        rgb = np.empty((y.shape[0], w, 3), dtype=np.int32)
        rgb[..., 0] = 120 + 90 * x[None, :] // w
        rgb[..., 1] = 90 + 100 * y // h + np.where(((x[None, :] * x[None, :] + y * y) % 4096) < 2048, 15, 0)
        rgb[..., 2] = 60 + 80 * y // h
        f.write(np.clip(rgb + n, 0, 255).astype(np.uint8).tobytes())

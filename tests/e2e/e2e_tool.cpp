// Helper of the end-to-end tests: screenshots of the X display, window closing the way a window
// manager asks for it, and pixel comparisons of pictures read with the program's own readers.
//
//   e2e_tool shot OUT.png                      screenshot of the whole screen
//   e2e_tool close WINDOW_ID                   sends WM_DELETE_WINDOW (the close box)
//   e2e_tool diffbox A B [X Y W H]             bounding box and count of pixels that differ
//                                              (inside the given rectangle of both pictures):
//                                              prints "x y w h count" or "none"
//   e2e_tool region-diff A AX AY B BX BY W H   number of differing pixels between two rectangles
//   e2e_tool saturation IMG X Y W H            mean HSV saturation (0..255) of a rectangle
//   e2e_tool size IMG                          prints "w h"
//   e2e_tool run IMG X Y                       length of the run of equal pixels from (X, Y) to the right
//   e2e_tool make-photo OUT W H                a colourful, noisy test picture (every mosaic
//                                              cell differs from the pixels it covers)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/view_base.h"
#include "io/ie_io.h"

// Last: Xlib defines macros (None, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

bool load(const char* file, TIEViewBase& view) {
    try {
        if (!TIEIO::Of(view)->LoadFromFile(file, true)) return false;
        view.IEBitmap()->ConvertPixelFormat(ie24RGB);
        return true;
    } catch (...) {
        return false;
    }
}

const uint8_t* px(TIEBitmap* b, int x, int y) {
    return b->ScanLine(y) + x * 3;
}

int shot(const char* out) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 2;
    TIEViewBase view;
    TIEBitmap* b = view.IEBitmap();
    b->Allocate(a.width, a.height, ie24RGB);
    for (int y = 0; y < a.height; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < a.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            row[x * 3] = p & 0xFF;
            row[x * 3 + 1] = (p >> 8) & 0xFF;
            row[x * 3 + 2] = (p >> 16) & 0xFF;
        }
    }
    XDestroyImage(img);
    XCloseDisplay(d);
    try {
        TIEIO::Of(view)->SaveToFile(out, 0);
    } catch (...) {
        return 2;
    }
    return 0;
}

int closeWindow(const char* id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    Window w = static_cast<Window>(std::strtoul(id, nullptr, 0));
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string cmd = argv[1];
    if (cmd == "shot" && argc == 3) return shot(argv[2]);
    if (cmd == "close" && argc == 3) return closeWindow(argv[2]);
    if (cmd == "make-photo" && argc == 5) {
        TIEViewBase v;
        int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
        TIEBitmap* b = v.IEBitmap();
        if (!b->Allocate(w, h, ie24RGB)) return 2;
        uint32_t seed = 12345;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = b->ScanLine(y);
            for (int x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                int n = static_cast<int>((seed >> 16) & 63) - 32;
                row[x * 3] = static_cast<uint8_t>(std::clamp(255 * y / h + n, 0, 255));
                row[x * 3 + 1] = static_cast<uint8_t>(std::clamp(128 + n * 2, 0, 255));
                row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(255 * x / w - n, 0, 255));
            }
        }
        try {
            TIEIO::Of(v)->SaveToFile(argv[2], 0);
        } catch (...) {
            return 2;
        }
        return 0;
    }
    if (cmd == "run" && argc == 5) {
        TIEViewBase v;
        if (!load(argv[2], v)) return 2;
        TIEBitmap* b = v.IEBitmap();
        int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
        if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return 2;
        int n = 1;
        while (x + n < b->Width() && std::memcmp(px(b, x, y), px(b, x + n, y), 3) == 0) ++n;
        std::printf("%d\n", n);
        return 0;
    }
    if (cmd == "size" && argc == 3) {
        TIEViewBase v;
        if (!load(argv[2], v)) return 2;
        std::printf("%d %d\n", v.IEBitmap()->Width(), v.IEBitmap()->Height());
        return 0;
    }
    if (cmd == "diffbox" && (argc == 4 || argc == 8)) {
        TIEViewBase va, vb;
        if (!load(argv[2], va) || !load(argv[3], vb)) return 2;
        TIEBitmap *a = va.IEBitmap(), *b = vb.IEBitmap();
        int w = std::min(a->Width(), b->Width()), h = std::min(a->Height(), b->Height());
        int rx = 0, ry = 0, rw = w, rh = h;
        if (argc == 8)
            rx = std::atoi(argv[4]), ry = std::atoi(argv[5]), rw = std::atoi(argv[6]),
            rh = std::atoi(argv[7]);
        int x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
        long count = 0;
        for (int y = std::max(0, ry); y < std::min(h, ry + rh); ++y)
            for (int x = std::max(0, rx); x < std::min(w, rx + rw); ++x)
                if (std::memcmp(px(a, x, y), px(b, x, y), 3) != 0) {
                    ++count;
                    x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
                }
        if (count == 0)
            std::printf("none\n");
        else
            std::printf("%d %d %d %d %ld\n", x1, y1, x2 - x1 + 1, y2 - y1 + 1, count);
        return 0;
    }
    if (cmd == "region-diff" && argc == 10) {
        TIEViewBase va, vb;
        if (!load(argv[2], va) || !load(argv[5], vb)) return 2;
        int ax = std::atoi(argv[3]), ay = std::atoi(argv[4]), bx = std::atoi(argv[6]),
            by = std::atoi(argv[7]);
        int w = std::atoi(argv[8]), h = std::atoi(argv[9]);
        TIEBitmap *a = va.IEBitmap(), *b = vb.IEBitmap();
        long count = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (ax + x >= a->Width() || ay + y >= a->Height() || bx + x >= b->Width() ||
                    by + y >= b->Height() || ax + x < 0 || ay + y < 0 || bx + x < 0 || by + y < 0) {
                    ++count;
                    continue;
                }
                if (std::memcmp(px(a, ax + x, ay + y), px(b, bx + x, by + y), 3) != 0) ++count;
            }
        std::printf("%ld\n", count);
        return 0;
    }
    if (cmd == "saturation" && argc == 7) {
        TIEViewBase v;
        if (!load(argv[2], v)) return 2;
        int rx = std::atoi(argv[3]), ry = std::atoi(argv[4]), rw = std::atoi(argv[5]),
            rh = std::atoi(argv[6]);
        TIEBitmap* b = v.IEBitmap();
        double sum = 0;
        long n = 0;
        for (int y = std::max(0, ry); y < std::min(b->Height(), ry + rh); ++y)
            for (int x = std::max(0, rx); x < std::min(b->Width(), rx + rw); ++x) {
                const uint8_t* p = px(b, x, y);
                int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
                sum += mx == 0 ? 0 : 255.0 * (mx - mn) / mx;
                ++n;
            }
        std::printf("%d\n", n ? static_cast<int>(sum / n) : 0);
        return 0;
    }
    return 2;
}

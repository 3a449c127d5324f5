#include "core/widget/ie_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "core/selection_tools.h"

namespace {

TShiftState shiftState(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

bool toButton(Qt::MouseButton b, TMouseButton& out) {
    switch (b) {
    case Qt::LeftButton: out = mbLeft; return true;
    case Qt::RightButton: out = mbRight; return true;
    case Qt::MiddleButton: out = mbMiddle; return true;
    default: return false;
    }
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// Colour of source pixel `x` in a row of any pixel format (the picture is normally ie24RGB,
// which takes the fast path in paintPicture; this serves the other formats).
uint32_t pixelColor(const TIEBitmap& bmp, const uint8_t* row, int x) {
    switch (bmp.PixelFormat()) {
    case ie1g: return (row[x >> 3] & (0x80 >> (x & 7))) ? rgb(255, 255, 255) : rgb(0, 0, 0);
    case ie8p: {
        const TRGB c = bmp.Palette[row[x]];
        return rgb(c.r, c.g, c.b);
    }
    case ie8g: {
        int v = row[x];
        if (bmp.GreyMin < bmp.GreyMax)
            v = std::clamp(static_cast<int>((v - bmp.GreyMin) * 255.0 / (bmp.GreyMax - bmp.GreyMin)), 0, 255);
        return rgb(v, v, v);
    }
    case ie16g: {
        uint16_t w;
        std::memcpy(&w, row + 2 * x, 2);
        int v = w >> 8;
        if (bmp.GreyMin < bmp.GreyMax)
            v = std::clamp(static_cast<int>((w - bmp.GreyMin) * 255.0 / (bmp.GreyMax - bmp.GreyMin)), 0, 255);
        return rgb(v, v, v);
    }
    case ie24RGB: {
        const uint8_t* p = row + 3 * x;
        return rgb(p[2], p[1], p[0]);
    }
    case ie32RGB: {
        const uint8_t* p = row + 4 * x;
        return rgb(p[2], p[1], p[0]);
    }
    case ie32f: {
        float f;
        std::memcpy(&f, row + 4 * x, 4);
        const int v = std::isfinite(f) ? std::clamp(static_cast<int>(f * 255.0f + 0.5f), 0, 255) : 0;
        return rgb(v, v, v);
    }
    case ieCMYK: {
        const uint8_t* p = row + 4 * x;
        const uint32_t k = 255 - p[3];
        return rgb((255 - p[0]) * k / 255, (255 - p[1]) * k / 255, (255 - p[2]) * k / 255);
    }
    case ieRGB48: {
        uint16_t c[3];
        std::memcpy(c, row + 6 * x, 6);
        return rgb(c[0] >> 8, c[1] >> 8, c[2] >> 8);
    }
    case ieCIELab: {
        const int v = std::min(255, row[3 * x] * 255 / 100);
        return rgb(v, v, v);
    }
    default: return rgb(0, 0, 0);
    }
}

// Draws a 32 x 32 cursor picture: `draw` paints the black strokes; every stroke gets a white
// rim so the cursor stays visible on dark and light pictures alike.
template <class F>
QCursor drawnCursor(int hotX, int hotY, F draw) {
    QImage shape(32, 32, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        draw(p);
    }
    QImage out(32, 32, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            if (qAlpha(shape.pixel(x, y))) {
                out.setPixel(x, y, qRgba(0, 0, 0, 255));
                continue;
            }
            bool rim = false;
            for (int dy = -1; dy <= 1 && !rim; ++dy)
                for (int dx = -1; dx <= 1 && !rim; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    rim = nx >= 0 && ny >= 0 && nx < 32 && ny < 32 && qAlpha(shape.pixel(nx, ny));
                }
            if (rim) out.setPixel(x, y, qRgba(255, 255, 255, 255));
        }
    // On a scaled screen each cursor pixel becomes a block of whole device pixels, so the
    // cursor keeps its size and its one-pixel strokes stay sharp.
    const int k = std::max(1, static_cast<int>(std::lround(qApp ? qApp->devicePixelRatio() : 1.0)));
    // The X11 back end takes the hot spot in the pixmap's own pixels.
    if (k > 1) {
        out = out.scaled(32 * k, 32 * k, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        out.setDevicePixelRatio(k);
    }
    return QCursor(QPixmap::fromImage(out), hotX * k + (k - 1) / 2, hotY * k + (k - 1) / 2);
}

void crossHair(QPainter& p) {
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(16, 0, 16, 31);
    p.drawLine(0, 15, 31, 15);
}

void crossHairPlus(QPainter& p) {
    crossHair(p);
    p.drawRect(13, 12, 6, 6);  // small square around the centre
}

QCursor makeCursor(int id) {
    switch (id) {
    case crIECrossSight: return drawnCursor(16, 15, crossHair);
    case crIECrossSightPlus: return drawnCursor(16, 15, crossHairPlus);
    case crIELasso:
        // A slanted pen lying from the tip at (0, 15) up to the right.
        return drawnCursor(0, 15, [](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(QPen(Qt::black, 1));
            const QPoint body[] = {{0, 15}, {6, 7}, {20, 0}, {24, 4}, {10, 13}};
            p.drawPolygon(body, 5);
            p.drawLine(6, 7, 10, 13);   // where the nib meets the shaft
            p.drawLine(17, 2, 21, 6);   // the cap's edge
        });
    case crIECrossSightPlusAdd:
        return drawnCursor(16, 15, [](QPainter& p) {
            crossHairPlus(p);
            p.drawLine(22, 25, 30, 25);
            p.drawLine(26, 21, 26, 29);
        });
    case crIECrossSightPlusSub:
        return drawnCursor(16, 15, [](QPainter& p) {
            crossHairPlus(p);
            p.drawLine(22, 25, 30, 25);
        });
    case crIESizeNWSE: return QCursor(Qt::SizeFDiagCursor);
    case crIESizeNESW: return QCursor(Qt::SizeBDiagCursor);
    case crIESizeWE: return QCursor(Qt::SizeHorCursor);
    case crIESizeNS: return QCursor(Qt::SizeVerCursor);
    case crIEMove: return QCursor(Qt::SizeAllCursor);
    default: return QCursor(Qt::ArrowCursor);
    }
}

}  // namespace

QCursor TIEView::CursorFor(int id) {
    static std::map<int, QCursor> cache;
    auto it = cache.find(id);
    if (it == cache.end()) it = cache.emplace(id, makeCursor(id)).first;
    return it->second;
}

TIEView::TIEView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);
    viewport()->setAutoFillBackground(false);

    RequestRepaint = [this] { viewport()->update(); };
    RequestFocus = [this] { FocusIfPossible(); };
    CursorChanged = [this](int) { applyCursor(); };
    ScrollChanged = [this] { updateScrollBars(); };
    AnimationTimer = [this](bool run, int interval) {
        if (run) {
            animationTimer_.setInterval(interval);
            if (!animationTimer_.isActive()) animationTimer_.start();
        } else {
            animationTimer_.stop();
        }
    };
    animationTimer_.setTimerType(Qt::CoarseTimer);
    connect(&animationTimer_, &QTimer::timeout, this, [this] { AnimationTick(); });
    applyCursor();
}

TIEView::~TIEView() {
    // The model's hooks point back at this widget; nothing may call them while it goes away.
    RequestRepaint = nullptr;
    RequestFocus = nullptr;
    CursorChanged = nullptr;
    ScrollChanged = nullptr;
    AnimationTimer = nullptr;
    animationTimer_.stop();
}

bool TIEView::CanFocus() const {
    return isEnabled() && isVisible() && focusPolicy() != Qt::NoFocus && window()->isEnabled();
}

void TIEView::FocusIfPossible() {
    if (CanFocus()) setFocus(Qt::OtherFocusReason);
}

double TIEView::WholeFitZoom() const {
    const TIEBitmap* b = const_cast<TIEView*>(this)->IEBitmap();
    if (!b || b->Width() <= 0 || b->Height() <= 0) return 0;
    const double r = DevicePixelRatio();
    const QSize area = maximumViewportSize();
    return std::min(100.0 * std::floor(area.width() * r + 1e-6) / b->Width(),
                    100.0 * std::floor(area.height() * r + 1e-6) / b->Height());
}

void TIEView::applyCursor() {
    viewport()->setCursor(ZoneCursorOn() ? QCursor(Qt::CrossCursor) : CursorFor(ShownCursor()));
}

void TIEView::updateScrollBars() {
    if (syncingScrollBars_) return;
    syncingScrollBars_ = true;
    const TRect r = PictureScreenRect();
    const int zw = r.Right - r.Left, zh = r.Bottom - r.Top;
    const int w = ClientWidth(), h = ClientHeight();
    horizontalScrollBar()->setRange(0, std::max(0, zw - w));
    horizontalScrollBar()->setPageStep(std::max(1, w));
    horizontalScrollBar()->setSingleStep(std::max(1, w / 20));
    horizontalScrollBar()->setValue(ViewX());
    verticalScrollBar()->setRange(0, std::max(0, zh - h));
    verticalScrollBar()->setPageStep(std::max(1, h));
    verticalScrollBar()->setSingleStep(std::max(1, h / 20));
    verticalScrollBar()->setValue(ViewY());
    syncingScrollBars_ = false;
}

void TIEView::scrollContentsBy(int, int) {
    if (syncingScrollBars_) return;
    syncingScrollBars_ = true;
    SetViewXY(horizontalScrollBar()->value(), verticalScrollBar()->value());
    syncingScrollBars_ = false;
    viewport()->update();
}

double TIEView::DevicePixelRatio() const { return viewport()->devicePixelRatioF(); }

QSize TIEView::DeviceViewportSize() const {
    // Rounded up: the back buffer covers every device pixel the viewport touches.
    const double r = DevicePixelRatio();
    return QSize(static_cast<int>(std::ceil(viewport()->width() * r - 1e-6)),
                 static_cast<int>(std::ceil(viewport()->height() * r - 1e-6)));
}

QPoint TIEView::ToDevice(const QPointF& logical) const {
    const double r = DevicePixelRatio();
    return QPoint(static_cast<int>(std::floor(logical.x() * r + 1e-6)),
                  static_cast<int>(std::floor(logical.y() * r + 1e-6)));
}

void TIEView::syncDeviceSize() {
    const double r = DevicePixelRatio();
    if (r != gripRatio_) {
        // Grips stay as easy to hit as at 100 % scaling.
        TIESelectionTools* tools = SelectionTools();
        tools->GripSize = std::max(1, static_cast<int>(std::lround(tools->GripSize / gripRatio_ * r)));
        ClickSlop = std::max(1, static_cast<int>(std::lround(ClickSlop / gripRatio_ * r)));
        gripRatio_ = r;
    }
    const QSize d = DeviceViewportSize();
    if (ClientWidth() != d.width() || ClientHeight() != d.height()) SetClientSize(d.width(), d.height());
}

void TIEView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    // Moved to a screen with another scale.
    if (e->type() == QEvent::ScreenChangeInternal) {
        syncDeviceSize();
        updateScrollBars();
        viewport()->update();
    }
}

void TIEView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    syncDeviceSize();
    // Showing or hiding a scroll bar changes the viewport; the ranges follow the new size.
    updateScrollBars();
}

void TIEView::showEvent(QShowEvent* e) {
    QAbstractScrollArea::showEvent(e);
    HostVisible = true;
    syncDeviceSize();
    updateScrollBars();
}

void TIEView::hideEvent(QHideEvent* e) {
    HostVisible = false;
    QAbstractScrollArea::hideEvent(e);
}

// ---- painting ----

void TIEView::paintPicture(QImage& img) {
    const int W = img.width(), H = img.height();
    uint32_t light, dark;
    ChessboardColors(Background, light, dark);
    light |= 0xFF000000u;
    dark |= 0xFF000000u;
    auto chess = [&](int x, int y) { return (((x >> 4) ^ (y >> 4)) & 1) ? dark : light; };
    auto fillChess = [&](uint32_t* row, int y, int x0, int x1) {
        for (int x = x0; x < x1;) {
            const uint32_t c = chess(x, y);
            const int end = std::min(x1, (x | 15) + 1);
            std::fill(row + x, row + end, c);
            x = end;
        }
    };

    TIEBitmap* bmp = IEBitmap();
    const bool hasPicture = bmp && bmp->IsAllocated() && bmp->Width() > 0 && bmp->Height() > 0;
    const TRect r = PictureScreenRect();
    const int px0 = hasPicture ? std::clamp(r.Left, 0, W) : 0, px1 = hasPicture ? std::clamp(r.Right, 0, W) : 0;
    const int py0 = hasPicture ? std::clamp(r.Top, 0, H) : 0, py1 = hasPicture ? std::clamp(r.Bottom, 0, H) : 0;
    const bool visible = px0 < px1 && py0 < py1;

    // Source column of every visible client column (nearest neighbour, no filtering).
    const double inv = 100.0 / Zoom();
    if (visible) {
        const int bw = bmp->Width();
        columnMap_.resize(px1 - px0);
        for (int x = px0; x < px1; ++x)
            columnMap_[x - px0] = std::clamp(static_cast<int>(std::floor((x - r.Left) * inv)), 0, bw - 1);
    }
    const bool fast24 = visible && bmp->PixelFormat() == ie24RGB;
    if (fast24)
        for (int& c : columnMap_) c *= 3;
    const TIEBitmap* alpha = visible && bmp->HasAlphaChannel() ? bmp->AlphaChannelOrNull() : nullptr;

    int lastSourceRow = -1;
    const uint32_t* lastRow = nullptr;
    const int bpl = img.bytesPerLine() / 4;
    uint32_t* bits = reinterpret_cast<uint32_t*>(img.bits());
    for (int y = 0; y < H; ++y) {
        uint32_t* row = bits + static_cast<int64_t>(y) * bpl;
        if (!visible || y < py0 || y >= py1) {
            fillChess(row, y, 0, W);
            continue;
        }
        fillChess(row, y, 0, px0);
        fillChess(row, y, px1, W);
        const int sy = std::clamp(static_cast<int>(std::floor((y - r.Top) * inv)), 0, bmp->Height() - 1);
        // Zoomed in, consecutive rows repeat the same source row; copy the one just drawn
        // (unless alpha blends against the chessboard, which changes every 16 rows).
        if (sy == lastSourceRow && !alpha) {
            std::memcpy(row + px0, lastRow + px0, sizeof(uint32_t) * (px1 - px0));
            continue;
        }
        const uint8_t* src = bmp->ScanLine(sy);
        uint32_t* out = row + px0;
        const int n = px1 - px0;
        if (fast24) {
            const int* map = columnMap_.data();
            for (int i = 0; i < n; ++i) {
                const uint8_t* p = src + map[i];
                out[i] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        } else {
            for (int i = 0; i < n; ++i) out[i] = pixelColor(*bmp, src, columnMap_[i]);
        }
        if (alpha) {
            const uint8_t* a = alpha->ScanLine(sy);
            for (int i = 0; i < n; ++i) {
                const int sx = fast24 ? columnMap_[i] / 3 : columnMap_[i];
                const uint32_t av = a[sx];
                if (av == 255) continue;
                const uint32_t bg = chess(px0 + i, y), fg = out[i];
                auto mix = [&](int shift) {
                    const uint32_t f = (fg >> shift) & 255, b = (bg >> shift) & 255;
                    return ((f * av + b * (255 - av) + 127) / 255) << shift;
                };
                out[i] = 0xFF000000u | mix(16) | mix(8) | mix(0);
            }
        }
        lastSourceRow = sy;
        lastRow = row;
    }
}

void TIEView::paintZoneCursor(QImage& img) {
    if (!ZoneCursorOn() || !MouseInside() || IsEmpty()) return;
    const double s = Zoom() / 100.0;
    const double w = std::max(1.0, ZoneCursorWidth() * s), h = std::max(1.0, ZoneCursorHeight() * s);
    QPainter p(&img);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setPen(QPen(QColor(255, 255, 255), 1));
    p.setBrush(Qt::NoBrush);
    const QRectF box(MouseX() - w / 2.0, MouseY() - h / 2.0, w, h);
    if (ZoneCursorEllipse()) p.drawEllipse(box);
    else p.drawRect(box);
}

// ---- proposal marks ----

void TIEView::SetProposalMarks(std::vector<TIEProposalMark> marks) {
    marks_ = std::move(marks);
    viewport()->update();
}

QRect TIEView::ProposalMarkRect(int i) const {
    if (i < 0 || i >= static_cast<int>(marks_.size())) return {};
    const TRect& b = marks_[i].Box;
    int l = XBmp2Scr(b.Left), t = YBmp2Scr(b.Top), r = XBmp2Scr(b.Right), bt = YBmp2Scr(b.Bottom);
    // Small proposals (a line of text on a group photo at 25 %) stay big enough to see and hit.
    const int min = static_cast<int>(std::lround(MinMarkSide * DevicePixelRatio()));
    if (r - l < min) {
        const int grow = min - (r - l);
        l -= grow / 2;
        r = l + min;
    }
    if (bt - t < min) {
        const int grow = min - (bt - t);
        t -= grow / 2;
        bt = t + min;
    }
    return QRect(QPoint(l, t), QPoint(r - 1, bt - 1));
}

int TIEView::ProposalMarkAt(int x, int y) const {
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < static_cast<int>(marks_.size()); ++i) {
        if (!marks_[i].Polygon.empty()) continue;
        const QRect r = ProposalMarkRect(i);
        if (!r.contains(x, y)) continue;
        const qint64 area = qint64(r.width()) * r.height();
        if (best < 0 || area < bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

void TIEView::paintProposalMarks(QImage& img) {
    if (marks_.empty() || IsEmpty()) return;
    const double dpr = DevicePixelRatio();
    // Whole device pixels, so that the outline has the same weight as everything else at any
    // scale: 2 logical pixels are 2 device pixels at 100 %, 4 at 200 %, 3 at 150 %.
    const int line = std::max(1, static_cast<int>(std::lround(MarkOutline * dpr)));
    const int halo = std::max(1, static_cast<int>(std::lround(dpr)));
    QPainter p(&img);
    QFont font = this->font();
    font.setPixelSize(std::max(8, static_cast<int>(std::lround(11 * dpr))));
    font.setBold(true);
    p.setFont(font);
    const QFontMetrics fm(font);
    auto labelAt = [&](const QRect& box, const QColor& colour, const QString& text, bool removed) {
        if (text.isEmpty()) return;
        const int padX = static_cast<int>(std::lround(3 * dpr)), padY = static_cast<int>(std::lround(1 * dpr));
        const int w = fm.horizontalAdvance(text) + 2 * padX, h = fm.height() + 2 * padY;
        // Above the top-left corner, or inside it when the picture's top edge is too near.
        const int x = box.left() - line;
        int y = box.top() - line - h;
        if (y < 0) y = box.top();
        const QRect r(x, y, w, h);
        const QColor back = removed ? QColor(0x76, 0x76, 0x76) : colour;
        p.fillRect(r, back);
        // Black or white text, whichever stands out more on the label's colour.
        const double lum = 0.2126 * back.redF() + 0.7152 * back.greenF() + 0.0722 * back.blueF();
        QFont f = font;
        f.setStrikeOut(removed);
        p.setFont(f);
        p.setPen(lum > 0.45 ? Qt::black : Qt::white);
        p.drawText(r.adjusted(padX, padY, -padX, -padY), Qt::AlignLeft | Qt::AlignVCenter, text);
        p.setFont(font);
    };
    // Drawn shapes first, proposals over them.
    for (const TIEProposalMark& m : marks_) {
        if (m.Polygon.empty()) continue;
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        QPolygonF poly;
        auto flush = [&] {
            if (poly.size() > 1) path.addPolygon(poly), path.closeSubpath();
            poly.clear();
        };
        for (const TPoint& q : m.Polygon) {
            if (q.x == IESeparator) {
                flush();
                continue;
            }
            poly << QPointF(XBmp2Scr(q.x), YBmp2Scr(q.y));
        }
        flush();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(m.Cut ? Qt::NoBrush : QBrush(QColor(255, 255, 255, 60)));
        p.setPen(QPen(Qt::white, line + 2 * halo));
        p.drawPath(path);
        QPen dash(Qt::black, line, Qt::CustomDashLine);
        dash.setDashPattern({3, 2});
        p.setBrush(Qt::NoBrush);
        p.setPen(dash);
        p.drawPath(path);
        p.setRenderHint(QPainter::Antialiasing, false);
        const QRectF b = path.boundingRect();
        labelAt(QRect(QPoint(int(b.left()), int(b.top())), QSize(1, 1)), QColor(0x20, 0x20, 0x20), m.Label, false);
    }
    // Larger proposals first, so that one inside another stays visible on top of it.
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(marks_.size()); ++i)
        if (marks_[i].Polygon.empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const QRect ra = ProposalMarkRect(a), rb = ProposalMarkRect(b);
        return qint64(ra.width()) * ra.height() > qint64(rb.width()) * rb.height();
    });
    for (int i : order) {
        const TIEProposalMark& m = marks_[i];
        const QRect r = ProposalMarkRect(i);
        if (!r.intersects(img.rect().adjusted(-100, -100, 100, 100))) continue;
        // The outline lies outside the box, so that it covers nothing of what it marks; a thin
        // white rim keeps it visible on dark pictures and in the colour's own shade.
        const QRect outer = r.adjusted(-line, -line, line, line);
        if (m.Ellipse) {
            p.setRenderHint(QPainter::Antialiasing, true);
            const QRectF e = QRectF(r).adjusted(-line / 2.0, -line / 2.0, line / 2.0, line / 2.0);
            if (m.Removed) {
                QPen dash(QColor(0x76, 0x76, 0x76), std::max(1, line / 2), Qt::DashLine);
                p.setPen(dash);
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(e);
            } else {
                p.setPen(QPen(Qt::white, line + 2 * halo));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(e);
                QColor fill = m.Colour;
                fill.setAlpha(44);
                p.setPen(QPen(m.Colour, line));
                p.setBrush(fill);
                p.drawEllipse(e);
            }
            p.setRenderHint(QPainter::Antialiasing, false);
        } else if (m.Removed) {
            QPen dash(QColor(0x76, 0x76, 0x76), std::max(1, line / 2), Qt::DashLine);
            p.setPen(dash);
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(outer).adjusted(0.5, 0.5, -0.5, -0.5));
        } else {
            const QRect rim = outer.adjusted(-halo, -halo, halo, halo);
            auto ring = [&](const QRect& o, int t, const QColor& c) {
                p.fillRect(QRect(o.left(), o.top(), o.width(), t), c);
                p.fillRect(QRect(o.left(), o.bottom() - t + 1, o.width(), t), c);
                p.fillRect(QRect(o.left(), o.top() + t, t, o.height() - 2 * t), c);
                p.fillRect(QRect(o.right() - t + 1, o.top() + t, t, o.height() - 2 * t), c);
            };
            ring(rim, halo, Qt::white);
            ring(outer, line, m.Colour);
            QColor fill = m.Colour;
            fill.setAlpha(44);
            p.fillRect(r, fill);
        }
        labelAt(r, m.Colour, m.Label, m.Removed);
    }
}

void TIEView::RenderTo(QImage& target) {
    const QSize size = DeviceViewportSize();
    if (target.size() != size || target.format() != QImage::Format_RGB32)
        target = QImage(size, QImage::Format_RGB32);
    if (target.isNull()) return;
    // Everything below draws in device pixels, also with a painter (the zone cursor).
    target.setDevicePixelRatio(1);
    paintPicture(target);
    TIECanvas canvas;
    canvas.bits = reinterpret_cast<uint32_t*>(target.bits());
    canvas.width = target.width();
    canvas.height = target.height();
    canvas.stride = static_cast<int>(target.bytesPerLine() / 4);
    PaintOverlays(canvas);
    paintProposalMarks(target);
    paintZoneCursor(target);
}

void TIEView::paintEvent(QPaintEvent*) {
    syncDeviceSize();
    RenderTo(buffer_);
    // One buffer pixel on one device pixel: drawn at the buffer's own ratio, never filtered.
    buffer_.setDevicePixelRatio(DevicePixelRatio());
    QPainter p(viewport());
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QPointF(0, 0), buffer_);
}

// ---- input ----

bool TIEView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave) MouseLeave();
    return QAbstractScrollArea::viewportEvent(e);
}

void TIEView::mousePressEvent(QMouseEvent* e) {
    TMouseButton b;
    if (!toButton(e->button(), b)) return;
    const QPoint p = ToDevice(e->position());
    MouseDown(b, shiftState(e->modifiers(), e->buttons()), p.x(), p.y());
    e->accept();
}

void TIEView::mouseDoubleClickEvent(QMouseEvent* e) {
    TMouseButton b;
    if (!toButton(e->button(), b)) return;
    const QPoint p = ToDevice(e->position());
    MouseDown(b, shiftState(e->modifiers(), e->buttons()) | ssDouble, p.x(), p.y());
    e->accept();
}

void TIEView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = ToDevice(e->position());
    MouseMove(shiftState(e->modifiers(), e->buttons()), p.x(), p.y());
    e->accept();
}

void TIEView::mouseReleaseEvent(QMouseEvent* e) {
    TMouseButton b;
    if (!toButton(e->button(), b)) return;
    const QPoint p = ToDevice(e->position());
    MouseUp(b, shiftState(e->modifiers(), e->buttons()), p.x(), p.y());
    e->accept();
}

void TIEView::wheelEvent(QWheelEvent* e) {
    // One notch is 120 units; touchpads send fractions, which add up to notches.
    wheelRemainder_ += e->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches) MouseWheel(notches);
    e->accept();
}

void TIEView::keyPressEvent(QKeyEvent* e) {
    int key = e->key();
    KeyDown(key, shiftState(e->modifiers(), QGuiApplication::mouseButtons()));
    e->accept();
}

void TIEView::keyReleaseEvent(QKeyEvent* e) {
    if (e->isAutoRepeat()) return;
    int key = e->key();
    KeyUp(key, shiftState(e->modifiers(), QGuiApplication::mouseButtons()));
    e->accept();
}

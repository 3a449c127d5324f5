// tessaro-cli mosaic: region edits from the command line, each one exactly as the window makes
// it: the shape's polygon (as the tools build it at 100 % zoom) fills the view's selection
// mask, the pixelize command runs on what is selected, and the selection is removed.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/brush_shape.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/retouch_tool.h"
#include "core/ie_mask.h"
#include "core/pixelize.h"
#include "core/proc.h"
#include "core/selection_shapes.h"
#include "core/selection_tools.h"
#include "core/view_base.h"
#include "io/codecs/jpeg_lossless_save.h"
#include "io/file_formats.h"
#include "io/file_types.h"
#include "detect/detect.h"
#include "io/ie_io.h"

namespace {

const char* const kUsageEnglish =
    "Usage: tessaro-cli mosaic INPUT OUTPUT [--factor F] [--frame N] [--irreversible [--seed N]]\n"
    "                          [--strip-metadata] [--keep-jpeg-blocks] [--auto KINDS] [--format EXT] REGION...\n"
    "\n"
    "INPUT - reads the picture from standard input, OUTPUT - writes it to standard output, e.g.\n"
    "  xclip -selection clipboard -t image/png -o | tessaro-cli mosaic - out.png --auto numbers,codes\n"
    "  tessaro-cli mosaic shot.png - --rect 10,10,200,40 | xclip -selection clipboard -t image/png\n"
    "\n"
    "Regions (done one after the other, in the order given):\n"
    "  --rect X1,Y1,X2,Y2       rectangle, corners on the pixels' corners: columns X1...X2-1, rows Y1...Y2-1\n"
    "  --ellipse CX,CY,RX,RY    ellipse: centre and radii in pixels, as the ellipse tool draws it at 100 %\n"
    "  --lasso X,Y:X,Y:...      lasso: the vertices of a free polygon\n"
    "  --brush SIZE@X,Y:X,Y:... brush: one stroke through these points\n"
    "\n"
    "Options:\n"
    "  --factor F               mosaic size factor (default 0.01)\n"
    "  --frame N                read frame N of a file with several frames (from 0)\n"
    "  --irreversible           irreversible mosaic: the cells' colours come only from the pixels around\n"
    "                           the region and from random numbers, never from the hidden pixels, so the\n"
    "                           mosaic cannot be traced back to them, nor to what any other region of the\n"
    "                           command hides (advised for text and numbers)\n"
    "  --strip-metadata         remove location and camera data (GPS, camera and lens serial numbers,\n"
    "                           author, XMP, IPTC, comments, thumbnails); orientation, resolution and\n"
    "                           colour profile stay\n"
    "  --seed N                 with --irreversible: fixes the random numbers (0...18446744073709551615);\n"
    "                           the same input and N give the same output; without it every run differs\n"
    "  --keep-jpeg-blocks       JPEG saved as JPEG: the regions left alone keep their exact bytes\n"
    "                           (lossless); only the changed blocks are encoded again\n"
    "  --auto KINDS             first find and hide in one step: comma-separated faces, text, numbers, codes, plates\n"
    "                           (the regions tessaro-cli detect lists); all but faces always get the\n"
    "                           irreversible mosaic\n"
    "  --format EXT             the output's format by an extension (png, jpg, bmp, ...); without it a file\n"
    "                           takes its name's and standard output the input's format\n";

const char* const kUsageChinese =
    "用法：tessaro-cli mosaic 输入 输出 [--factor F] [--frame N] [--irreversible [--seed N]]\n"
    "                          [--strip-metadata] [--keep-jpeg-blocks] [--auto 种类] [--format 扩展名] 区域…\n"
    "\n"
    "输入为 - 时从标准输入读取图片，输出为 - 时写到标准输出，例如：\n"
    "  xclip -selection clipboard -t image/png -o | tessaro-cli mosaic - out.png --auto numbers,codes\n"
    "  tessaro-cli mosaic shot.png - --rect 10,10,200,40 | xclip -selection clipboard -t image/png\n"
    "\n"
    "区域（按给出的顺序逐个处理）：\n"
    "  --rect X1,Y1,X2,Y2       矩形，角点在像素的角上：列 X1…X2-1，行 Y1…Y2-1\n"
    "  --ellipse CX,CY,RX,RY    椭圆：圆心和半径（像素），与 100% 缩放下的椭圆工具相同\n"
    "  --lasso X,Y:X,Y:…        套索：自由多边形的顶点\n"
    "  --brush SIZE@X,Y:X,Y:…   画笔：一笔经过这些点\n"
    "\n"
    "选项：\n"
    "  --factor F               马赛克大小系数（默认 0.01）\n"
    "  --frame N                读取多帧文件的第 N 帧（从 0 起）\n"
    "  --irreversible           防还原马赛克：格子的颜色只取自区域周围的像素和随机数，\n"
    "                           不读被遮盖的像素（也不读本命令其他区域遮盖的像素），无法由马赛克反推原文\n"
    "                           （遮盖文字、号码时建议使用）\n"
    "  --strip-metadata         去除位置和拍摄信息（GPS、相机与镜头序列号、作者、XMP、IPTC、注释、缩略图），\n"
    "                           保留方向、分辨率和颜色配置文件\n"
    "  --seed N                 与 --irreversible 同用：固定随机数（0…18446744073709551615），\n"
    "                           同一输入、同一 N 得到完全相同的输出；不给时每次运行都不同\n"
    "  --keep-jpeg-blocks       JPEG 存为 JPEG 时，未修改的区域保持原样（不重新压缩）：\n"
    "                           只重新编码改动过的块\n"
    "  --auto 种类              先自动找出并一次打码：逗号分隔的 faces、text、numbers、codes、plates\n"
    "                           （与 tessaro-cli detect 列出的区域相同）；人脸以外一律用防还原马赛克\n"
    "  --format 扩展名          输出格式（png、jpg、bmp 等）；不给时文件按其扩展名，标准输出按输入的格式\n";

const char* usage() { return CliText(kUsageEnglish, kUsageChinese); }

// The reasons the I/O layer gives (in the window's words) for not keeping a JPEG's blocks, in English.
const char* englishKeepBlocksReason(const char* why) {
    static const struct {
        const char *zh, *en;
    } reasons[] = {
        {"只有从 JPEG 文件打开的图片才能保持未修改的区域原样。", "only a picture opened from a JPEG file can keep them."},
        {"图片的尺寸与打开的 JPEG 文件不同。", "the picture's size is not the opened JPEG file's."},
        {"图片已不是打开时的彩色格式。", "the picture is no longer in the colour format it was opened in."},
        {"输出不是 JPEG 文件。", "the output is not a JPEG file."},
        {"打开的 JPEG 文件的量化表超出了 8 位编码器的范围。",
         "the opened JPEG file's quantisation tables are beyond the range of an 8-bit encoder."},
        {"打开的 JPEG 文件的扫描选用了不存在的编码表。", "the opened JPEG file's scans choose coding tables that do not exist."},
        {"打开的 JPEG 文件含有 8 位编码器无法编码的系数。", "the opened JPEG file holds coefficients an 8-bit encoder cannot code."},
        {"写出的文件没有通过解码检查。", "the file written did not pass the decoding check."},
    };
    for (const auto& r : reasons)
        if (std::strcmp(why, r.zh) == 0) return r.en;
    return why;
}

// Coordinates further out than this cannot come from any picture the program can hold.
constexpr long kCoordLimit = 1000000;
// Larger radii would only add vertices that all lie clamped on the picture's edges.
constexpr long kRadiusLimit = 100000;

enum class ShapeKind { Rect, Ellipse, Lasso, Brush };

struct Shape {
    ShapeKind kind;
    std::string option, arg;
    std::vector<TPoint> points;  // rect: two corners; ellipse: centre and radii; lasso: vertices
};

bool parseLong(const std::string& s, long lo, long hi, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return parts;
}

bool parsePair(const std::string& s, TPoint& p, long lo = -kCoordLimit, long hi = kCoordLimit) {
    const auto xy = split(s, ',');
    long x = 0, y = 0;
    if (xy.size() != 2 || !parseLong(xy[0], lo, hi, x) || !parseLong(xy[1], lo, hi, y)) return false;
    p = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
    return true;
}

bool parseShape(ShapeKind kind, const std::string& arg, Shape& shape) {
    shape.kind = kind;
    shape.arg = arg;
    shape.points.clear();
    if (kind == ShapeKind::Brush) return !arg.empty();  // the brush parses its own argument
    if (kind == ShapeKind::Lasso) {
        for (const std::string& part : split(arg, ':')) {
            TPoint p;
            if (!parsePair(part, p)) return false;
            shape.points.push_back(p);
        }
        return !shape.points.empty();
    }
    const auto v = split(arg, ',');
    if (v.size() != 4) return false;
    long n[4];
    for (int i = 0; i < 4; ++i) {
        const bool radius = kind == ShapeKind::Ellipse && i >= 2;
        if (!parseLong(v[i], radius ? 0 : -kCoordLimit, radius ? kRadiusLimit : kCoordLimit, n[i])) return false;
    }
    shape.points = {{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1])},
                    {static_cast<int32_t>(n[2]), static_cast<int32_t>(n[3])}};
    return true;
}

// The polygon that the window's tool gives for the shape, in bitmap coordinates.
std::vector<TPoint> polygonOf(const Shape& s, int w, int h, int& shapeKind) {
    switch (s.kind) {
        case ShapeKind::Rect:
            shapeKind = 1;
            // The window's tool pulls a rectangle's first corner onto the last column and row; a
            // rectangle wholly right of or below the picture selects nothing, like one left of or
            // above it.
            if (std::min(s.points[0].x, s.points[1].x) >= w || std::min(s.points[0].y, s.points[1].y) >= h) return {};
            return RectangleVertices(s.points[0].x, s.points[0].y, s.points[1].x, s.points[1].y, w, h);
        case ShapeKind::Ellipse: {
            shapeKind = 2;
            // The press point lies on the picture (its position just past the edge gives w or h).
            const int cx = std::clamp(s.points[0].x, 0, w), cy = std::clamp(s.points[0].y, 0, h);
            return EllipseVertices(cx, cy, s.points[1].x, s.points[1].y, w, h);
        }
        case ShapeKind::Lasso:
            // Given as it is: filling the mask clips the polygon to the picture, where moving the
            // vertices outside onto the edge would change its shape and leave slivers of it bare.
            shapeKind = 0;
            return s.points;
        case ShapeKind::Brush: break;
    }
    shapeKind = 0;
    return {};
}

// False when the shape as given lies wholly outside the w x h picture. The window's tools clamp a
// drag to the picture's edge, so the polygon of such a shape would still touch the edge pixels;
// from the command line that would hide a strip nobody asked for and pass the shape off as done.
bool touchesPicture(const Shape& s, int w, int h) {
    long x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the shape's box, right and bottom exclusive
    switch (s.kind) {
        case ShapeKind::Rect:
            x1 = std::min(s.points[0].x, s.points[1].x), x2 = std::max(s.points[0].x, s.points[1].x);
            y1 = std::min(s.points[0].y, s.points[1].y), y2 = std::max(s.points[0].y, s.points[1].y);
            break;
        case ShapeKind::Ellipse:
            x1 = static_cast<long>(s.points[0].x) - s.points[1].x, x2 = static_cast<long>(s.points[0].x) + s.points[1].x + 1;
            y1 = static_cast<long>(s.points[0].y) - s.points[1].y, y2 = static_cast<long>(s.points[0].y) + s.points[1].y + 1;
            break;
        case ShapeKind::Lasso: {
            x1 = y1 = kCoordLimit + 1;
            x2 = y2 = -kCoordLimit - 1;
            for (const TPoint& p : s.points) {
                x1 = std::min<long>(x1, p.x), x2 = std::max<long>(x2, p.x + 1L);
                y1 = std::min<long>(y1, p.y), y2 = std::max<long>(y2, p.y + 1L);
            }
            break;
        }
        case ShapeKind::Brush: return true;
    }
    return x2 > 0 && y2 > 0 && x1 < w && y1 < h;
}

// What the regions `shapes` read and write in a w x h picture, with cells of the size `factor`
// gives (right/bottom exclusive; empty when none touches the picture): each one's box with
// two cells and two pixels more on every side. A mosaic's cells start at the selection's
// corner and reach at most one cell past it, and the irreversible one reads a ring of one cell
// around those; the selection of a polygon lies within a pixel of its vertices.
TRect regionsReach(const std::vector<Shape>& shapes, double factor, int w, int h) {
    const long margin = 2L * IEEffectiveCell(PixelizeBlockSize(factor, w, h)) + 2;
    long x1 = w, y1 = h, x2 = 0, y2 = 0;
    for (const Shape& s : shapes) {
        int kind = 0;
        const std::vector<TPoint> polygon = polygonOf(s, w, h, kind);
        if (polygon.empty() || !touchesPicture(s, w, h)) continue;
        for (const TPoint& p : polygon) {
            x1 = std::min<long>(x1, p.x - margin), x2 = std::max<long>(x2, p.x + 1L + margin);
            y1 = std::min<long>(y1, p.y - margin), y2 = std::max<long>(y2, p.y + 1L + margin);
        }
    }
    if (x1 >= x2 || y1 >= y2) return TRect{};
    return TRect{static_cast<int>(std::max<long>(x1, 0)), static_cast<int>(std::max<long>(y1, 0)),
                 static_cast<int>(std::min<long>(x2, w)), static_cast<int>(std::min<long>(y2, h))};
}

// Set for the run that follows one whose picture was decoded in part but whose blocks could not be
// kept after all: the file is then read whole, and the warnings were given already.
bool wholeRun = false;

}  // namespace

int RunMosaic(int argc, char** argv) {
    std::vector<std::string> positional;
    std::vector<Shape> shapes;
    double factor = 0.01;
    int frame = 0;
    bool irreversible = false, strip = false;
    std::optional<uint64_t> seed;
    bool keepBlocks = false;
    TFindKinds autoKinds = 0;
    bool haveAuto = false;
    std::string format;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded) {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;  // what follows are file names, even when they start with "-"
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(usage(), stdout);
            return 0;
        }
        if (a == "--irreversible" || a == "--strip-metadata") {
            (a == "--irreversible" ? irreversible : strip) = true;
            continue;
        }
        if (a == "--keep-jpeg-blocks") {
            keepBlocks = true;
            continue;
        }
        const bool isShape = a == "--rect" || a == "--ellipse" || a == "--lasso" || a == "--brush";
        if (isShape || a == "--factor" || a == "--frame" || a == "--seed" || a == "--auto" || a == "--format") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, CliText("Option %s needs a value\n", "选项 %s 缺少参数\n"), a.c_str());
                return 2;
            }
            const std::string v = argv[++i];
            bool ok = false;
            if (a == "--format") {
                format = v;
                ok = true;
            } else if (a == "--auto") {
                if (!CliParseFind(v, autoKinds)) return 2;
                haveAuto = ok = true;
            } else if (a == "--factor") {
                char* end = nullptr;
                const double f = std::strtod(v.c_str(), &end);
                ok = !v.empty() && *end == 0 && std::isfinite(f);
                if (ok) factor = f;
            } else if (a == "--seed") {
                char* end = nullptr;
                errno = 0;
                const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
                ok = !v.empty() && v[0] >= '0' && v[0] <= '9' && *end == 0 && errno == 0;
                if (ok) seed = static_cast<uint64_t>(n);
            } else if (a == "--frame") {
                long n = 0;
                ok = parseLong(v, 0, 1 << 30, n);
                if (ok) frame = static_cast<int>(n);
            } else {
                const ShapeKind kind = a == "--rect"      ? ShapeKind::Rect
                                       : a == "--ellipse" ? ShapeKind::Ellipse
                                       : a == "--lasso"   ? ShapeKind::Lasso
                                                          : ShapeKind::Brush;
                Shape s;
                s.option = a;
                ok = parseShape(kind, v, s);
                if (ok) shapes.push_back(std::move(s));
            }
            if (!ok) {
                std::fprintf(stderr, CliText("Invalid value for %s: %s\n", "参数 %s 的值无效：%s\n"), a.c_str(), v.c_str());
                return 2;
            }
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, CliText("Unknown option: %s\n", "未知选项：%s\n"), a.c_str());
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || (shapes.empty() && !haveAuto)) {
        std::fputs(usage(), stderr);
        return 2;
    }
    if (seed && !irreversible) {
        std::fputs(CliText("Option --seed goes only with --irreversible\n", "选项 --seed 只能与 --irreversible 同用\n"), stderr);
        return 2;
    }
    if (!(factor > 0)) {
        // A factor of 0 or below makes no cells at all: the regions would stay as they are.
        std::fputs(CliText("Invalid value for --factor: it must be above 0\n", "参数 --factor 的值无效：必须大于 0\n"), stderr);
        return 2;
    }

    if (positional[1].empty()) {
        std::fputs(usage(), stderr);
        return 2;
    }
    const bool toStdout = positional[1] == "-";
    if (toStdout && ::isatty(STDOUT_FILENO)) {
        std::fputs(CliText("Standard output is a terminal: the picture goes into a pipe or a file\n",
                           "标准输出是终端：图片只能写入管道或文件\n"),
                   stderr);
        return 2;
    }
    int outputType = 0;
    if ((!toStdout || !format.empty()) && !CliOutputType(toStdout ? std::string() : positional[1], format, outputType))
        return 2;
    // With --keep-jpeg-blocks into a JPEG file, the save reads no pixel outside the MCUs the
    // regions touch, and the regions read none beyond their reach: only that part of the file is
    // decoded. Should the blocks not be kept after all, the command runs again on the whole file.
    const bool regionsOnly =
        std::none_of(shapes.begin(), shapes.end(), [](const Shape& s) { return s.kind == ShapeKind::Brush; });
    const bool decodeInPart = keepBlocks && !haveAuto && regionsOnly && !toStdout && positional[0] != "-" &&
                              outputType == ioJPEG && !wholeRun;
    const bool quiet = wholeRun;
    TIEViewBase view;
    // Set before the load, which then indexes the file's scan while it decodes.
    IOOf(view)->Params().KeepJpegBlocks = keepBlocks;
    if (decodeInPart) IOOf(view)->Params().JpegDecodePart = [&](int w, int h) { return regionsReach(shapes, factor, w, h); };
    // The copy of a JPEG file that a block-keeping save reads is made only for one.
    IOOf(view)->KeepJpegSource = keepBlocks;
    if (positional[0] == "-" ? !CliLoadFromStdin(view, frame) : !CliLoadLikeWindow(view, positional[0], frame)) {
        CliReportOpenFailure(positional[0] == "-" ? CliText("standard input", "标准输入") : positional[0]);
        return 1;
    }

    // Nothing is ever undone here: an undo step would only copy the whole picture for nothing.
    view.Proc()->AutoUndo = false;
    TIESelectionTools* tools = view.SelectionTools();
    const TIEPixelizeMode mode = irreversible ? iepmIrreversible : iepmMean;
    // Each region or stroke draws its own randomness; a given seed fixes all of them, one apart
    // from the next so that overlapping edits do not repeat each other's cells.
    auto seedOf = [&](size_t i) -> std::optional<uint64_t> {
        if (!seed) return std::nullopt;
        return *seed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i);
    };
    // Said once per cell size: regions share one, a brush stroke has its own.
    std::vector<int> cellsNoted;
    auto noteCell = [&](int cell) {
        if (quiet || cell >= IESmallMosaicCell || std::find(cellsNoted.begin(), cellsNoted.end(), cell) != cellsNoted.end()) return;
        cellsNoted.push_back(cell);
        std::fprintf(stderr,
                     CliText("Warning: the cells are small (%d pixels), the content may still be recognisable; "
                             "a larger --factor makes them bigger\n",
                             "警告：格子较小（%d 像素），内容可能仍可辨认；可用更大的 --factor 调大\n"),
                     cell);
    };
    const int regionCell =
        IEEffectiveCell(PixelizeBlockSize(factor, view.IEBitmap()->Width(), view.IEBitmap()->Height()));
    try {
        // Everything found is hidden in one step, before the shapes.
        if (haveAuto && autoKinds) {
            const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
            std::vector<TFinding> found;
            if (!CliFind(view, autoKinds, found)) {
                // Hiding only what the other kinds found would pass off a picture with faces or
                // numbers in plain sight as done.
                std::fputs(CliText("Nothing was written\n", "未写入任何文件\n"), stderr);
                return kCliSearchFailed;
            }
            // Faces in the mode asked for; numbers, text, codes and plates always with the
            // irreversible mosaic, as in the window, so that nothing read can be traced back.
            std::vector<TFinding> faces, lasting;
            for (const TFinding& f : found) (f.Kind == TFindKind::Face ? faces : lasting).push_back(f);
            bool hid = false;
            const struct {
                const std::vector<TFinding>& findings;
                TIEPixelizeMode mode;
                size_t seedIndex;
            } passes[] = {{faces, mode, shapes.size()}, {lasting, iepmIrreversible, shapes.size() + 1}};
            for (const auto& pass : passes) {
                const std::vector<std::vector<TPoint>> polygons = HidingPolygons(pass.findings, w, h);
                if (!polygons.empty() && tools->SelectPolygons(polygons)) {
                    view.Proc()->Pixelize(factor, pass.mode, seedOf(pass.seedIndex));
                    hid = true;
                    noteCell(regionCell);
                }
                view.Deselect();
            }
            if (!hid && !quiet) std::fputs(CliText("Warning: nothing to hide was found\n", "警告：没有找到需要打码的内容\n"), stderr);
        }
        for (size_t i = 0; i < shapes.size(); ++i) {
            const Shape& s = shapes[i];
            if (s.kind == ShapeKind::Brush) {
                view.RetouchTool()->PixelizeMode = mode;
                view.RetouchTool()->PixelizeSeed = seedOf(i);
                std::string error;
                if (!ApplyBrushShape(view, s.arg, factor, error)) {
                    std::fprintf(stderr, CliText("Invalid value for --brush: %s (%s)\n", "参数 --brush 的值无效：%s（%s）\n"),
                                 s.arg.c_str(), error.c_str());
                    return 2;
                }
                noteCell(view.RetouchTool()->EffectCellSize());
                continue;
            }
            const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
            int kind = 0;
            const std::vector<TPoint> polygon = polygonOf(s, w, h, kind);
            if (touchesPicture(s, w, h) && tools->SelectPolygon(polygon, kind)) {
                view.Proc()->Pixelize(factor, mode, seedOf(i));
                noteCell(regionCell);
            } else if (!quiet) {
                std::fprintf(stderr,
                             CliText("Warning: region %zu (%s %s) selects no pixel and is skipped\n",
                                     "警告：第 %zu 个区域（%s %s）没有选中任何像素，已跳过\n"),
                             i + 1, s.option.c_str(), s.arg.c_str());
            }
            view.Deselect();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, CliText("Processing failed: %s\n", "处理失败：%s\n"), e.what());
        return 1;
    }
    // Every region is done: the selection mask (a bit a pixel) goes before the save needs its
    // buffers.
    view.SelectionMask()->SetSize(0, 0, 1);

    TIOParams& params = IOOf(view)->Params();
    params.StripMetadata = strip;
    std::string reason;
    if (params.JpegDecodedInPart) {
        if (CliSaveLikeWindow(view, positional[1], &reason, outputType) && params.JpegBlocksKept) return 0;
        params.JpegSource.reset();
        view.IEBitmap()->FreeImage();
        wholeRun = true;
        const int status = RunMosaic(argc, argv);
        wholeRun = false;
        return status;
    }
    const char* why = keepBlocks ? IEKeepJpegBlocksUnavailable(params, view.IEBitmap()) : nullptr;
    if (toStdout) {
        int type = outputType ? outputType : params.FileType;
        const TIEFileFormatInfo* info = IEFileFormatGetInfo(type);
        if (!info || !info->WriteFunction) {
            // Read-only formats (WebP, HEIF, camera raw …) go on as PNG, which every program takes.
            std::fputs(CliText("Note: the input's format cannot be written; standard output gets PNG\n",
                               "提示：输入的格式无法写出，标准输出改为 PNG\n"),
                       stderr);
            type = ioPNG;
        }
        if (!CliSaveToStdout(view, type, &reason)) {
            CliReportSaveFailure(CliText("standard output", "标准输出"), reason);
            return 3;
        }
    } else {
        // Only the note on blocks that could not be kept looks at the picture after the save.
        IOOf(view)->FreePictureWhenEncoded = !keepBlocks;
        if (!CliSaveLikeWindow(view, positional[1], &reason, outputType)) {
            CliReportSaveFailure(positional[1], reason);
            return 3;
        }
    }
    if (keepBlocks && !params.JpegBlocksKept) {
        // The save itself may have found a reason in the file.
        if (!why) why = IEKeepJpegBlocksUnavailable(params, view.IEBitmap());
        if (params.FileType != ioJPEG) why = "输出不是 JPEG 文件。";
        if (CliSpeaksChinese()) {
            std::fprintf(stderr, "提示：未能保持未修改的区域原样，已按普通方式保存%s%s\n", why ? "：" : "。", why ? why : "");
        } else {
            std::fprintf(stderr, "Note: the regions left alone could not keep their bytes; saved the ordinary way%s%s\n",
                         why ? ": " : ".", why ? englishKeepBlocksReason(why) : "");
        }
    }
    return 0;
}

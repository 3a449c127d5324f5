#include "cli/brush_shape.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "cli/cli_common.h"
#include "core/retouch_tool.h"
#include "core/view_base.h"

namespace {

bool parseInt(const std::string& s, size_t& pos, int& out) {
    const char* begin = s.data() + pos;
    const char* end = s.data() + s.size();
    const auto r = std::from_chars(begin, end, out);
    if (r.ec != std::errc() || r.ptr == begin) return false;
    pos = static_cast<size_t>(r.ptr - s.data());
    return true;
}

}  // namespace

bool ApplyBrushShape(TIEViewBase& view, const std::string& arg, double factor, std::string& error) {
    // SIZE@X,Y:X,Y:...
    size_t pos = 0;
    int size = 0;
    if (!parseInt(arg, pos, size) || pos >= arg.size() || arg[pos] != '@') {
        error = CliText("expected SIZE@X,Y:X,Y:...", "应为 大小@X,Y:X,Y:…");
        return false;
    }
    if (size < 1 || size > 9999) {
        error = CliText("brush size must be 1 to 9999", "画笔大小须在 1 到 9999 之间");
        return false;
    }
    ++pos;
    std::vector<std::pair<int, int>> points;
    while (true) {
        int x = 0, y = 0;
        if (!parseInt(arg, pos, x) || pos >= arg.size() || arg[pos] != ',') {
            error = CliText("expected a point X,Y", "应为一个点 X,Y");
            return false;
        }
        ++pos;
        if (!parseInt(arg, pos, y)) {
            error = CliText("expected a point X,Y", "应为一个点 X,Y");
            return false;
        }
        points.emplace_back(x, y);
        if (pos == arg.size()) break;
        if (arg[pos] != ':') {
            error = CliText("points are separated by ':'", "点之间用“:”分隔");
            return false;
        }
        ++pos;
    }

    // The window's activation of the brush: effect, cell size, pen size, then the interaction.
    TIERetouchToolInteraction* brush = view.RetouchTool();
    brush->SetRetouchMode(iermPixelize);
    if (view.IsEmpty()) {
        brush->PixelSize = 10;
    } else {
        const double cell = std::nearbyint(view.IEBitmap()->Width() * factor);  // halves to even
        brush->PixelSize = cell > 1e9 ? 1000000000 : cell < -1e9 ? -1000000000 : static_cast<int>(cell);
    }
    brush->SetBrushSize(size);
    view.SetMouseInteractGeneral(MI(miRetouchTool));
    // At 100 % with the picture at the client area's corner, client and picture coordinates agree.
    view.SetZoom(100);
    view.SetClientSize(view.IEBitmap()->Width(), view.IEBitmap()->Height());
    view.SetViewXY(0, 0);
    const TRect pr = view.PictureScreenRect();
    const int dx = pr.Left, dy = pr.Top;

    view.MouseDown(mbLeft, ssLeft, points.front().first + dx, points.front().second + dy);
    for (size_t i = 1; i < points.size(); ++i) view.MouseMove(ssLeft, points[i].first + dx, points[i].second + dy);
    view.MouseUp(mbLeft, 0, points.back().first + dx, points.back().second + dy);
    return true;
}

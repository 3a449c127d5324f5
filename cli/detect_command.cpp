// tessaro-cli detect: proposals of what to hide, one line per finding:
// KIND<TAB>X1,Y1,X2,Y2<TAB>SCORE, the box being the region `mosaic --auto` hides (the finding
// with its margin; faces are hidden under the ellipse inscribed in it).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/view_base.h"
#include "detect/detect.h"
#include "detect/finder_process.h"

namespace {

const char* const kUsageEnglish =
    "Usage: tessaro-cli detect INPUT [--find KINDS] [--frame N]\n"
    "\n"
    "Finds what to hide in a picture, one line each: KIND<TAB>X1,Y1,X2,Y2<TAB>SCORE\n"
    "(picture pixels, corners as mosaic --rect takes them; faces are hidden under the ellipse in the box).\n"
    "\n"
    "Options:\n"
    "  --find KINDS             comma-separated: faces, text, numbers, codes, plates (default faces,numbers,codes,plates)\n"
    "  --frame N                read frame N of a file with several frames (from 0)\n";

const char* const kUsageChinese =
    "用法：tessaro-cli detect 输入 [--find 种类] [--frame N]\n"
    "\n"
    "找出图片中需要打码的内容，每行一项：种类<TAB>X1,Y1,X2,Y2<TAB>可信度\n"
    "（像素坐标，角点与 mosaic --rect 相同；人脸以框内的椭圆打码）。\n"
    "\n"
    "选项：\n"
    "  --find 种类              逗号分隔：faces、text、numbers、codes、plates（默认 faces,numbers,codes,plates）\n"
    "  --frame N                读取多帧文件的第 N 帧（从 0 起）\n";

const char* usage() { return CliText(kUsageEnglish, kUsageChinese); }

}  // namespace

const char* const kCliDefaultFind = "faces,numbers,codes,plates";

bool CliParseFind(const std::string& value, TFindKinds& kinds) {
    if (!ParseFindKinds(value, kinds)) {
        std::fprintf(stderr,
                     CliText("Invalid value of --find: %s (kinds: faces, text, numbers, codes, plates)\n",
                             "参数 --find 的值无效：%s（可用：faces、text、numbers、codes、plates）\n"),
                     value.c_str());
        return false;
    }
    const TFindKinds available = FindableKinds();
    const TFindKinds missing = kinds & ~available;
    for (int k = 0; k < FindKindCount; ++k)
        if (missing & FindBit(static_cast<TFindKind>(k)))
            std::fprintf(stderr, CliText("Warning: this build cannot find %s; left out\n", "警告：此版本不能识别 %s，已跳过\n"),
                         FindKindName(static_cast<TFindKind>(k)));
    kinds &= available;
    return true;
}

bool CliFind(TIEViewBase& view, TFindKinds kinds, std::vector<TFinding>& found) {
    // Progress only where a person watches; a pipe gets the findings alone.
    const bool tty = isatty(2) != 0;
    int shown = -1;
    TFindOutcome outcome = FindApart(*view.IEBitmap(), kinds, [&](double p) {
        const int percent = static_cast<int>(p * 100);
        if (!tty || percent == shown) return;
        shown = percent;
        std::fprintf(stderr, CliText("\rSearching... %3d%%", "\r正在识别… %3d%%"), percent);
    });
    if (tty && shown >= 0) std::fputs("\r              \r", stderr);
    found = std::move(outcome.Found);
    for (const TFindFailure& f : outcome.Failures)
        std::fprintf(stderr, CliText("Search failed: %s\n", "识别失败：%s\n"), FindFailureText(f, CliSpeaksChinese()).c_str());
    return outcome.Failures.empty();
}

int RunDetect(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string find = kCliDefaultFind;
    int frame = 0;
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
        if (a == "--find" || a == "--frame") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, CliText("Option %s needs a value\n", "选项 %s 缺少参数\n"), a.c_str());
                return 2;
            }
            const std::string v = argv[++i];
            if (a == "--find") {
                find = v;
            } else {
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                if (v.empty() || *end != 0 || n < 0 || n > (1 << 30)) {
                    std::fprintf(stderr, CliText("Invalid value of --frame: %s\n", "参数 --frame 的值无效：%s\n"), v.c_str());
                    return 2;
                }
                frame = static_cast<int>(n);
            }
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, CliText("Unknown option: %s\n", "未知选项：%s\n"), a.c_str());
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) {
        std::fputs(usage(), stderr);
        return 2;
    }
    TFindKinds kinds = 0;
    if (!CliParseFind(find, kinds)) return 2;
    TIEViewBase view;
    if (!CliLoadLikeWindow(view, positional[0], frame)) {
        CliReportOpenFailure(positional[0]);
        return 1;
    }
    const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
    std::vector<TFinding> found;
    const bool complete = CliFind(view, kinds, found);
    for (const TFinding& raw : found) {
        const TFinding f = WithMargin(raw, w, h);
        std::printf("%s\t%d,%d,%d,%d\t%.2f\n", FindKindName(f.Kind), f.X1, f.Y1, f.X2, f.Y2, f.Score);
    }
    return complete ? 0 : kCliSearchFailed;
}

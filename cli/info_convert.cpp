// tessaro-cli info and convert.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/ie_bitmap.h"
#include "core/view_base.h"
#include "io/file_formats.h"
#include "io/ie_io.h"
#include "io/load_failure.h"

namespace {

bool parseInt(const char* s, int lo, int hi, int& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end != 0 || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

const char* infoUsage() { return CliText("Usage: tessaro-cli info FILE...\n", "用法：tessaro-cli info 文件…\n"); }
const char* convertUsage() {
    return CliText(
        "Usage: tessaro-cli convert INPUT OUTPUT [--frame N] [--jpeg-quality Q] [--strip-metadata] [--format EXT]\n"
        "  --format EXT       write the format EXT names (png, jpg, ...) whatever the output's extension\n"
        "  --strip-metadata   remove location and camera data (GPS, camera and lens serial numbers, author,\n"
        "                     XMP, IPTC, comments, thumbnails); orientation, resolution and colour profile stay\n",
        "用法：tessaro-cli convert 输入 输出 [--frame N] [--jpeg-quality Q] [--strip-metadata] [--format 扩展名]\n"
        "  --format 扩展名    按该扩展名（png、jpg 等）的格式写入，不看输出文件的扩展名\n"
        "  --strip-metadata   去除位置和拍摄信息（GPS、相机与镜头序列号、作者、XMP、IPTC、注释、缩略图），\n"
        "                     保留方向、分辨率和颜色配置文件\n");
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;  // file names follow
        if (std::strcmp(argv[i], "--help") == 0) return true;
    }
    return false;
}

}  // namespace

int RunInfo(int argc, char** argv) {
    if (wantsHelp(argc, argv)) {
        std::fputs(infoUsage(), stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(infoUsage(), stderr);
        return 2;
    }
    int status = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (!optionsEnded && path == "--") {
            optionsEnded = true;
            continue;
        }
        // The header is enough where the format's reader can tell the facts from it.
        TIEViewBase view;
        TIEIO* io = IOOf(view);
        TIEPixelFormat format = ieNoFormat;
        bool ok = false;
        IELastLoadFailure() = {};
        try {
            ok = io->ParamsFromFile(path, &format);
        } catch (const std::exception&) {
            ok = false;
        }
        // A header that looks fine is no promise: the file counts only when it decodes, as
        // mosaic would open it.
        TIEViewBase decoded;
        const bool opens = CliLoadLikeWindow(decoded, path, 0);  // also says why not
        if (!ok || !opens) {
            if (ok && IELastLoadFailure().Kind == TIELoadFailureKind::None) {
                TIELoadFailure damaged;
                damaged.Kind = TIELoadFailureKind::Damaged;
                IENoteLoadFailure(damaged);
            }
            CliReportOpenFailure(path);
            status = 1;
            continue;
        }
        const TIEFileFormatInfo* info = IEFileFormatGetInfo(io->Params().FileType);
        const int frames = io->Params().ImageCount > 0 ? io->Params().ImageCount : 1;
        std::printf("%s\t%s\t%dx%d\t%s\t%d\n", path.c_str(), info ? info->FullName.c_str() : "",
                    io->Params().Width, io->Params().Height, IEPixelFormatName(format), frames);
    }
    std::fflush(stdout);
    return status;
}

int RunConvert(int argc, char** argv) {
    if (wantsHelp(argc, argv)) {
        std::fputs(convertUsage(), stdout);
        return 0;
    }
    std::vector<std::string> positional;
    int frame = 0, quality = -1;
    bool strip = false;
    std::string format;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded) {
            positional.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;  // what follows are file names, even when they start with "-"
        } else if (a == "--format") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, CliText("Option %s needs a value\n", "选项 %s 缺少参数\n"), a.c_str());
                return 2;
            }
            format = argv[++i];
        } else if (a == "--strip-metadata") {
            strip = true;
        } else if (a == "--frame" || a == "--jpeg-quality") {
            int v = 0;
            if (i + 1 >= argc || !parseInt(argv[i + 1], a == "--frame" ? 0 : 1, a == "--frame" ? 1 << 30 : 100, v)) {
                std::fprintf(stderr, CliText("Invalid value for %s\n", "参数 %s 的值无效\n"), a.c_str());
                return 2;
            }
            (a == "--frame" ? frame : quality) = v;
            ++i;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, CliText("Unknown option: %s\n", "未知选项：%s\n"), a.c_str());
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        std::fputs(convertUsage(), stderr);
        return 2;
    }
    if (positional[1].empty()) {
        std::fputs(convertUsage(), stderr);
        return 2;
    }
    int outputType = 0;
    if (!CliOutputType(positional[1], format, outputType)) return 2;
    // Loaded as the window loads, saved as the window saves.
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    if (quality > 0) io->Params().JpegQuality = quality;
    io->Params().StripMetadata = strip;
    bool loaded = false, saved = false;
    std::string reason;
    if (frame == 0) {
        // The first frame: JPEG to JPEG encodes while decoding.
        io->Params().ImageIndex = 0;
        try {
            loaded = io->LoadAndSave(positional[0], positional[1], outputType);
            saved = loaded && !io->Aborting;
            if (loaded && !saved) reason = CliSaveFailure(view, nullptr);
        } catch (const EFOpenError&) {
            loaded = false;
        } catch (const std::exception& e) {
            loaded = true;  // the load went through; the save raised (EFCreateError and the like)
            reason = CliSaveFailure(view, &e);
        }
    } else {
        loaded = CliLoadLikeWindow(view, positional[0], frame);
        saved = loaded && CliSaveLikeWindow(view, positional[1], &reason, outputType);
    }
    if (!loaded) {
        CliReportOpenFailure(positional[0]);
        return 1;
    }
    if (!saved) {
        CliReportSaveFailure(positional[1], reason);
        return 3;
    }
    return 0;
}

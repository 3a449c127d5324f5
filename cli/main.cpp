// tessaro-cli: info, convert and mosaic over the same core and I/O code as the window.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"

namespace {

void printHelp(FILE* out) {
    std::fputs(
        "用法：tessaro-cli 命令 [参数…]\n"
        "\n"
        "命令：\n"
        "  info 文件…                                显示每个文件的路径、格式、尺寸、像素格式和帧数\n"
        "  convert 输入 输出 [--frame N] [--jpeg-quality Q]\n"
        "                                            转换图片格式（输出格式由扩展名决定）\n"
        "  mosaic …                                  给图片的选定区域打马赛克（详见 tessaro-cli mosaic --help）\n"
        "\n"
        "选项：\n"
        "  --help                                    显示本帮助\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printHelp(stderr);
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        printHelp(stdout);
        return 0;
    }
    if (cmd == "info") return RunInfo(argc - 1, argv + 1);
    if (cmd == "convert") return RunConvert(argc - 1, argv + 1);
    if (cmd == "mosaic") return RunMosaic(argc - 1, argv + 1);
    std::fprintf(stderr, "未知命令：%s\n", cmd.c_str());
    printHelp(stderr);
    return 2;
}

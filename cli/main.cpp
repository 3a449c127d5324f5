// tessaro-cli: info, convert, mosaic and detect over the same core and I/O code as the window.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/cli_common.h"
#include "cli/commands.h"

namespace {

void printHelp(FILE* out) {
    std::fputs(CliText(
        "Usage: tessaro-cli COMMAND [ARGUMENTS...]\n"
        "\n"
        "Commands:\n"
        "  info FILE...                              show each file's path, format, size, pixel format and frames\n"
        "  convert INPUT OUTPUT [--frame N] [--jpeg-quality Q]\n"
        "                                            convert a picture (the output's extension names the format)\n"
        "  mosaic ...                                put a mosaic over regions of a picture (see tessaro-cli mosaic --help)\n"
        "  detect INPUT [--find faces,text,numbers,codes]\n"
        "                                            find faces, text, numbers and codes, one per line (see tessaro-cli detect --help)\n"
        "\n"
        "Options:\n"
        "  --help                                    show this help\n"
        "  --version                                 show the version\n"
        "\n"
        "Messages are in Chinese when the locale (LC_ALL, LC_MESSAGES or LANG) starts with zh.\n"
        "Exit status: 0 done, 1 a file could not be read or processed, 2 wrong arguments,\n"
        "3 the output could not be saved.\n",
        "用法：tessaro-cli 命令 [参数…]\n"
        "\n"
        "命令：\n"
        "  info 文件…                                显示每个文件的路径、格式、尺寸、像素格式和帧数\n"
        "  convert 输入 输出 [--frame N] [--jpeg-quality Q]\n"
        "                                            转换图片格式（输出格式由扩展名决定）\n"
        "  mosaic …                                  给图片的选定区域打马赛克（详见 tessaro-cli mosaic --help）\n"
        "  detect 输入 [--find faces,text,numbers,codes]\n"
        "                                            找出人脸、文字、号码和二维码，每行一项（详见 tessaro-cli detect --help）\n"
        "\n"
        "选项：\n"
        "  --help                                    显示本帮助\n"
        "  --version                                 显示版本\n"
        "\n"
        "语言环境（LC_ALL、LC_MESSAGES 或 LANG）不以 zh 开头时，帮助和提示为英文。\n"
        "退出状态：0 完成，1 文件无法读取或处理，2 参数有误，3 输出无法保存。\n"),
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
    if (cmd == "--version") {
        std::fputs("tessaro-cli " TESSARO_VERSION "\n", stdout);
        return 0;
    }
    if (cmd == "info") return RunInfo(argc - 1, argv + 1);
    if (cmd == "convert") return RunConvert(argc - 1, argv + 1);
    if (cmd == "mosaic") return RunMosaic(argc - 1, argv + 1);
    if (cmd == "detect") return RunDetect(argc - 1, argv + 1);
    std::fprintf(stderr, CliText("Unknown command: %s\n", "未知命令：%s\n"), cmd.c_str());
    printHelp(stderr);
    return 2;
}

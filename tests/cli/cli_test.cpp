// tessaro-cli info and convert, run as a separate process like a script would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/view_base.h"
#include "io/codecs/main_metadata.h"
#include "io/detect.h"
#include "io/ie_io.h"
#include "tests/cli/run_cli.h"

namespace {

using Result = CliResult;

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tessaro-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        exe_ = std::string(TESSARO_BINARY_DIR) + "/cli/tessaro-cli";
        ASSERT_TRUE(std::filesystem::exists(exe_)) << exe_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& n) const { return dir_ + "/" + n; }

    using Locale = CliLocale;
    Result Exec(const std::vector<std::string>& args, const Locale& locale = {}) {
        return RunCli(exe_, args, dir_, locale);
    }

    // A picture of w x h saved under `name` (format from the extension).
    void Make(const std::string& name, int w, int h, TIEPixelFormat f = ie24RGB) {
        TIEViewBase v;
        ASSERT_TRUE(v.IEBitmap()->Allocate(w, h, f));
        v.IEBitmap()->Fill(f == ie1g ? 1 : 0x336699);
        IOOf(v)->SaveToFile(Path(name));
        ASSERT_TRUE(std::filesystem::exists(Path(name)));
    }

    std::string dir_, exe_;
};

TEST_F(Cli, HelpListsTheCommands) {
    Result r = Exec({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* c : {"info", "convert", "mosaic"}) EXPECT_NE(r.out.find(c), std::string::npos) << c;
    EXPECT_EQ(Exec({}).status, 2);
    EXPECT_EQ(Exec({"frobnicate"}).status, 2);
}

// The project's version, in every language, listed in the help and the manual page.
TEST_F(Cli, VersionIsTheProjectsAndListedInHelpAndManual) {
    for (const Locale& l : {Locale{}, Locale{{"LANG", "zh_CN.UTF-8"}}}) {
        Result r = Exec({"--version"}, l);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "tessaro-cli " TESSARO_VERSION "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_NE(Exec({"--help"}, l).out.find("  --version "), std::string::npos);
    }
    std::ifstream man(TESSARO_SOURCE_DIR "/packaging/tessaro-cli.1");
    const std::string page((std::istreambuf_iterator<char>(man)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find(".B \\-\\-version\n"), std::string::npos);
    EXPECT_NE(page.find("(tessaro\\-cli " TESSARO_VERSION ")"), std::string::npos) << "the version it prints";
}

TEST_F(Cli, InfoPrintsOneLinePerFile) {
    Make("a.jpg", 401, 293);
    Make("b.png", 7, 5, ie1g);
    Make("c.tif", 3, 2, ie1g);
    // A PNG under a .jpg name is loaded as the window loads it: by content.
    std::filesystem::copy_file(Path("b.png"), Path("d.jpg"));
    Result r = Exec({"info", Path("a.jpg"), Path("b.png"), Path("c.tif"), Path("d.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Path("a.jpg") + "\tJPEG Image\t401x293\tie24RGB\t1\n" +
                         Path("b.png") + "\tPortable Network Graphics\t7x5\tie1g\t1\n" +
                         Path("c.tif") + "\tTIFF Image\t3x2\tie1g\t1\n" +
                         Path("d.jpg") + "\tPortable Network Graphics\t7x5\tie1g\t1\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, InfoCountsFramesAndReportsFilesItCannotOpen) {
    const std::string gif = std::string(TESSARO_CORPUS_DIR) + "/image-rs/gif/anim/any-disposal.gif";
    Make("a.bmp", 4, 4);
    std::ofstream(Path("text.txt")) << "not a picture";
    std::vector<std::string> args = {"info", Path("missing.png"), Path("a.bmp"), Path("text.txt")};
    if (std::filesystem::exists(gif)) args.push_back(gif);
    Result r = Exec(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open file: " + Path("missing.png") + " (no such file)\nCannot open file: " + Path("text.txt") +
                         " (not a picture, or an unknown format)\n");
    std::string expected = Path("a.bmp") + "\tWindows Bitmap\t4x4\tie24RGB\t1\n";
    if (std::filesystem::exists(gif)) expected += gif + "\tGIF Image\t32x32\tie24RGB\t5\n";
    EXPECT_EQ(r.out, expected);
    // In Chinese the same, with the window's words; the lines on standard output do not change.
    Result zh = Exec(args, {{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(zh.status, 1);
    EXPECT_EQ(zh.err, "无法打开文件：" + Path("missing.png") + "（文件不存在）\n无法打开文件：" + Path("text.txt") +
                          "（不是图片，或格式未知）\n");
    EXPECT_EQ(zh.out, expected);
}

TEST_F(Cli, ConvertSavesInTheFormatOfTheOutputName) {
    Make("in.png", 40, 30);
    Result r = Exec({"convert", Path("in.png"), Path("out.jpg"), "--jpeg-quality", "50"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string jpg = Slurp(Path("out.jpg"));
    ASSERT_GE(jpg.size(), 3u);
    EXPECT_EQ(static_cast<unsigned char>(jpg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpg[1]), 0xD8);
    // Quality 50 scales the first luminance step to 16.
    const size_t dqt = jpg.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    EXPECT_EQ(static_cast<unsigned char>(jpg[dqt + 5]), 16);

    ASSERT_EQ(Exec({"convert", Path("out.jpg"), Path("again.bmp")}).status, 0);
    EXPECT_EQ(Slurp(Path("again.bmp")).substr(0, 2), "BM");
}

TEST_F(Cli, ConvertPicksTheFrame) {
    const std::string gif = std::string(TESSARO_CORPUS_DIR) + "/image-rs/gif/anim/any-disposal.gif";
    if (!std::filesystem::exists(gif)) GTEST_SKIP();
    ASSERT_EQ(Exec({"convert", gif, Path("f0.png"), "--frame", "0"}).status, 0);
    ASSERT_EQ(Exec({"convert", gif, Path("f4.png"), "--frame", "4"}).status, 0);
    EXPECT_NE(Slurp(Path("f0.png")), Slurp(Path("f4.png")));
    EXPECT_EQ(Exec({"convert", gif, Path("f9.png"), "--frame", "9"}).status, 1);
}

TEST_F(Cli, PipesAndDevicesAreRefusedWithoutBlocking) {
    const std::string fifo = Path("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nobody ever writes to the pipe: a blocking open or read would hang here.
    EXPECT_EQ(Exec({"info", fifo}).status, 1);
    EXPECT_EQ(Exec({"info", "/dev/zero"}).status, 1);
    EXPECT_EQ(Exec({"convert", "/dev/zero", Path("z.png")}).status, 1);
}

TEST_F(Cli, ConvertExitStatus) {
    Make("in.bmp", 5, 5);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"convert", Path("missing.bmp"), Path("o.png")}, 1},
        {{"convert", Path("in.bmp"), Path("no/such/dir/o.png")}, 3},
        {{"convert", Path("in.bmp"), Path("o.webp")}, 3},
        {{"convert", Path("in.bmp")}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), Path("extra.png")}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), "--jpeg-quality", "0"}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), "--jpeg-quality", "101"}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), "--jpeg-quality"}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), "--frame", "x"}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), "--colour", "red"}, 2},
        {{"convert", Path("in.bmp"), ""}, 2},
        {{"convert", Path("in.bmp"), Path("o.png"), "--frame", "1"}, 1},  // a single picture
        {{"mosaic", Path("in.bmp"), "", "--rect", "0,0,2,2"}, 2},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--frame", "99", "--rect", "0,0,2,2"}, 1},
    };
    for (const auto& c : cases) {
        Result r = Exec(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("o.webp")));
    EXPECT_FALSE(std::filesystem::exists(Path("o.png")));
}

TEST_F(Cli, AFailedSaveNamesTheFileAndTheReason) {
    Make("in.bmp", 5, 5);
    Make("in.jpg", 16, 16);
    ASSERT_EQ(::mkfifo(Path("pipe.png").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string english, chinese;
    };
    const std::vector<Case> cases = {
        {{"convert", Path("in.bmp"), Path("pipe.png")}, "the target is not a regular file", "目标不是普通文件"},
        // encoded while decoding
        {{"convert", Path("in.jpg"), Path("pipe.jpg")}, "the target is not a regular file", "目标不是普通文件"},
        {{"convert", Path("in.bmp"), Path("no/such/dir/o.png")}, "the folder does not exist", "文件夹不存在"},
        {{"convert", Path("in.bmp"), Path("o.webp")}, "saving in this format is not supported", "不支持保存为这种格式"},
        {{"convert", Path("in.bmp"), Path("o.png"), "--frame", "0"}, "", ""},
        {{"mosaic", Path("in.bmp"), Path("pipe.png"), "--factor", "1", "--rect", "0,0,2,2"}, "the target is not a regular file",
         "目标不是普通文件"},
    };
    ASSERT_EQ(::mkfifo(Path("pipe.jpg").c_str(), 0600), 0);
    for (const auto& c : cases) {
        const std::string out = c.args[2];
        Result r = Exec(c.args);
        Result zh = Exec(c.args, {{"LC_ALL", "zh_CN.UTF-8"}});
        if (c.english.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");  // a save that went through says nothing
            EXPECT_EQ(zh.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 3) << out;
        EXPECT_EQ(zh.status, 3) << out;
        EXPECT_EQ(r.err, "Cannot save file: " + out + " (" + c.english + ")\n");
        EXPECT_EQ(zh.err, "无法保存文件：" + out + "（" + c.chinese + "）\n");
    }
    struct stat st{};
    ASSERT_EQ(::stat(Path("pipe.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Markers of a saved JPEG beyond its profile, density and an EXIF of orientation and resolution.
int TellingMarkers(const std::string& path) {
    TIEViewBase v;
    if (!IOOf(v)->LoadFromFile(path, true)) return -1;
    int n = 0;
    for (const TIEJpegMarker& m : IOOf(v)->Params().JpegMarkers) {
        if (m.Marker == 0xE0 || (m.Marker == 0xE2 && m.Data.size() > 11 && std::memcmp(m.Data.data(), "ICC_PROFILE", 11) == 0))
            continue;
        if (m.Marker == 0xE1 && m.Data.size() > 6 && std::memcmp(m.Data.data(), "Exif\0\0", 6) == 0) {
            const std::vector<uint8_t> t(m.Data.begin() + 6, m.Data.end());
            if (IEMinimalExif(t.data(), t.size()) == t) continue;
        }
        ++n;
    }
    return n;
}

TEST_F(Cli, StripMetadataForConvertAndMosaic) {
    const std::string in = std::string(TESSARO_SOURCE_DIR) + "/tests/io/fixtures/metadata.jpg";
    ASSERT_GT(TellingMarkers(in), 0);
    struct Case {
        std::vector<std::string> args;
        bool stripped;
    } cases[] = {
        {{"convert", in, Path("a.jpg")}, false},
        {{"convert", in, Path("b.jpg"), "--strip-metadata"}, true},
        {{"convert", "--strip-metadata", in, Path("c.jpg"), "--jpeg-quality", "70"}, true},
        {{"mosaic", in, Path("d.jpg"), "--rect", "2,2,20,20"}, false},
        {{"mosaic", in, Path("e.jpg"), "--strip-metadata", "--irreversible", "--rect", "2,2,20,20"}, true},
        {{"mosaic", in, Path("f.jpg"), "--keep-jpeg-blocks", "--rect", "0,0,16,16"}, false},
        {{"mosaic", in, Path("g.jpg"), "--keep-jpeg-blocks", "--strip-metadata", "--rect", "0,0,16,16"}, true},
    };
    for (const Case& c : cases) {
        const Result r = Exec(c.args);
        ASSERT_EQ(r.status, 0) << c.args[2] << r.err;
        EXPECT_EQ(TellingMarkers(c.args[c.args[1] == "--strip-metadata" ? 3 : 2]) == 0, c.stripped) << c.args.size();
    }
    EXPECT_NE(Exec({"convert", "--help"}).out.find("--strip-metadata"), std::string::npos);
    EXPECT_NE(Exec({"mosaic", "--help"}).out.find("--strip-metadata"), std::string::npos);
}

// The locale that governs messages is LC_ALL, else LC_MESSAGES, else LANG, the first one set and
// not empty; Chinese when it starts with "zh". Help, messages and their exit status, per command.
TEST_F(Cli, SpeaksChineseWhenTheLocaleSaysSo) {
    struct LocaleCase {
        Locale locale;
        bool chinese;
    };
    const std::vector<LocaleCase> locales = {
        {{}, false},
        {{{"LANG", "en_GB.UTF-8"}}, false},
        {{{"LANG", "C"}}, false},
        {{{"LANG", "zh_CN.UTF-8"}}, true},
        {{{"LANG", "zh_TW"}}, true},
        {{{"LANG", "zh"}}, true},
        {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, true},
        {{{"LC_ALL", "C"}, {"LC_MESSAGES", "zh_CN.UTF-8"}}, false},
        {{{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, false},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "zh_SG.UTF-8"}}, true},
        {{{"LC_ALL", "zh_HK.UTF-8"}, {"LANG", "C"}}, true},
        {{{"LANG", "de_DE.UTF-8"}}, false},
    };
    Make("in.bmp", 5, 5);
    struct CommandCase {
        std::vector<std::string> args;
        int status;
        bool toOut;  // the text checked is on standard output, else on standard error
        std::string english, chinese;
    };
    const std::vector<CommandCase> commands = {
        {{"--help"}, 0, true, "Usage: tessaro-cli COMMAND", "用法：tessaro-cli 命令"},
        {{}, 2, false, "Usage: tessaro-cli COMMAND", "用法：tessaro-cli 命令"},
        {{"frobnicate"}, 2, false, "Unknown command: frobnicate", "未知命令：frobnicate"},
        {{"info", "--help"}, 0, true, "Usage: tessaro-cli info FILE...", "用法：tessaro-cli info 文件…"},
        {{"convert", "--help"}, 0, true, "Usage: tessaro-cli convert INPUT OUTPUT", "用法：tessaro-cli convert 输入 输出"},
        {{"mosaic", "--help"}, 0, true, "Regions (done one after the other", "区域（按给出的顺序逐个处理）"},
        {{"convert", Path("in.bmp"), Path("o.png"), "--colour"}, 2, false, "Unknown option: --colour", "未知选项：--colour"},
        {{"convert", Path("in.bmp"), Path("o.png"), "--frame", "x"}, 2, false, "Invalid value for --frame",
         "参数 --frame 的值无效"},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--rect"}, 2, false, "Option --rect needs a value",
         "选项 --rect 缺少参数"},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--brush", "0@1,1"}, 2, false,
         "Invalid value for --brush: 0@1,1 (brush size must be 1 to 9999)",
         "参数 --brush 的值无效：0@1,1（画笔大小须在 1 到 9999 之间）"},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--seed", "1", "--rect", "0,0,2,2"}, 2, false,
         "Option --seed goes only with --irreversible", "选项 --seed 只能与 --irreversible 同用"},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--rect", "3,3,3,3"}, 0, false,
         "Warning: region 1 (--rect 3,3,3,3) selects no pixel and is skipped",
         "警告：第 1 个区域（--rect 3,3,3,3）没有选中任何像素，已跳过"},
        // Wholly right of or below the 5 x 5 picture, like one left of or above it.
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--rect", "7,1,9,3"}, 0, false,
         "Warning: region 1 (--rect 7,1,9,3) selects no pixel and is skipped",
         "警告：第 1 个区域（--rect 7,1,9,3）没有选中任何像素，已跳过"},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--rect", "1,9,3,5"}, 0, false,
         "Warning: region 1 (--rect 1,9,3,5) selects no pixel and is skipped",
         "警告：第 1 个区域（--rect 1,9,3,5）没有选中任何像素，已跳过"},
        {{"mosaic", Path("in.bmp"), Path("o.png"), "--rect", "-9,1,-2,3"}, 0, false,
         "Warning: region 1 (--rect -9,1,-2,3) selects no pixel and is skipped",
         "警告：第 1 个区域（--rect -9,1,-2,3）没有选中任何像素，已跳过"},
        {{"mosaic", Path("missing.bmp"), Path("o.png"), "--rect", "0,0,2,2"}, 1, false,
         "Cannot open file: " + Path("missing.bmp"), "无法打开文件：" + Path("missing.bmp")},
    };
    for (const auto& l : locales) {
        std::string name;
        for (const auto& [k, v] : l.locale) name += k + "=" + v + " ";
        for (const auto& c : commands) {
            Result r = Exec(c.args, l.locale);
            const std::string& text = c.toOut ? r.out : r.err;
            const std::string& want = l.chinese ? c.chinese : c.english;
            const std::string& other = l.chinese ? c.english : c.chinese;
            EXPECT_EQ(r.status, c.status) << name << (c.args.empty() ? "" : c.args[0]);
            EXPECT_NE(text.find(want), std::string::npos) << name << "\n" << text;
            EXPECT_EQ(text.find(other), std::string::npos) << name << "\n" << text;
        }
    }
}

}  // namespace

TEST_F(Cli, AnOutputWithoutAKnownExtensionIsRefusedUnlessAFormatIsGiven) {
    Make("in.bmp", 8, 6);
    for (const char* out : {"out.xyz", "outnoext"}) {
        for (const char* cmd : {"convert", "mosaic"}) {
            SCOPED_TRACE(std::string(cmd) + " " + out);
            std::vector<std::string> args = {cmd, Path("in.bmp"), Path(out)};
            if (std::string(cmd) == "mosaic") args.insert(args.end(), {"--rect", "0,0,4,4"});
            const Result r = Exec(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("Known extensions:"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("png"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(Path(out)));
            args.insert(args.end(), {"--format", "png"});
            EXPECT_EQ(Exec(args).status, 0);
            std::ifstream f(Path(out), std::ios::binary);
            char sig[4] = {};
            f.read(sig, 4);
            EXPECT_EQ(std::string(sig + 1, 3), "PNG");
            std::filesystem::remove(Path(out));
        }
    }
    EXPECT_EQ(Exec({"convert", Path("in.bmp"), Path("o.png"), "--format", "nosuch"}).status, 2);
}

TEST_F(Cli, DoubleDashEndsTheOptions) {
    Make("--in.bmp", 8, 6);
    const std::string in = "--in.bmp";  // relative, in the test folder: it looks like an option
    EXPECT_EQ(Exec({"info", "--", in}).status, 0);
    EXPECT_EQ(Exec({"convert", in, "out.png"}).status, 2);  // without it, an unknown option
    EXPECT_EQ(Exec({"convert", "--", in, "-out.png"}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(Path("-out.png")));
    EXPECT_EQ(Exec({"mosaic", "--rect", "0,0,4,4", "--", in, "-m.png"}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(Path("-m.png")));
}

TEST_F(Cli, EveryRefusalNamesItsReason) {
    Make("good.png", 40, 30);
    Make("multi.bmp", 4, 4);
    std::ifstream in(Path("good.png"), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(Path("cut.png"), std::ios::binary) << png.substr(0, png.size() / 2);  // header fine, rows cut
    std::ofstream(Path("text.png")) << "plain words";
    std::filesystem::create_directory(Path("folder.png"));
    // 40000 x 40000 declared in a valid PNG header.
    std::string huge = png;
    for (int i = 0; i < 2; ++i) {
        const uint32_t v = 40000;
        for (int b = 0; b < 4; ++b) huge[16 + 4 * i + b] = static_cast<char>(v >> (24 - 8 * b));
    }
    uint32_t crc = 0xFFFFFFFFu;  // of the IHDR chunk's type and data
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<uint8_t>(huge[i]);
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int b = 0; b < 4; ++b) huge[29 + b] = static_cast<char>(crc >> (24 - 8 * b));
    std::ofstream(Path("huge.png"), std::ios::binary) << huge;
    // A JPEG whose frame header says 12-bit samples.
    Make("eight.jpg", 16, 16);
    std::ifstream jin(Path("eight.jpg"), std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(jin)), std::istreambuf_iterator<char>());
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 4] = 12;
    std::ofstream(Path("twelve.jpg"), std::ios::binary) << jpeg;
    struct Case {
        std::vector<std::string> args;
        const char *english, *chinese;
    } cases[] = {
        {{"info", Path("twelve.jpg")}, "unsupported kind: 12-bit JPEG", "不支持的格式类型：12-bit JPEG"},
        {{"info", Path("missing.png")}, "no such file", "文件不存在"},
        {{"info", Path("text.png")}, "not a picture, or an unknown format", "不是图片，或格式未知"},
        {{"info", Path("folder.png")}, "it is a folder", "这是一个文件夹"},
        {{"info", Path("cut.png")}, "the Portable Network Graphics file is truncated or damaged",
         "Portable Network Graphics 文件不完整或已损坏"},
        {{"convert", Path("huge.png"), Path("o.bmp")}, "the picture is too large (40000 × 40000 pixels",
         "图片太大（40000 × 40000 像素"},
        {{"convert", Path("multi.bmp"), Path("o.bmp"), "--frame", "2"}, "frame 2 does not exist (1 frame)",
         "第 2 帧不存在（共 1 帧）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Result r = Exec(c.args);
        const Result zh = Exec(c.args, {{"LC_ALL", "zh_CN.UTF-8"}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("Cannot open file: " + c.args[1] + " (" + c.english, 0), 0u) << r.err;
        EXPECT_EQ(zh.err.rfind("无法打开文件：" + c.args[1] + "（" + c.chinese, 0), 0u) << zh.err;
        EXPECT_EQ(r.out, "");  // info calls nothing valid that mosaic would refuse
    }
}

// The settings file layer: private-profile reading and writing, numbers, and where the file lives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/private_profile.h"

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tessaro-profile-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "Options.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void put(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
    std::string content() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
    std::string file_;
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGiveTheDefault) {
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Size", "dflt", file_), "dflt");
    EXPECT_FALSE(fs::exists(file_)) << "reading must not create the file";
    put("[OTHER]\nSize=3\n");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Size", "dflt", file_), "dflt");
    put("[OPTION]\nCurOpenPath=/a/\n");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Size", "dflt", file_), "dflt");
}

TEST_F(ProfileTest, ReadingIgnoresCaseBlanksAndQuotes) {
    put("; comment\n[other]\nsize=9\n  [ option ]  \n  SIZE  =  0.02  \nPath=\"/with space/\"\nQ='x'\n"
        "Empty=\n[option]\nSize=7\n");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Size", "", file_), "0.02");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "path", "", file_), "/with space/");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Q", "", file_), "x");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Empty", "d", file_), "");
}

TEST_F(ProfileTest, LongValuesAreCutAt2047Characters) {
    put("[OPTION]\nCurOpenPath=" + std::string(3000, 'a') + "\n");
    EXPECT_EQ(GetPrivateProfileString("OPTION", "CurOpenPath", "", file_).size(), 2047u);
}

TEST_F(ProfileTest, WriteCreatesTheFileAndAddsSectionAndKeys) {
    ASSERT_TRUE(WritePrivateProfileString("OPTION", "CurOpenPath", "/home/u/", file_));
    ASSERT_TRUE(WritePrivateProfileString("OPTION", "Size", "0.01", file_));
    EXPECT_EQ(content(), "[OPTION]\nCurOpenPath=/home/u/\nSize=0.01\n");
}

TEST_F(ProfileTest, WriteReplacesInPlaceAndKeepsEveryOtherLine) {
    put("; my notes\r\n[First]\r\nA=1\r\n\r\n[Option]\r\n size = 0.03 "
        "\r\nOther=keep\r\n\r\n[Last]\r\nZ=2\r\n");
    ASSERT_TRUE(WritePrivateProfileString("OPTION", "Size", "0.05", file_));
    ASSERT_TRUE(WritePrivateProfileString("OPTION", "CurSavePath", "/s/", file_));
    EXPECT_EQ(content(),
              "; my notes\r\n[First]\r\nA=1\r\n\r\n[Option]\r\nSize=0.05\r\nOther=keep\r\nCurSavePath=/s/\r\n"
              "\r\n[Last]\r\nZ=2\r\n");
}

TEST_F(ProfileTest, ValuesThatDoNotFitOnOneLineAreRefused) {
    put("[OPTION]\nSize=0.01\n");
    EXPECT_FALSE(WritePrivateProfileString("OPTION", "CurOpenPath", "/a\nSize=9/", file_));
    EXPECT_EQ(content(), "[OPTION]\nSize=0.01\n");
    TIniFile ini(file_);
    EXPECT_THROW(ini.WriteString("OPTION", "CurOpenPath", "x\ry"), EIniFileException);
}

TEST_F(ProfileTest, WriteIntoAMissingFolderFailsAndRaisesThroughTheFileObject) {
    std::string bad = (dir_ / "no" / "such" / "Options.ini").string();
    EXPECT_FALSE(WritePrivateProfileString("OPTION", "Size", "1", bad));
    TIniFile ini(bad);
    ini.WriteFloat("OPTION", "Size", 0.02);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("OPTION", "Size", 0.01), 0.02);  // the copy in memory
    EXPECT_THROW(ini.UpdateFile(), EIniFileException);
}

TEST_F(ProfileTest, WritingThroughASymbolicLinkKeepsTheLink) {
    std::string real = (dir_ / "real.ini").string();
    std::ofstream(real) << "[OPTION]\nSize=0.02\n";
    fs::create_symlink(real, file_);
    ASSERT_TRUE(WritePrivateProfileString("OPTION", "Size", "0.03", file_));
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(GetPrivateProfileString("OPTION", "Size", "", real), "0.03");
    // No stray temporary files are left in the folder.
    int count = 0;
    for (auto& e : fs::directory_iterator(dir_)) (void)e, ++count;
    EXPECT_EQ(count, 2);
}

TEST_F(ProfileTest, FloatsRoundTripInShortestForm) {
    for (int i = 1; i <= 10; ++i) {
        double v = i * 0.005;
        std::string text = FloatToStr(v);
        double back = 0;
        ASSERT_TRUE(TryStrToFloat(text, back)) << text;
        EXPECT_EQ(back, v) << text;
        EXPECT_LE(text.size(), 5u) << text;
    }
    EXPECT_EQ(FloatToStr(0.01), "0.01");
    EXPECT_EQ(FloatToStr(0.005), "0.005");
    EXPECT_EQ(FloatToStr(3 * 0.005), "0.015");
    EXPECT_EQ(FloatToStr(0.05), "0.05");
    EXPECT_EQ(FloatToStr(2), "2");
    EXPECT_EQ(FloatToStr(0.1 + 0.2), "0.3");
}

TEST_F(ProfileTest, OnlyFiniteDecimalNumbersParse) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0.2", true, 0.2}, {" 0.02 ", true, 0.02}, {"-1", true, -1},    {"1e-3", true, 0.001},
        {"abc", false, 0},  {"", false, 0},         {"0.2x", false, 0},  {"inf", false, 0},
        {"nan", false, 0},  {"0x10", false, 0},     {"1e999", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
    put("[OPTION]\nSize=abc\nZero=\nGood=0.2\n");
    TIniFile ini(file_);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("OPTION", "Size", 0.01), 0.01);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("OPTION", "Zero", 0.01), 0.01);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("OPTION", "Good", 0.01), 0.2);
}

TEST_F(ProfileTest, SettingsFileLivesBesideTheProgramWhenThatFolderIsWritable) {
    SetSettingsFileOverride("");
    std::string app = dir_.string() + "/";
    EXPECT_EQ(SettingsFileName(app), app + "Options.ini");

    // A folder that cannot take the file sends it to the user's configuration folder.
    std::string unusable = dir_.string() + "/missing/";
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string savedXdg = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
    std::string name = SettingsFileName(unusable);
    EXPECT_EQ(name, (dir_ / "cfg" / "tessaro" / "Options.ini").string());
    ASSERT_TRUE(EnsureParentFolder(name));
    EXPECT_TRUE(fs::is_directory(dir_ / "cfg" / "tessaro"));
    EXPECT_TRUE(WritePrivateProfileString("OPTION", "Size", "0.01", name));

    setenv("XDG_CONFIG_HOME", "relative/not/allowed", 1);
    const char* home = std::getenv("HOME");
    EXPECT_EQ(SettingsFileName(unusable), std::string(home ? home : "") + "/.config/tessaro/Options.ini");
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");

    SetSettingsFileOverride("/x/y.ini");
    EXPECT_EQ(SettingsFileName(app), "/x/y.ini");
    SetSettingsFileOverride("");
}

TEST(AppPath, IsTheFolderOfTheRunningProgramWithASeparator) {
    std::string p = GetAppPath();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '/');
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(fs::canonical(p), fs::canonical(fs::read_symlink("/proc/self/exe").parent_path()));
}

}  // namespace

TEST_F(ProfileTest, TheFileObjectReadsOnceAndWritesTheWholeFileOnce) {
    put("[OPTION]\nSize=0.01\n; note\n");
    TIniFile ini(file_);
    put("[OPTION]\nSize=0.04\n");  // changed behind its back: the object keeps what it read
    EXPECT_DOUBLE_EQ(ini.ReadFloat("OPTION", "Size", 0), 0.01);
    put("[OPTION]\nSize=0.01\n; note\n");
    struct stat before{};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    for (int i = 0; i < 50; ++i) ini.WriteString("OPTION", "K" + std::to_string(i % 5), std::to_string(i));
    EXPECT_EQ(content(), "[OPTION]\nSize=0.01\n; note\n");  // nothing written per key
    ini.UpdateFile();
    EXPECT_EQ(content(), "[OPTION]\nSize=0.01\n; note\nK0=45\nK1=46\nK2=47\nK3=48\nK4=49\n");
    struct stat after{};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced as a whole
    // Nothing changed: not written again.
    ini.WriteString("OPTION", "K0", "45");
    ini.UpdateFile();
    struct stat again{};
    ASSERT_EQ(::stat(file_.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, after.st_ino);
}

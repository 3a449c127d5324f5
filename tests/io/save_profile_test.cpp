#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/view_base.h"
#include "io/ie_io.h"

namespace {

// Many cameras embed an sRGB profile that libpng rejects as "known incorrect"; the picture
// must still be saved as PNG.
TEST(SaveProfile, PngSaveSurvivesAProfileThatLibpngRejects) {
    const std::string src = std::string(TESSARO_CORPUS_DIR) + "/image-rs/jpg/progressive/test.jpg";
    if (!std::filesystem::exists(src)) GTEST_SKIP() << "corpus not present";
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    ASSERT_TRUE(io->LoadFromFile(src, true));
    ASSERT_FALSE(io->Params().IccProfile.empty());
    const std::string out =
        (std::filesystem::temp_directory_path() / ("tessaro-profile-" + std::to_string(getpid()) + ".png")).string();
    io->SaveToFile(out, 0);
    EXPECT_FALSE(io->Aborting);
    ASSERT_TRUE(std::filesystem::exists(out));
    TIEViewBase back;
    EXPECT_TRUE(IOOf(back)->LoadFromFile(out, true));
    EXPECT_EQ(back.IEBitmap()->Width(), view.IEBitmap()->Width());
    std::filesystem::remove(out);
}

}  // namespace

// Loading and saving through the I/O object: format choice by extension and content, the save
// table's fall-backs, events and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "io/detect.h"
#include "io_test_util.h"

namespace {

using namespace iotest;

class IOObject : public ScratchDir {
protected:
    void SavePattern(const std::string& name, int type, int w = 21, int h = 13) {
        TIEBitmap b;
        FillPattern(b, w, h);
        WriteBytes(Path(name), Encode(b, type));
    }
    TIEViewBase view;
    TIEIO* io() { return IOOf(view); }
};

TEST_F(IOObject, IsKeptInTheViewSlot) {
    TIEIO* a = IOOf(view);
    EXPECT_EQ(a, IOOf(view));
    EXPECT_EQ(a->AttachedView(), &view);
    EXPECT_FALSE(a->NativePixelFormat);
    EXPECT_EQ(a->Params().JpegQuality, 80);
}

TEST_F(IOObject, LoadsByExtensionAndFillsTheParameters) {
    SavePattern("a.png", ioPNG, 21, 13);
    int changes = 0;
    view.OnImageChange = [&](TObject*) { ++changes; };
    ASSERT_TRUE(io()->LoadFromFile(Path("a.png")));
    EXPECT_EQ(view.IEBitmap()->Width(), 21);
    EXPECT_EQ(view.IEBitmap()->Height(), 13);
    EXPECT_EQ(PixelAt(*view.IEBitmap(), 20, 12), PatternPixel(20, 12));
    const TIOParams& p = io()->Params();
    EXPECT_EQ(p.FileName, Path("a.png"));
    EXPECT_EQ(p.FileType, ioPNG);
    EXPECT_EQ(p.Width, 21);
    EXPECT_EQ(p.OriginalWidth, 21);
    EXPECT_EQ(p.OriginalHeight, 13);
    EXPECT_FALSE(io()->Aborting);
    EXPECT_EQ(changes, 1);
}

TEST_F(IOObject, JpgNameHoldingPngDataLoadsAsPng) {
    SavePattern("photo.JPG", ioPNG);
    ASSERT_TRUE(io()->LoadFromFile(Path("photo.JPG"), true));
    EXPECT_EQ(io()->Params().FileType, ioPNG);
    EXPECT_EQ(PixelAt(*view.IEBitmap(), 3, 4), PatternPixel(3, 4));
    // Without content detection the wrong extension fails.
    EXPECT_FALSE(io()->LoadFromFile(Path("photo.JPG"), false));
    EXPECT_TRUE(io()->Aborting);
    EXPECT_TRUE(io()->Params().FileName.empty());
    EXPECT_EQ(io()->Params().FileType, 0);
}

TEST_F(IOObject, UnknownExtensionWithGifHeaderLoadsAsGif) {
    SavePattern("anim.xyz", ioGIF);
    EXPECT_EQ(io()->FindFileFormat(Path("anim.xyz")), ioGIF);
    ASSERT_TRUE(io()->LoadFromFile(Path("anim.xyz")));
    EXPECT_EQ(io()->Params().FileType, ioGIF);
    EXPECT_FALSE(io()->LoadFromFile(Path("anim.xyz"), false));
}

TEST_F(IOObject, EmptyAndTextFilesFailQuietly) {
    WriteBytes(Path("empty.jpg"), {});
    const std::string text = "just some words\n";
    WriteBytes(Path("notes.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    WriteBytes(Path("notes.png"), std::vector<uint8_t>(text.begin(), text.end()));
    for (const char* name : {"empty.jpg", "notes.txt", "notes.png"}) {
        bool ok = true;
        EXPECT_NO_THROW(ok = io()->LoadFromFile(Path(name))) << name;
        EXPECT_FALSE(ok) << name;
        EXPECT_TRUE(io()->Aborting);
        EXPECT_TRUE(io()->Params().FileName.empty());
    }
}

TEST_F(IOObject, FailedLoadKeepsThePicture) {
    SavePattern("a.bmp", ioBMP, 9, 7);
    ASSERT_TRUE(io()->LoadFromFile(Path("a.bmp")));
    WriteBytes(Path("bad.bmp"), {'B', 'M', 1, 2, 3});
    EXPECT_FALSE(io()->LoadFromFile(Path("bad.bmp")));
    EXPECT_EQ(view.IEBitmap()->Width(), 9);
}

TEST_F(IOObject, MissingFileRaisesOpenErrorWhenTheExtensionIsKnown) {
    const std::string name = Path("missing.png");
    try {
        io()->LoadFromFile(name);
        FAIL() << "no EFOpenError";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + name + "\". No such file or directory");
    }
    // Unknown extension: nothing to open by name, so no error either.
    bool ok = true;
    EXPECT_NO_THROW(ok = io()->LoadFromFile(Path("missing.qqq")));
    EXPECT_FALSE(ok);
    EXPECT_EQ(io()->FindFileFormat(Path("missing.qqq")), 0);
    EXPECT_EQ(io()->FindFileFormat(dir_), 0);
    EXPECT_EQ(io()->FindFileFormat(""), 0);
}

TEST_F(IOObject, FindFileFormatModes) {
    SavePattern("a.gif", ioGIF);
    SavePattern("gif.png", ioGIF);
    SavePattern("gif.qqq", ioGIF);
    WriteBytes(Path("text.png"), {'h', 'i'});
    EXPECT_EQ(io()->FindFileFormat(Path("gif.png"), 0), ioGIF);
    EXPECT_EQ(io()->FindFileFormat(Path("a.gif"), 1), ioGIF);
    EXPECT_EQ(io()->FindFileFormat(Path("gif.png"), 1), 0);
    EXPECT_EQ(io()->FindFileFormat(Path("gif.qqq"), 1), 0);
    EXPECT_EQ(io()->FindFileFormat(Path("text.png"), 2), ioPNG);
    EXPECT_EQ(io()->FindFileFormat(Path("text.png"), 0), 0);
    EXPECT_EQ(io()->FindFileFormat(Path("gif.png"), 2), ioGIF);
}

TEST_F(IOObject, EventsAtTheEndOfEveryLoadAndSave) {
    SavePattern("a.png", ioPNG);
    std::vector<int> progress;
    int finished = 0;
    io()->OnProgress = [&](TObject*, int per) { progress.push_back(per); };
    io()->OnFinishWork = [&](TObject*) { ++finished; };
    ASSERT_TRUE(io()->LoadFromFile(Path("a.png")));
    EXPECT_EQ(finished, 1);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    io()->SaveToFile(Path("b.bmp"));
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(io()->LoadFromFile(Path("nothing.qqq")));
    EXPECT_EQ(finished, 3);
    EXPECT_THROW(io()->LoadFromFile(Path("missing.png")), EFOpenError);
    EXPECT_EQ(finished, 4);
    io()->SaveToFile(Path("c.webp"));
    EXPECT_EQ(finished, 5);
}

TEST_F(IOObject, SaveWithoutWriterWritesNothing) {
    SavePattern("a.png", ioPNG);
    ASSERT_TRUE(io()->LoadFromFile(Path("a.png")));
    for (const char* name : {"out.webp", "out.heic", "out.cur", "out.wmf", "out.nef"}) {
        EXPECT_NO_THROW(io()->SaveToFile(Path(name))) << name;
        EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
        EXPECT_TRUE(io()->Aborting) << name;
    }
    EXPECT_EQ(io()->Params().FileName, Path("a.png"));
}

TEST_F(IOObject, SaveTableFallBacks) {
    SavePattern("a.jpg", ioJPEG);
    ASSERT_TRUE(io()->LoadFromFile(Path("a.jpg")));
    // .xif is not in the save table: the format of the file last loaded.
    io()->SaveToFile(Path("out.xif"));
    EXPECT_TRUE(IEIsJPEGSignature(ReadBytes(Path("out.xif")).data(), ReadBytes(Path("out.xif")).size()));
    EXPECT_EQ(io()->Params().FileType, ioJPEG);
    EXPECT_EQ(io()->Params().FileName, Path("out.xif"));

    SavePattern("b.png", ioPNG);
    ASSERT_TRUE(io()->LoadFromFile(Path("b.png")));
    io()->SaveToFile(Path("noext"));
    EXPECT_TRUE(IEIsPNGSignature(ReadBytes(Path("noext")).data(), ReadBytes(Path("noext")).size()));

    // Nothing loaded yet: JPEG.
    TIEViewBase fresh;
    FillPattern(*fresh.IEBitmap(), 8, 8);
    IOOf(fresh)->SaveToFile(Path("fresh"));
    EXPECT_TRUE(IEIsJPEGSignature(ReadBytes(Path("fresh")).data(), ReadBytes(Path("fresh")).size()));

    // .win is a Targa name when saving.
    if (const TIEFileFormatInfo* tga = IEFileFormatGetInfo(ioTGA); tga && tga->CanWrite) {
        IOOf(fresh)->SaveToFile(Path("x.win"));
        EXPECT_EQ(IOOf(fresh)->Params().FileType, ioTGA);
        EXPECT_TRUE(std::filesystem::exists(Path("x.win")));
    }
}

TEST_F(IOObject, SaveWithoutPictureRaises) {
    TIEViewBase empty;
    EXPECT_THROW(IOOf(empty)->SaveToFile(Path("x.png")), EIEException);
    EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
    EXPECT_NO_THROW(IOOf(empty)->SaveToFile(""));
}

TEST_F(IOObject, UnwritableTargetRaisesCreateError) {
    TIEViewBase v;
    FillPattern(*v.IEBitmap(), 4, 4);
    const std::string name = Path("no-such-dir/x.png");
    try {
        IOOf(v)->SaveToFile(name);
        FAIL() << "no EFCreateError";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + name + "\". No such file or directory");
    }
    std::filesystem::create_directory(Path("sub.png"));
    EXPECT_THROW(IOOf(v)->SaveToFile(Path("sub.png")), EFCreateError);
}

TEST_F(IOObject, LoadFromFileFormatWithoutReaderFails) {
    SavePattern("a.png", ioPNG);
    EXPECT_FALSE(io()->LoadFromFileFormat(Path("a.png"), ioPS));
    EXPECT_FALSE(io()->LoadFromFileFormat(Path("a.png"), ioJPEG));
    EXPECT_TRUE(io()->LoadFromFileFormat(Path("a.png"), ioPNG));
}

TEST_F(IOObject, SavedFileKeepsThePermissionsOfTheFileReplaced) {
    SavePattern("a.png", ioPNG);
    ASSERT_EQ(::chmod(Path("a.png").c_str(), 0640), 0);
    ASSERT_TRUE(io()->LoadFromFile(Path("a.png")));
    io()->SaveToFile(Path("a.png"));
    struct stat st{};
    ASSERT_EQ(::stat(Path("a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Entries().size(), 1u);
}

}  // namespace

namespace {

using namespace iotest;

class JpegOptions : public ScratchDir {};

TEST_F(JpegOptions, ColourSpaceOfAGreyJpegDoesNotCarryOverToTheNextPicture) {
    TIEBitmap pic;
    FillGradient(pic, 16, 16);
    TIOParams grey;
    grey.JpegColorSpace = ioJPEG_GRAYLEV;
    grey.JpegProgressive = true;
    WriteBytes(Path("grey.jpg"), Encode(pic, ioJPEG, &grey));
    WriteBytes(Path("colour.png"), Encode(pic, ioPNG));
    TIEViewBase view;
    TIEIO* io = IOOf(view);
    ASSERT_TRUE(io->LoadFromFile(Path("grey.jpg")));
    EXPECT_EQ(io->Params().JpegColorSpace, ioJPEG_GRAYLEV);
    io->SaveToFile(Path("grey-again.jpg"));  // a JPEG re-saved keeps its colour space
    ASSERT_TRUE(io->LoadFromFile(Path("grey-again.jpg")));
    EXPECT_EQ(io->Params().JpegColorSpace, ioJPEG_GRAYLEV);
    EXPECT_TRUE(io->Params().JpegProgressive);

    ASSERT_TRUE(io->LoadFromFile(Path("colour.png")));
    io->SaveToFile(Path("colour.jpg"));
    ASSERT_TRUE(io->LoadFromFile(Path("colour.jpg")));
    EXPECT_EQ(io->Params().JpegColorSpace, ioJPEG_YCbCr);
    EXPECT_FALSE(io->Params().JpegProgressive);
    const TRGB p = PixelAt(*view.IEBitmap(), 15, 0);
    EXPECT_GT(p.r - p.g, 100);  // still red, not grey
}

}  // namespace

namespace {

using namespace iotest;

class Reload : public ScratchDir {};

TEST_F(Reload, NextPictureDoesNotInheritTheAlphaChannel) {
    TIEBitmap withAlpha;
    FillPattern(withAlpha, 6, 6);
    withAlpha.AlphaChannel()->Fill(0);
    WriteBytes(Path("a.png"), Encode(withAlpha, ioPNG));
    TIEBitmap opaque;
    FillPattern(opaque, 5, 5);
    WriteBytes(Path("b.png"), Encode(opaque, ioPNG));
    TIEViewBase view;
    ASSERT_TRUE(IOOf(view)->LoadFromFile(Path("a.png")));
    EXPECT_TRUE(view.IEBitmap()->HasAlphaChannel());
    ASSERT_TRUE(IOOf(view)->LoadFromFile(Path("b.png")));
    EXPECT_FALSE(view.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(view.IEBitmap()->Width(), 5);
}

}  // namespace

namespace {

using namespace iotest;

class LoadAndSave : public ScratchDir {
protected:
    // The bytes LoadFromFile + SaveToFile give, for comparison.
    std::vector<uint8_t> Sequential(const std::string& in, const std::string& out) {
        TIEViewBase v;
        EXPECT_TRUE(IOOf(v)->LoadFromFile(in));
        IOOf(v)->SaveToFile(out);
        return ReadBytes(out);
    }
};

TEST_F(LoadAndSave, JpegToJpegGivesTheSameFileAsLoadThenSave) {
    TIEBitmap pic;
    FillGradient(pic, 301, 203);
    for (auto cs : {ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_GRAYLEV}) {
        TIOParams p;
        p.JpegColorSpace = cs;
        p.JpegProgressive = cs == ioJPEG_CMYK;
        p.JpegQuality = 93;
        WriteBytes(Path("in.jpg"), Encode(pic, ioJPEG, &p));
        TIEViewBase v;
        int finished = 0;
        IOOf(v)->OnFinishWork = [&](TObject*) { ++finished; };
        ASSERT_TRUE(IOOf(v)->LoadAndSave(Path("in.jpg"), Path("together.jpg")));
        EXPECT_FALSE(IOOf(v)->Aborting);
        EXPECT_EQ(finished, 2);
        EXPECT_EQ(IOOf(v)->Params().FileName, Path("together.jpg"));
        EXPECT_EQ(ReadBytes(Path("together.jpg")), Sequential(Path("in.jpg"), Path("one-after.jpg"))) << cs;
        EXPECT_EQ(v.IEBitmap()->Width(), 301);
    }
}

TEST_F(LoadAndSave, FallsBackToTheOrdinaryRules) {
    TIEBitmap pic;
    FillPattern(pic, 20, 10);
    WriteBytes(Path("png-inside.jpg"), Encode(pic, ioPNG));
    TIEViewBase v;
    ASSERT_TRUE(IOOf(v)->LoadAndSave(Path("png-inside.jpg"), Path("out.jpg")));
    EXPECT_EQ(IOOf(v)->Params().FileType, ioJPEG);
    EXPECT_EQ(v.IEBitmap()->Width(), 20);
    EXPECT_EQ(ReadBytes(Path("out.jpg")), Sequential(Path("png-inside.jpg"), Path("seq.jpg")));

    // A truncated JPEG loads as far as it goes, in both ways alike.
    std::vector<uint8_t> j = Encode(pic, ioJPEG);
    j.resize(j.size() / 2);
    WriteBytes(Path("half.jpg"), j);
    TIEViewBase h;
    const bool ok = IOOf(h)->LoadAndSave(Path("half.jpg"), Path("half-out.jpg"));
    TIEViewBase h2;
    const bool ok2 = IOOf(h2)->LoadFromFile(Path("half.jpg"));
    EXPECT_EQ(ok, ok2);
    if (ok) {
        EXPECT_EQ(ReadBytes(Path("half-out.jpg")), Sequential(Path("half.jpg"), Path("half-seq.jpg")));
    }

    WriteBytes(Path("text.jpg"), {'n', 'o'});
    TIEViewBase t;
    EXPECT_FALSE(IOOf(t)->LoadAndSave(Path("text.jpg"), Path("never.jpg")));
    EXPECT_FALSE(std::filesystem::exists(Path("never.jpg")));
    EXPECT_THROW(IOOf(t)->LoadAndSave(Path("missing.jpg"), Path("never.jpg")), EFOpenError);
    WriteBytes(Path("ok.jpg"), Encode(pic, ioJPEG));
    EXPECT_THROW(IOOf(t)->LoadAndSave(Path("ok.jpg"), Path("no/dir/x.jpg")), EFCreateError);
}

}  // namespace

#include "io/load_failure.h"

#include <cerrno>
#include <cstring>

#include "core/user_text.h"

TIELoadFailure& IELastLoadFailure() {
    thread_local TIELoadFailure last;
    return last;
}

void IENoteLoadFailure(const TIELoadFailure& f) {
    if (IELastLoadFailure().Kind == TIELoadFailureKind::None) IELastLoadFailure() = f;
}

void IENoteTooLarge(int64_t width, int64_t height, int64_t limit) {
    TIELoadFailure f;
    f.Kind = TIELoadFailureKind::TooLarge;
    f.Width = width;
    f.Height = height;
    f.Limit = limit;
    IENoteLoadFailure(f);
}

void IENoteUnsupported(const std::string& what) {
    TIELoadFailure f;
    f.Kind = TIELoadFailureKind::Unsupported;
    f.What = what;
    IENoteLoadFailure(f);
}

std::string IELoadFailureText(const TIELoadFailure& f, bool chinese) {
    const std::string fmt = f.Format.empty() ? (chinese ? UserText("LoadFailure", "图片") : std::string("picture")) : f.Format;
    switch (f.Kind) {
        case TIELoadFailureKind::None: return {};
        case TIELoadFailureKind::Missing: return chinese ? UserText("LoadFailure", "文件不存在") : "no such file";
        case TIELoadFailureKind::Unreadable:
            if (f.ErrorCode == EACCES || f.ErrorCode == EPERM) return chinese ? UserText("LoadFailure", "没有读取权限") : "no permission to read it";
            if (f.ErrorCode == EISDIR) return chinese ? UserText("LoadFailure", "这是一个文件夹") : "it is a folder";
            if (f.ErrorCode == EINVAL) return chinese ? UserText("LoadFailure", "不是普通文件") : "not a regular file";
            return chinese ? UserTextArg(UserText("LoadFailure", "无法读取文件（%1）"), {std::strerror(f.ErrorCode)})
                           : "it cannot be read (" + std::string(std::strerror(f.ErrorCode)) + ")";
        case TIELoadFailureKind::NotAPicture: return chinese ? UserText("LoadFailure", "不是图片，或格式未知") : "not a picture, or an unknown format";
        case TIELoadFailureKind::Damaged:
            return chinese ? UserTextArg(UserText("LoadFailure", "%1 文件不完整或已损坏"), {fmt}) : "the " + fmt + " file is truncated or damaged";
        case TIELoadFailureKind::TooLarge: {
            const std::string size = std::to_string(f.Width) + " × " + std::to_string(f.Height);
            return chinese ? UserTextArg(UserText("LoadFailure", "图片太大（%1 像素，上限 %2 像素）"), {size, std::to_string(f.Limit)})
                           : "the picture is too large (" + size + " pixels, at most " + std::to_string(f.Limit) +
                                 " pixels)";
        }
        case TIELoadFailureKind::Unsupported: return chinese ? UserTextArg(UserText("LoadFailure", "不支持的格式类型：%1"), {f.What}) : "unsupported kind: " + f.What;
        case TIELoadFailureKind::NoFrame:
            return chinese ? UserTextArg(UserText("LoadFailure", "第 %1 帧不存在（共 %2 帧）"),
                                         {std::to_string(f.Frame), std::to_string(f.Frames)})
                           : "frame " + std::to_string(f.Frame) + " does not exist (" + std::to_string(f.Frames) +
                                 (f.Frames == 1 ? " frame)" : " frames)");
    }
    return {};
}

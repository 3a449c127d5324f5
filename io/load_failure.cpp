#include "io/load_failure.h"

#include <cerrno>
#include <cstring>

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
    const std::string fmt = f.Format.empty() ? std::string(chinese ? "图片" : "picture") : f.Format;
    switch (f.Kind) {
        case TIELoadFailureKind::None: return {};
        case TIELoadFailureKind::Missing: return chinese ? "文件不存在" : "no such file";
        case TIELoadFailureKind::Unreadable:
            if (f.ErrorCode == EACCES || f.ErrorCode == EPERM) return chinese ? "没有读取权限" : "no permission to read it";
            if (f.ErrorCode == EISDIR) return chinese ? "这是一个文件夹" : "it is a folder";
            if (f.ErrorCode == EINVAL) return chinese ? "不是普通文件" : "not a regular file";
            return chinese ? "无法读取文件（" + std::string(std::strerror(f.ErrorCode)) + "）"
                           : "it cannot be read (" + std::string(std::strerror(f.ErrorCode)) + ")";
        case TIELoadFailureKind::NotAPicture: return chinese ? "不是图片，或格式未知" : "not a picture, or an unknown format";
        case TIELoadFailureKind::Damaged:
            return chinese ? fmt + " 文件不完整或已损坏" : "the " + fmt + " file is truncated or damaged";
        case TIELoadFailureKind::TooLarge: {
            const std::string size = std::to_string(f.Width) + " × " + std::to_string(f.Height);
            return chinese ? "图片太大（" + size + " 像素，上限 " + std::to_string(f.Limit) + " 像素）"
                           : "the picture is too large (" + size + " pixels, at most " + std::to_string(f.Limit) +
                                 " pixels)";
        }
        case TIELoadFailureKind::Unsupported: return chinese ? "不支持的格式类型：" + f.What : "unsupported kind: " + f.What;
        case TIELoadFailureKind::NoFrame:
            return chinese ? "第 " + std::to_string(f.Frame) + " 帧不存在（共 " + std::to_string(f.Frames) + " 帧）"
                           : "frame " + std::to_string(f.Frame) + " does not exist (" + std::to_string(f.Frames) +
                                 (f.Frames == 1 ? " frame)" : " frames)");
    }
    return {};
}

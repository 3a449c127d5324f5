#include "app/private_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

const char* const kBlanks = " \t\r\n\v\f";

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The file as lines without their line ends; `crlf` tells which line end the file uses.
struct IniText {
    std::vector<std::string> lines;
    bool crlf = false;
    bool exists = false;
};

// Settings files are small; one this big is no settings file of ours and is neither read nor written.
constexpr off_t kMaxIniSize = off_t{16} << 20;

// Opened without blocking and read only when it is a regular file: a pipe or a device under the
// name would otherwise hang the start or be read without end. `regular` is false then.
IniText loadIni(const std::string& fileName, bool* regular = nullptr) {
    IniText t;
    if (regular) *regular = true;
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        struct stat st{};
        if (regular && ::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) *regular = false;
        return t;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIniSize) {
        if (regular) *regular = false;
        ::close(fd);
        return t;
    }
    t.exists = true;
    std::string all(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < all.size()) {
        const ssize_t n = ::pread(fd, all.data() + got, all.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    all.resize(got);
    size_t pos = 0;
    bool first = true;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (first) t.crlf = true;
        }
        first = false;
        t.lines.push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return t;
}

std::string parseLine(const std::string& rawLine) {
    std::string line = rawLine;
    if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
        static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
        line.erase(0, 3);
    return line;
}

// Section name when the line is a section line.
bool sectionOf(const std::string& rawLine, std::string& name) {
    std::string line = trim(parseLine(rawLine));
    if (line.empty() || line[0] != '[') return false;
    size_t close = line.find(']');
    if (close == std::string::npos) return false;
    name = trim(line.substr(1, close - 1));
    return true;
}

// Key and value when the line is a key line.
bool keyOf(const std::string& rawLine, std::string& key, std::string& value) {
    std::string line = parseLine(rawLine);
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !key.empty();
}

bool oneLine(const std::string& s) {
    return s.find_first_of("\r\n") == std::string::npos;
}

bool writeWhole(const std::string& fileName, const std::string& data) {
    // Write beside the file and rename over it, so that a full disk or a crash never leaves a
    // half-written settings file. Symbolic links are followed so the link itself stays.
    std::string target = fileName;
    if (char* real = realpath(fileName.c_str(), nullptr)) {
        target = real;
        free(real);
    }
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    std::string tmpl = (slash == std::string::npos ? std::string("./") : dir) + ".Options.ini.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    auto writeAll = [&](int f) {
        const char* p = data.data();
        size_t left = data.size();
        while (left > 0) {
            ssize_t n = ::write(f, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    };
    if (fd >= 0) {
        struct stat st {};
        if (stat(target.c_str(), &st) == 0) {
            fchmod(fd, st.st_mode & 07777);
        } else {
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        bool ok = writeAll(fd) && fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (ok && rename(buf.data(), target.c_str()) == 0) return true;
        unlink(buf.data());
        if (ok) return false;
    }
    // The folder does not allow new files, but the file itself may still be writable.
    if (access(target.c_str(), F_OK) != 0) return false;
    int f = ::open(target.c_str(), O_WRONLY | O_TRUNC);
    if (f < 0) return false;
    bool ok = writeAll(f);
    ok = (::close(f) == 0) && ok;
    return ok;
}

std::string settingsOverride;

}  // namespace

namespace {

std::string iniGet(const IniText& t, const std::string& section, const std::string& key, const std::string& def,
                   size_t maxChars) {
    std::string result = def;
    bool inSection = false;
    std::string wantSection = trim(section), wantKey = trim(key);
    for (const std::string& line : t.lines) {
        std::string name, k, v;
        if (sectionOf(line, name)) {
            if (inSection) break;  // only the first section of that name counts
            inSection = sameName(name, wantSection);
            continue;
        }
        if (inSection && keyOf(line, k, v) && sameName(k, wantKey)) {
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            result = v;
            break;
        }
    }
    if (result.size() > maxChars) {
        result.resize(maxChars);
        // Do not leave half a UTF-8 sequence at the end.
        while (!result.empty() && (static_cast<unsigned char>(result.back()) & 0xC0) == 0x80)
            result.pop_back();
        if (!result.empty() && (static_cast<unsigned char>(result.back()) & 0x80)) result.pop_back();
    }
    return result;
}

bool iniPut(IniText& t, const std::string& section, const std::string& key, const std::string& value) {
    std::string wantSection = trim(section), wantKey = trim(key);
    if (wantSection.empty() || wantKey.empty()) return false;
    if (!oneLine(wantSection) || !oneLine(wantKey) || !oneLine(value)) return false;
    if (wantSection.find(']') != std::string::npos || wantKey.find('=') != std::string::npos) return false;
    std::vector<std::string>& lines = t.lines;
    // A file that ends with a line end shows up as a last empty line; keep it out of the way.
    bool trailingEmpty = !lines.empty() && lines.back().empty();
    if (trailingEmpty) lines.pop_back();
    const std::string newLine = wantKey + "=" + value;
    size_t sectionLine = std::string::npos, lastContent = std::string::npos;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name, k, v;
        if (sectionOf(lines[i], name)) {
            if (sectionLine != std::string::npos) break;
            if (sameName(name, wantSection)) {
                sectionLine = i;
                lastContent = i;
            }
            continue;
        }
        if (sectionLine == std::string::npos) continue;
        if (!trim(parseLine(lines[i])).empty()) lastContent = i;
        if (keyOf(lines[i], k, v) && sameName(k, wantKey)) {
            lines[i] = newLine;
            done = true;
        }
    }
    if (!done) {
        if (sectionLine != std::string::npos) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent + 1), newLine);
        } else {
            lines.push_back("[" + wantSection + "]");
            lines.push_back(newLine);
        }
    }
    // The file's last line end stays a line end (the writer ends every line).
    return true;
}

std::string iniText(const IniText& t) {
    const char* eol = t.crlf ? "\r\n" : "\n";
    std::string data;
    std::vector<std::string> lines = t.lines;
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string& l : lines) {
        data += l;
        data += eol;
    }
    return data;
}

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& fileName, size_t maxChars) {
    return iniGet(loadIni(fileName), section, key, def, maxChars);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName) {
    bool regular = true;
    IniText t = loadIni(fileName, &regular);
    if (!regular) return false;
    if (!iniPut(t, section, key, value)) return false;
    return writeWhole(fileName, iniText(t));
}

struct TIniFile::Text : IniText {};

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)), text_(std::make_unique<Text>()) {
    bool regular = true;
    static_cast<IniText&>(*text_) = loadIni(fileName_, &regular);
    struct stat st{};
    if (!regular) {
        readOnly_ = true;  // a pipe, a device, a folder or an outsized file: never written
    } else if (text_->exists && ::stat(fileName_.c_str(), &st) == 0) {
        // A file the user made read-only keeps its content, even where the folder would allow
        // replacing it.
        readOnly_ = (st.st_mode & 0222) == 0 || ::access(fileName_.c_str(), W_OK) != 0;
    }
}

TIniFile::~TIniFile() = default;

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    return iniGet(*text_, section, key, def, 2047);
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
    std::string text = ReadString(section, key, "");
    if (text.empty()) return def;
    double v = 0;
    return TryStrToFloat(text, v) ? v : def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    if (ReadString(section, key, "\n") == value) return;  // unchanged
    if (!iniPut(*text_, section, key, value)) throw EIniFileException("Unable to write to " + fileName_);
    dirty_ = true;
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
    WriteString(section, key, FloatToStr(value));
}

void TIniFile::UpdateFile() {
    if (!dirty_ || readOnly_) return;
    if (!writeWhole(fileName_, iniText(*text_))) throw EIniFileException("Unable to write to " + fileName_);
    dirty_ = false;
}

std::string FloatToStr(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

bool TryStrToFloat(const std::string& text, double& value) {
    std::string s = trim(text);
    if (s.empty()) return false;
    // Only plain decimal notation: digits, one locale decimal separator, an optional sign and
    // exponent. Hexadecimal floats, "inf" and "nan" are not numbers here.
    const char* point = std::localeconv()->decimal_point;
    std::string sep = point && *point ? point : ".";
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E') continue;
        if (s.compare(i, sep.size(), sep) == 0) {
            i += sep.size() - 1;
            continue;
        }
        return false;
    }
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

std::string GetAppPath() {
    std::string path;
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) break;
        if (static_cast<size_t>(n) < buf.size()) {
            path.assign(buf.data(), static_cast<size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void SetSettingsFileOverride(const std::string& fileName) {
    settingsOverride = fileName;
}

std::string SettingsFileName(const std::string& appPath) {
    if (!settingsOverride.empty()) return settingsOverride;
    std::string dir = appPath;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!dir.empty() && access(dir.c_str(), W_OK) == 0) return dir + "Options.ini";
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        config = std::string(home && *home ? home : "") + "/.config";
    }
    if (config.back() != '/') config += '/';
    return config + "tessaro/Options.ini";
}

bool EnsureParentFolder(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = fileName.substr(0, slash);
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!EnsureParentFolder(dir)) return false;
    return mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST;
}

// The settings file layer: an initialisation file read and written key by key with the
// semantics of the Windows private-profile functions (section and key names compared without
// regard to case, blanks around names and values ignored, the file created when missing, a key
// replaced in place, every other line of the file kept as it was), plus the rules for where the
// settings file lives and how its numbers are written. No toolkit: only the standard library and
// POSIX.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

// Reads `key` of `section` from `fileName`. Gives `def` when the file, the section or the key is
// missing. A value in matching single or double quotes loses the quotes. At most `maxChars`
// characters of the value are returned.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& fileName,
                                    size_t maxChars = 2047);

// Writes `key`=`value` into `section` of `fileName`: replaces the key's line in place, or adds the
// key after the last key of the section, or adds the section at the end of the file, creating the
// file when missing. The file is replaced as a whole (written beside it, then renamed), so a failed
// write leaves the old file intact. False when the file cannot be written or when the section, key
// or value cannot be stored on one line.
bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName);

class EIniFileException : public std::runtime_error {
  public:
    explicit EIniFileException(const std::string& msg) : std::runtime_error(msg) {}
};

// A settings file read once, when the object is made, and kept in memory: reads and writes work
// on that copy, UpdateFile writes it back as a whole, once. The file is read only when it is a
// regular file (opened without blocking, so a pipe under the name cannot hang the program); a
// file that is no regular file, or one without write permission, is never written: ReadOnly().
class TIniFile {
  public:
    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;
    const std::string& FileName() const { return fileName_; }
    // The file exists but is not to be written (no write permission, or no regular file).
    bool ReadOnly() const { return readOnly_; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // The default when the key is missing or empty or its text is not a finite number.
    double ReadFloat(const std::string& section, const std::string& key, double def) const;
    // Raise EIniFileException when the value cannot be stored on one line.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteFloat(const std::string& section, const std::string& key, double value);
    // Writes the copy back when something changed and the file is not ReadOnly(); raises
    // EIniFileException when it cannot be written (the old file then stays whole).
    void UpdateFile();

  private:
    struct Text;
    std::string fileName_;
    std::unique_ptr<Text> text_;
    bool readOnly_ = false;
    bool dirty_ = false;
};

// A real number in its shortest general form with up to 15 significant digits and the decimal
// separator of the current C locale (the user's, once the application has set it): 0.01, 0.005,
// 2.5, 1e-05.
std::string FloatToStr(double value);
// Parses what FloatToStr writes (blanks around the number allowed). False for anything that is
// not a finite number in the current locale's notation.
bool TryStrToFloat(const std::string& text, double& value);

// Folder of the running executable, ending in '/'.
std::string GetAppPath();

// Full name of the settings file "Options.ini": in `appPath` when that folder is writable (portable
// use), otherwise in $XDG_CONFIG_HOME/tessaro/ (default ~/.config/tessaro/). A name set with
// SetSettingsFileOverride takes precedence (used by tests).
std::string SettingsFileName(const std::string& appPath);
void SetSettingsFileOverride(const std::string& fileName);  // empty: no override
// Creates the folder of `fileName` (and its parents) when missing; false when that fails.
bool EnsureParentFolder(const std::string& fileName);

// File type lists of the open and save dialogs: the "name|patterns|name|patterns" form, its
// conversion to the file dialog's name filters, and the extension rules of the type list.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

struct TIEFilterEntry {
    std::string Name;      // "JPEG Image"
    std::string Patterns;  // "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif"
};

// The type lists of the two dialogs, exactly as the program offers them.
extern const char* const kOpenImageFilter;
extern const char* const kSaveImageFilter;

// Splits "name|patterns|name|patterns..." into entries (an odd trailing name is dropped).
std::vector<TIEFilterEntry> IEParseFilter(const std::string& filter);
// "Name (*.a *.b)" per entry. "*.*" is meant to match every file, as on the system the lists come
// from, so "*" is added beside it (here a name without a dot would not match "*.*").
QStringList IEQtNameFilters(const std::vector<TIEFilterEntry>& entries);
// First extension of an entry: the text between the first "." and the first ";" of its patterns,
// dot included (".jpeg" for the "图像文件" entry); "" when there is none or it is a wildcard.
std::string IEFilterFirstExt(const TIEFilterEntry& entry);
// The type-change rule of the save dialog: when `name` ends in the extension of a registered
// format, that extension is replaced by `newExt` (with its dot); any other name is returned as is.
std::string IESwapRegisteredExt(const std::string& name, const std::string& newExt);
// The size in memory of a picture as the information panel reports it: height × row bytes, a row
// being (bits × width + 31) div 32 × 4 bytes, with 1 bit per pixel for black-and-white pictures
// and 24 otherwise.
long long IEPreviewMemorySize(int width, int height, bool blackAndWhite);
// "123 字节", "12.3 KB", "1.5 MB".
QString IEFormatByteSize(long long bytes);

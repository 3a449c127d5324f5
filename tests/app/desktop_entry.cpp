// The launcher entry: it starts the window with the chosen file, and its MimeType list offers the
// program for exactly the picture types it reads.
#include <gtest/gtest.h>

#include <QFile>
#include <QMimeDatabase>
#include <QSet>
#include <QStringList>
#include <QTextStream>

#include "io/file_formats.h"
#include "tests/app/shell_test_support.h"

namespace {

// Key = value lines of the [Desktop Entry] group.
QMap<QString, QString> desktopEntry() {
    QFile f(QStringLiteral(TESSARO_SOURCE_DIR "/app/tessaro.desktop"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> keys;
    bool inEntry = false;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) inEntry = line == QLatin1String("[Desktop Entry]");
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inEntry && eq > 0) keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// Every extension a registered reader takes, lower case.
QStringList readableExtensions() {
    QStringList exts;
    for (const TIEFileFormatInfo& f : IEFileFormats())
        if (f.CanRead)
            for (const std::string& e : IEFileFormatExtensions(f.FileType)) exts << QString::fromStdString(e).toLower();
    for (const std::string& e : IECameraRawExtensions()) exts << QString::fromStdString(e).toLower();
    exts.removeDuplicates();
    return exts;
}

TEST(DesktopEntry, StartsTheWindowWithTheChosenFile) {
    const auto keys = desktopEntry();
    EXPECT_EQ(keys.value("Type").toStdString(), "Application");
    EXPECT_EQ(keys.value("Exec").toStdString(), "tessaro %f");
    EXPECT_EQ(keys.value("TryExec").toStdString(), "tessaro");
    EXPECT_EQ(keys.value("Icon").toStdString(), "tessaro");
}

TEST(DesktopEntry, OffersThePictureTypesTheProgramReads) {
    EnsureTestApplication();
    QMimeDatabase db;
    if (!db.mimeTypeForName(QStringLiteral("image/png")).isValid()) GTEST_SKIP() << "no MIME database";
    const QString list = desktopEntry().value("MimeType");
    ASSERT_TRUE(list.endsWith(QLatin1Char(';'))) << "the list ends with a semicolon";
    const QStringList listed = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QSet<QString> listedSet(listed.begin(), listed.end());
    EXPECT_EQ(listedSet.size(), listed.size()) << "no type twice";

    // Every readable extension the desktop knows a type for is offered, except where another
    // kind of document took the extension over: a Visio template ends in .vst like old Targa
    // pictures, and offering to open every Visio template would be wrong.
    const QSet<QString> notOffered{QStringLiteral("application/vnd.visio")};
    const QStringList exts = readableExtensions();
    const QSet<QString> extSet(exts.begin(), exts.end());
    QStringList missing;
    for (const QString& e : exts) {
        const QMimeType t = db.mimeTypeForFile(QStringLiteral("x.") + e, QMimeDatabase::MatchExtension);
        if (t.isDefault() || notOffered.contains(t.name())) continue;  // nothing to offer
        if (!listedSet.contains(t.name())) missing << (e + QLatin1Char('=') + t.name());
    }
    missing.removeDuplicates();
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char(' ')).toStdString();

    // ... and nothing the program cannot read: each listed type names a readable extension.
    for (const QString& name : listed) {
        const QMimeType t = db.mimeTypeForName(name);
        if (!t.isValid()) {
            ADD_FAILURE() << "unknown type " << name.toStdString();
            continue;
        }
        bool readable = false;
        for (const QString& s : t.suffixes()) readable = readable || extSet.contains(s.toLower());
        EXPECT_TRUE(readable) << name.toStdString() << " (" << t.suffixes().join(' ').toStdString() << ")";
    }
}

}  // namespace

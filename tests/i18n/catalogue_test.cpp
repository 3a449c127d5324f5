// The English catalogue: every text of the code has its finished English, with the same
// placeholders and no Chinese left; the catalogue built into the program is the one in the
// repository; the help page exists in English and says what the Chinese one says.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cerrno>
#include <csignal>

#include "app/frm_zelkor.h"
#include "app/ui_language.h"
#include "core/user_text.h"
#include "detect/finder_process.h"
#include "io/file_commit.h"
#include "io/load_failure.h"
#include "tests/app/shell_test_support.h"

// Failures show the texts, not their bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct TsMessage {
    QString Context, Source, Comment;
    bool Numerus = false;
    QString Type;               // "", "unfinished", "vanished", "obsolete"
    QStringList Translations;  // one, or one per numerus form
};

std::vector<TsMessage> readTs(const QString& path) {
    std::vector<TsMessage> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return out;
    }
    QXmlStreamReader xml(&f);
    QString context;
    TsMessage m;
    // The catalogue writes a carriage return as <byte value="xd"/>.
    auto readText = [&xml]() {
        QString text;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isCharacters()) text += xml.text();
            else if (xml.isStartElement() && xml.name() == u"byte")
                text += QChar(xml.attributes().value(QLatin1String("value")).toString().mid(1).toInt(nullptr, 16));
            else if (xml.isEndElement() && xml.name() != u"byte") break;
        }
        return text;
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        const auto name = xml.name();
        if (name == u"name") {
            context = xml.readElementText();
        } else if (name == u"message") {
            if (!m.Source.isNull()) out.push_back(m);
            m = TsMessage();
            m.Context = context;
            m.Numerus = xml.attributes().value(QLatin1String("numerus")) == u"yes";
        } else if (name == u"source") {
            m.Source = readText();
        } else if (name == u"comment") {
            m.Comment = xml.readElementText();
        } else if (name == u"translation") {
            m.Type = xml.attributes().value(QLatin1String("type")).toString();
            if (!m.Numerus) m.Translations << readText();
        } else if (name == u"numerusform") {
            m.Translations << readText();
        }
    }
    if (!m.Source.isNull()) out.push_back(m);
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return out;
}

const QString kTs = QStringLiteral(TESSARO_SOURCE_DIR "/translations/tessaro_en.ts");
const QRegularExpression kCjk(QStringLiteral("[\\x{3000}-\\x{303F}\\x{4E00}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));

QStringList placeholders(const QString& s) {
    QStringList out;
    static const QRegularExpression re(QStringLiteral("%[1-9n]"));
    for (auto it = re.globalMatch(s); it.hasNext();) out << it.next().captured();
    out.sort();
    return out;
}

bool live(const TsMessage& m) { return m.Type != QLatin1String("vanished") && m.Type != QLatin1String("obsolete"); }

std::string where(const TsMessage& m) { return (m.Context + QStringLiteral(" / ") + m.Source).toStdString(); }

// Every message in use is finished, in English, with the source's placeholders.
void expectComplete(const std::vector<TsMessage>& messages) {
    for (const TsMessage& m : messages) {
        if (!live(m)) continue;
        EXPECT_NE(m.Type, QStringLiteral("unfinished")) << where(m);
        ASSERT_EQ(m.Translations.size(), m.Numerus ? 2 : 1) << where(m) << " (English has two numerus forms)";
        for (const QString& t : m.Translations) {
            EXPECT_FALSE(t.trimmed().isEmpty()) << where(m);
            EXPECT_FALSE(t.contains(kCjk)) << where(m) << " -> " << t.toStdString();
            if (!m.Numerus) {
                EXPECT_EQ(placeholders(t), placeholders(m.Source)) << where(m) << " -> " << t.toStdString();
            }
        }
        if (m.Numerus) {
            EXPECT_EQ(placeholders(m.Translations[1]), placeholders(m.Source)) << where(m);
        }
        // A line break or a carriage return of the source stays in the translation.
        EXPECT_EQ(m.Source.count(QLatin1Char('\r')), m.Translations[0].count(QLatin1Char('\r'))) << where(m);
    }
}

TEST(Catalogue, EveryMessageInTheRepositoryIsTranslated) {
    const std::vector<TsMessage> messages = readTs(kTs);
    ASSERT_GT(messages.size(), 150u);
    expectComplete(messages);
}

#ifdef TESSARO_LUPDATE
// The catalogue is extracted again from the code as it is now (into a copy): a text added to the
// code without its English shows up here as unfinished.
TEST(Catalogue, EveryTextOfTheCodeIsInTheCatalogue) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("tessaro_en.ts"));
    ASSERT_TRUE(QFile::copy(kTs, copy));
    QStringList args = QString::fromUtf8(TESSARO_LUPDATE_OPTIONS).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    args << QString::fromUtf8(TESSARO_TRANSLATED_DIRS).split(QLatin1Char('|'), Qt::SkipEmptyParts) << QStringLiteral("-ts")
         << copy;
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(TESSARO_SOURCE_DIR));
    lupdate.start(QStringLiteral(TESSARO_LUPDATE), args);
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    const std::vector<TsMessage> extracted = readTs(copy);
    size_t used = 0;
    for (const TsMessage& m : extracted) used += live(m);
    EXPECT_GT(used, 150u);
    expectComplete(extracted);
}
#endif

class CatalogueAtRunTime : public ::testing::Test {
  protected:
    void SetUp() override { EnsureTestApplication(); }
    void TearDown() override { InstallUiLanguage(TUiLanguage::Chinese); }
};

// The catalogue built into the program answers every message as the repository's says.
TEST_F(CatalogueAtRunTime, BuiltInCatalogueMatchesTheRepository) {
    InstallUiLanguage(TUiLanguage::English);
    ASSERT_EQ(CurrentUiLanguage(), TUiLanguage::English);
    int checked = 0;
    for (const TsMessage& m : readTs(kTs)) {
        if (!live(m)) continue;
        const QByteArray ctx = m.Context.toUtf8(), src = m.Source.toUtf8(), com = m.Comment.toUtf8();
        const char* comment = m.Comment.isEmpty() ? nullptr : com.constData();
        if (m.Numerus) {
            EXPECT_EQ(QCoreApplication::translate(ctx, src, comment, 1), QString(m.Translations[0]).replace("%n", "1"))
                << where(m);
            EXPECT_EQ(QCoreApplication::translate(ctx, src, comment, 3), QString(m.Translations[1]).replace("%n", "3"))
                << where(m);
        } else {
            EXPECT_EQ(QCoreApplication::translate(ctx, src, comment), m.Translations[0]) << where(m);
        }
        ++checked;
    }
    EXPECT_GT(checked, 150);
    // Back in Chinese, the source texts again.
    InstallUiLanguage(TUiLanguage::Chinese);
    EXPECT_EQ(QCoreApplication::translate("TFrmZelkor", "打开"), QStringLiteral("打开"));
}

// The texts made below the window follow the window's language; in Chinese they stay byte-exact.
TEST_F(CatalogueAtRunTime, FailureTextsOfTheLayersBelowFollowTheLanguage) {
    TIELoadFailure missing;
    missing.Kind = TIELoadFailureKind::Missing;
    TIELoadFailure large;
    large.Kind = TIELoadFailureKind::TooLarge;
    large.Width = 70000, large.Height = 60000, large.Limit = 1000000000;
    TIELoadFailure frame;
    frame.Kind = TIELoadFailureKind::NoFrame;
    frame.Frame = 5, frame.Frames = 2;
    TIELoadFailure damaged;
    damaged.Kind = TIELoadFailureKind::Damaged;
    const TFindFailure crashed{FindBit(TFindKind::Face), TFindFailure::Crashed, SIGSEGV};
    struct Case {
        std::string text, chinese, english;
    };
    auto texts = [&] {
        return std::vector<std::string>{IELoadFailureText(missing, true),     IELoadFailureText(large, true),
                                        IELoadFailureText(frame, true),       IELoadFailureText(damaged, true),
                                        IESaveErrorText(ENOSPC),              IESaveErrorText(IENoWriter),
                                        IESaveDamageText(true, "/tmp/x.png"), FindFailureReason(crashed, true),
                                        FindFailureText(crashed, true)};
    };
    const std::vector<std::string> chinese = {
        "文件不存在", "图片太大（70000 × 60000 像素，上限 1000000000 像素）", "第 5 帧不存在（共 2 帧）",
        "图片 文件不完整或已损坏", "磁盘空间不足", "不支持保存为这种格式",
        "文件可能已损坏；完整的新图片在 /tmp/x.png，下次保存或启动时会自动写入", "程序库崩溃，信号 11",
        "人脸（程序库崩溃，信号 11）"};
    const std::vector<std::string> english = {
        "No such file", "The picture is too large (70000 × 60000 pixels, at most 1000000000 pixels)",
        "Frame 5 does not exist (frames in the file: 2)", "The picture file is truncated or damaged",
        "Not enough disk space", "Saving in this format is not supported",
        "The file may be damaged; the complete new picture is in /tmp/x.png and is written automatically at the next "
        "save or start",
        "the library crashed, signal 11", "Faces (the library crashed, signal 11)"};
    SetUserTextTranslator(nullptr);
    EXPECT_EQ(texts(), chinese) << "without a translator: the source texts";
    InstallUiLanguage(TUiLanguage::Chinese);
    EXPECT_EQ(texts(), chinese);
    InstallUiLanguage(TUiLanguage::English);
    EXPECT_EQ(texts(), english);
    // tessaro-cli's own English (chinese = false) is not the window's business.
    EXPECT_EQ(IELoadFailureText(missing, false), "no such file");
}

TEST(UserTextArg, FillsNumberedMarkersOnly) {
    EXPECT_EQ(UserTextArg("第 %1 帧（共 %2 帧）", {"3", "7"}), "第 3 帧（共 7 帧）");
    EXPECT_EQ(UserTextArg("%2 before %1", {"a", "b"}), "b before a");
    EXPECT_EQ(UserTextArg("100% and %3 and %", {"a"}), "100% and %3 and %") << "no argument: the marker stays";
    EXPECT_EQ(UserTextArg("%1", {"%2"}), "%2") << "an argument is not filled again";
}

// The Chinese locale: dates and sizes in the dialogs are Chinese, and the toolkit's own texts
// (file types, buttons) too where its translations are installed.
TEST_F(CatalogueAtRunTime, ChineseWindowGetsTheToolkitsChineseAndTheChineseLocale) {
    InstallUiLanguage(TUiLanguage::Chinese);
    EXPECT_EQ(QLocale().name(), QStringLiteral("zh_CN"));
    if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm"))) {
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open"));
        EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        EXPECT_NE(QCoreApplication::translate("QFileSystemModel", "Date Modified"), QStringLiteral("Date Modified"));
    }
    // A folder's type in the file dialogs' list, which Qt's catalogue lacks.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
              QStringLiteral("文件夹"));
    QFileSystemModel model;
    const QModelIndex dir = model.index(QStringLiteral(TESSARO_SOURCE_DIR));
    EXPECT_EQ(model.type(dir), QStringLiteral("文件夹"));
    const bool hadAll = qEnvironmentVariableIsSet("LC_ALL"), hadMessages = qEnvironmentVariableIsSet("LC_MESSAGES"),
               hadLang = qEnvironmentVariableIsSet("LANG");
    const QByteArray all = qgetenv("LC_ALL"), messages = qgetenv("LC_MESSAGES"), lang = qgetenv("LANG");
    qputenv("LANG", "en_GB.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    InstallUiLanguage(TUiLanguage::English);
    EXPECT_EQ(QLocale().name(), QStringLiteral("en_GB")) << "the reader's own English locale";
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), QStringLiteral("&Open")) << "no Chinese left over";
    QFileSystemModel english;
    EXPECT_EQ(english.type(english.index(QStringLiteral(TESSARO_SOURCE_DIR))), QStringLiteral("Folder"));
    if (hadAll) qputenv("LC_ALL", all);
    if (hadMessages) qputenv("LC_MESSAGES", messages);
    hadLang ? (void)qputenv("LANG", lang) : (void)qunsetenv("LANG");
}

// The file dialogs' dates follow the system locale, which the toolkit reads once: in a process of
// its own, started with LC_ALL=C as a user with no locale set has it.
TEST(SystemLocale, ChineseWindowGetsTheChineseSystemLocaleAndLeavesTheEnvironment) {
    if (qEnvironmentVariableIsSet("TESSARO_SYSTEM_LOCALE_CHILD")) {
        PrepareSystemLocale(TUiLanguage::Chinese);
        EXPECT_EQ(QLocale::system().name(), QStringLiteral("zh_CN"));
        EXPECT_EQ(qgetenv("LC_ALL"), QByteArray("C")) << "the programs the window starts keep the user's locale";
        EXPECT_TRUE(QLocale::system().toString(QDate(2026, 12, 26), QLocale::ShortFormat).startsWith(QStringLiteral("2026/")));
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_SYSTEM_LOCALE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {QStringLiteral("--gtest_filter=SystemLocale.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

// ---- help page ----

QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int count(const QString& page, const QString& pattern) { return static_cast<int>(page.count(QRegularExpression(pattern))); }

TEST_F(CatalogueAtRunTime, EnglishHelpPageIsChosenThroughTheCatalogueAndCoversTheChineseOne) {
    InstallUiLanguage(TUiLanguage::English);
    const QString name = TFrmZelkor::HelpPageName();
    EXPECT_EQ(name, QStringLiteral("zelkor_guide_en.html"));
    InstallUiLanguage(TUiLanguage::Chinese);
    EXPECT_EQ(TFrmZelkor::HelpPageName(), QStringLiteral("zelkor_guide.html"));

    const QString zh = readFile(QStringLiteral(TESSARO_SOURCE_DIR "/app/help/zelkor_guide.html"));
    const QString en = readFile(QStringLiteral(TESSARO_SOURCE_DIR "/app/help/") + name);
    ASSERT_FALSE(zh.isEmpty());
    ASSERT_FALSE(en.isEmpty());
    EXPECT_FALSE(en.contains(kCjk)) << "the English page has Chinese left";
    EXPECT_TRUE(en.contains(QStringLiteral("<html lang=\"en\">")));
    // The same sections, paragraphs, table rows, keys and file names as the Chinese page.
    for (const QString& tag : {QStringLiteral("<h2>"), QStringLiteral("<p>"), QStringLiteral("<tr>"),
                               QStringLiteral("<kbd>"), QStringLiteral("<code>"), QStringLiteral("<b>")})
        EXPECT_EQ(count(en, tag), count(zh, tag)) << tag.toStdString();
    // Every key and every file name of the Chinese page is in the English one, in the same order.
    static const QRegularExpression inline_(QStringLiteral("<(kbd|code)>([^<]*)</\\1>"));
    QStringList zhItems, enItems;
    for (auto it = inline_.globalMatch(zh); it.hasNext();) zhItems << it.next().captured(2);
    for (auto it = inline_.globalMatch(en); it.hasNext();) enItems << it.next().captured(2);
    zhItems.replaceInStrings(QStringLiteral("tessaro 图片文件"), QStringLiteral("tessaro picture-file"));
    EXPECT_EQ(enItems, zhItems);
    // The build tree has it beside the Chinese page, where the window looks.
    EXPECT_TRUE(QFile::exists(QStringLiteral(TESSARO_BINARY_DIR "/app/help/") + name));
}

}  // namespace

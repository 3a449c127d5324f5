// The settings file and the mosaic size factor.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <algorithm>
#include <functional>
#include <string>

#include "app/frm_option.h"
#include "app/frm_zelkor.h"
#include "app/private_profile.h"
#include "io/ie_io.h"

namespace {
const char* const kSection = "OPTION";

// A switch of the settings file: "1" is on, any other text off; a missing key means `byDefault`.
bool readSwitch(const TIniFile& ini, const char* key, bool byDefault = false) {
    return QString::fromStdString(ini.ReadString(kSection, key, byDefault ? "1" : "0")).trimmed() == "1";
}

// A whole number of the settings file that `valid` accepts; `byDefault` for anything else.
int readChoice(const TIniFile& ini, const char* key, int byDefault, const std::function<bool(int)>& valid) {
    bool ok = false;
    const int v = QString::fromStdString(ini.ReadString(kSection, key, "")).trimmed().toInt(&ok);
    return ok && valid(v) ? v : byDefault;
}
}

void TFrmZelkor::NoteSettingsChange() {
    if (!SettingsReadOnly || SettingsReadOnlyNoted) return;
    SettingsReadOnlyNoted = true;
    LabelInfo->setText(tr("设置文件是只读的，更改的设置只保留到程序关闭"));
}

QString TFrmZelkor::GetAppPath() const {
    return QFile::decodeName(::GetAppPath().c_str());
}

void TFrmZelkor::ReadSettings() {
    Size = 0.01;
    CurOpenPath.clear();
    CurSavePath.clear();
    Irreversible = false;
    StripMetadata = false;
    TIniFile ini(SettingsFileName(QFile::encodeName(AppPath).toStdString()));
    SettingsReadOnly = ini.ReadOnly();
    SettingsReadOnlyNoted = false;
    CurOpenPath = QFile::decodeName(ini.ReadString(kSection, "CurOpenPath", "").c_str());
    CurSavePath = QFile::decodeName(ini.ReadString(kSection, "CurSavePath", "").c_str());
    // Into the size dialog's range: 0 or below hides nothing, a tiny factor gives 1-pixel cells,
    // a huge one a single flat block.
    Size = std::clamp(ini.ReadFloat(kSection, "Size", 0.01), kMinSizeFactor, kMaxSizeFactor);
    Irreversible = readSwitch(ini, "Irreversible");
    // Off unless the file says 1: the JPEG save re-encodes the whole picture by default.
    TIEIO::Of(*IView)->Params().KeepJpegBlocks = readSwitch(ini, "KeepJpegBlocks");
    StripMetadata = readSwitch(ini, "StripMetadata");
    // The pen and the region shape of the last run; the brush stays the tool at start.
    PenSize = readChoice(ini, "PenSize", kDefaultPenSize,
                         [](int v) { return v >= 10 && v <= 90 && v % 10 == 0; });
    const int shape = readChoice(ini, "SelectionShape", 0, [](int v) { return v >= 0 && v <= 2; });
    SetSelDownImageIndex(shape);
    for (QAction* item : {PM_RectSel, PM_CirSel, PM_AnySel})
        if (item->property("tag").toInt() == shape) item->setChecked(true);
    AutoFind = 0;
    for (int k = 0; k < FindKindCount; ++k) {
        const TFindKinds bit = FindBit(static_cast<TFindKind>(k));
        if (readSwitch(ini, AutoFindKey(k), DefaultAutoFind() & bit)) AutoFind |= bit;
    }
    SyncAutoMenu();
}

void TFrmZelkor::WriteSettings() {
    try {
        const std::string name = SettingsFileName(QFile::encodeName(AppPath).toStdString());
        EnsureParentFolder(name);
        TIniFile ini(name);
        // A file the user made read-only (or something other than a file) is left alone: this
        // run's settings end with it.
        if (ini.ReadOnly()) return;
        ini.WriteString(kSection, "CurOpenPath", QFile::encodeName(CurOpenPath).toStdString());
        ini.WriteString(kSection, "CurSavePath", QFile::encodeName(CurSavePath).toStdString());
        ini.WriteFloat(kSection, "Size", Size);
        ini.WriteString(kSection, "Irreversible", Irreversible ? "1" : "0");
        // Written once it was switched on: a file that never had it does not get it.
        const bool keep = TIEIO::Of(*IView)->Params().KeepJpegBlocks;
        if (keep || !ini.ReadString(kSection, "KeepJpegBlocks", "").empty())
            ini.WriteString(kSection, "KeepJpegBlocks", keep ? "1" : "0");
        ini.WriteString(kSection, "StripMetadata", StripMetadata ? "1" : "0");
        ini.WriteString(kSection, "PenSize", std::to_string(CurrentPenSize()));
        ini.WriteString(kSection, "SelectionShape", std::to_string(SelDownImageIndex()));
        // Like KeepJpegBlocks: written once a switch differs from its default or the file has it.
        for (int k = 0; k < FindKindCount; ++k) {
            const bool on = AutoFind & FindBit(static_cast<TFindKind>(k));
            const bool byDefault = DefaultAutoFind() & FindBit(static_cast<TFindKind>(k));
            if (on != byDefault || !ini.ReadString(kSection, AutoFindKey(k), "").empty())
                ini.WriteString(kSection, AutoFindKey(k), on ? "1" : "0");
        }
        ini.UpdateFile();  // one write of the whole file, only when something changed
    } catch (...) {
        // A settings file that cannot be written is not reported; this run's values are lost.
    }
}

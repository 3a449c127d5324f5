// The settings file beside the executable and the mosaic size factor.
#include <QCoreApplication>
#include <QDir>

#include "app/frm_zelkor.h"

QString TFrmZelkor::GetAppPath() const {
    QString p = QCoreApplication::applicationDirPath();
    if (!p.endsWith(QDir::separator()) && !p.endsWith('/')) p += '/';
    return p;
}

void TFrmZelkor::ReadSettings() {
    Size = 0.01;
    CurOpenPath.clear();
    CurSavePath.clear();
}

void TFrmZelkor::WriteSettings() {}

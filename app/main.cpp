// Entry point: the application object and the main window; everything else is in tessaro_app.
#include "app/frm_zelkor.h"

int main(int argc, char** argv) {
    // The layout is designed in device pixels; no scaling to the screen's DPI.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TZelkorApplication app(argc, argv);
    TFrmZelkor FrmZelkor;
    FrmZelkor.show();
    return app.exec();
}

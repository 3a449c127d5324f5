// Entry point: the application object and the main window; everything else is in tessaro_app.
#include "app/frm_zelkor.h"

int main(int argc, char** argv) {
    // The layout is designed in device pixels; no scaling to the screen's DPI.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TZelkorApplication app(argc, argv);
    TFrmZelkor FrmZelkor;
    FrmZelkor.show();
    // Start-up measurement (bench/startup.sh): quit once the view has been painted.
    if (qEnvironmentVariableIsSet("TESSARO_QUIT_AFTER_FIRST_PAINT"))
        TZelkorApplication::QuitAfterFirstPaint(FrmZelkor.IView->viewport());
    return app.exec();
}

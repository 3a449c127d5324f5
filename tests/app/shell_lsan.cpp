// Leak checking in the window tests: fontconfig keeps its caches for the life of the process
// (the font database is never torn down while the application object exists), which the leak
// checker would report at every exit; on a real X server (the clipboard test) the toolkit's
// platform plugin opens a D-Bus connection whose buffers libdbus keeps until the process ends.
// Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

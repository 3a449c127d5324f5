// Leak checking in the window tests: fontconfig keeps its caches for the life of the process
// (the font database is never torn down while the application object exists), which the leak
// checker would report at every exit. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

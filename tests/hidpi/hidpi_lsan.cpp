// Leak checking: fontconfig keeps its caches for the life of the process (as in the window
// tests); nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

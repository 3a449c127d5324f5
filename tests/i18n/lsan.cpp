// Leak checking in the language tests, as in the window tests (tests/app/shell_lsan.cpp):
// fontconfig keeps its caches for the life of the process. Nothing of ours is hidden by this.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

// Linked only into programs that run from the build tree (tests, benchmarks, fuzzers): the
// build's codec module folder, for the ones that do not sit one folder below the build's top.
// The program and the command-line tool never hold this path.
#include "io/codecs/more_codecs.h"

namespace {

const bool kAdded = [] {
    IEAddCodecModuleFolder(TESSARO_MODULE_DIR);
    return true;
}();

}  // namespace

// The table of finders: the build defines TESSARO_HAVE_* for each library it found.
#include <algorithm>
#include <thread>

#include "detect/finders.h"
#include "core/usable_cpus.h"

std::vector<std::unique_ptr<TFinder>> MakeFinders() {
    std::vector<std::unique_ptr<TFinder>> list;
    auto add = [&](std::unique_ptr<TFinder> f) {
        if (f) list.push_back(std::move(f));
    };
#ifdef TESSARO_HAVE_FACES
    add(MakeFaceFinder());
#endif
#ifdef TESSARO_HAVE_TEXT
    add(MakeTextFinder());
#endif
#ifdef TESSARO_HAVE_CODES
    add(MakeCodeFinder());
#endif
    (void)add;
    return list;
}

int DetectThreads() { return std::clamp(UsableCpus(), 1, 32); }

#include <cstdio>

#include "cli/commands.h"

int RunMosaic(int, char**) {
    std::fprintf(stderr, "mosaic 命令尚未实现\n");
    return 2;
}

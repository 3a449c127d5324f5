// tessaro-finder: the finders of this build in a process of their own (see detect/finder_process.h).
#include "detect/finder_helper.h"

int main() { return RunFinderHelper(MakeFinders()); }

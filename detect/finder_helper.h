// The helper program's work: read a picture from standard input, run the finders on it, write
// what they found to standard output (detect/finder_protocol.h). Its own program so that tests can
// build a helper with finders of their own.
#pragma once

#include <memory>
#include <vector>

#include "detect/finding.h"

// Returns the process's exit status: 0 after a complete answer, 2 for input that is not a
// picture, 3 when memory ran out.
int RunFinderHelper(const std::vector<std::unique_ptr<TFinder>>& finders);

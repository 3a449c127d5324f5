#include "io/file_types.h"

// Codecs beyond the five main ones register here.
void RegisterMoreCodecs() {}

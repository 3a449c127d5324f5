#include "io/codecs/main_codecs.h"
#include "io/file_types.h"

void RegisterPNGCodec() {}

#include "cli/brush_shape.h"

bool ApplyBrushShape(TIEViewBase&, const std::string&, double, std::string& error) {
    error = "brush strokes are not available yet";
    return false;
}

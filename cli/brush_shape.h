// The --brush SHAPE of `tessaro-cli mosaic`: one pixelize-brush stroke through given points.
#pragma once

#include <string>

class TIEViewBase;

// Parses "SIZE@X,Y:X,Y:..." and paints one stroke on the view's picture with the brush's cell
// size round(width * factor). Returns false (with `error` set) for a malformed argument.
bool ApplyBrushShape(TIEViewBase& view, const std::string& arg, double factor, std::string& error);

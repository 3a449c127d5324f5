// Helpers of the document workflow that do not need the window.
#pragma once

#include <QString>

// The name the save dialog proposes for the current file `currentFile` (a full path, possibly
// empty): its file-name part, with ".webp", ".psd" and ".psb" (in any case) replaced by ".png".
QString ProposedSaveName(const QString& currentFile);
// Folder of a file's full path, with the trailing separator.
QString FolderOf(const QString& fileName);
// The brush's mosaic cell edge for a product of picture width and size factor: rounded to the
// nearest integer with halves to the even neighbour, and kept within 1 .. 65535 (the brush needs at
// least 1; a factor from an edited settings file may be anything).
int BrushCellSize(double widthTimesFactor);

// Input and drawing types shared by the view model, its interactions and the widget.
#pragma once

#include <cstdint>
#include <functional>

#include "core/ie_object.h"

// Shift state of a mouse or key event (bit set).
using TShiftState = uint32_t;
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;

enum TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// Mouse interactions of the view (bit n for ordinal n).
enum TIEMouseInteractItems {
    miZoom, miScroll, miMovingScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom,
    miSelectMagicWand, miSelectLasso, miSelectChromaKey, miCropTool, miBrushTool, miCloneTool,
    miRotateTool, miColorFill, miAlphaFill, miMeasureLength, miMeasureRect, miMeasureEllipse,
    miMeasureAngle, miColorPicker, miRetouchTool,
};
using TIEMouseInteract = uint32_t;
constexpr TIEMouseInteract MI(TIEMouseInteractItems m) { return 1u << m; }

// Selection options (bit n for ordinal n).
enum TIESelectionOptionsItem {
    iesoAnimated, iesoSizeable, iesoMoveable, iesoFilled, iesoCutBorders, iesoMarkOuter, iesoCanScroll,
    iesoSelectTranspLayers, iesoRightButtonSelectLayers, iesoRightButtonTerminatePolySelect,
    iesoDisableOneClickDeselect, iesoDisableNewSelection, iesoShowCenter, iesoAutoTerminatePolySelect,
    iesoAllowMoveByKeyboard, iesoCircleSizeable, iesoPolygonSizeable, iesoSelectOnlyImageLayers,
};
using TIESelectionOptions = uint32_t;
constexpr TIESelectionOptions SO(TIESelectionOptionsItem o) { return 1u << o; }

// A Qt-free drawing surface: the widget's back buffer, 32-bit pixels 0xAARRGGBB (the byte
// order blue, green, red, alpha in memory), `stride` pixels per row, row 0 at the top.
struct TIECanvas {
    uint32_t* bits = nullptr;
    int width = 0, height = 0, stride = 0;
    uint32_t* Row(int y) const { return bits + static_cast<int64_t>(y) * stride; }
    void Plot(int x, int y, uint32_t argb) const {
        if (x >= 0 && y >= 0 && x < width && y < height) Row(y)[x] = argb;
    }
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Cursor identifiers of the view.
constexpr int crIECrossSight = 1784;       // thin cross-hair (ellipse tool)
constexpr int crIECrossSightPlus = 1785;   // cross-hair with a small square (rectangle tool, default)
constexpr int crIELasso = 1797;            // slanted pen (lasso tool)

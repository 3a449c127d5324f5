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
    // Part of the canvas being repainted (right/bottom exclusive); drawing outside it is wasted.
    int clipLeft = 0, clipTop = 0, clipRight = 1 << 30, clipBottom = 1 << 30;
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
constexpr int crIESizeNWSE = 1786;         // over the top-left or bottom-right corner grip
constexpr int crIESizeNS = 1787;           // over the top or bottom edge grip
constexpr int crIESizeNESW = 1788;         // over the top-right or bottom-left corner grip
constexpr int crIESizeWE = 1789;           // over the left or right edge grip
constexpr int crIEMove = 1790;             // over a committed selection that can be moved
constexpr int crIECrossSightPlusAdd = 1791;  // rectangle cursor with Shift held (add)
constexpr int crIECrossSightPlusSub = 1792;  // rectangle cursor with Ctrl held (subtract)

// Key codes of key events: the toolkit's own codes (Qt::Key_*), passed through unchanged by the
// widget. The values are repeated here so that the core can name them without Qt.
constexpr int ieKeyEscape = 0x01000000, ieKeyTab = 0x01000001, ieKeyBackspace = 0x01000003,
              ieKeyReturn = 0x01000004, ieKeyEnter = 0x01000005, ieKeyInsert = 0x01000006,
              ieKeyDelete = 0x01000007, ieKeyHome = 0x01000010, ieKeyEnd = 0x01000011,
              ieKeyLeft = 0x01000012, ieKeyUp = 0x01000013, ieKeyRight = 0x01000014,
              ieKeyDown = 0x01000015, ieKeyPageUp = 0x01000016, ieKeyPageDown = 0x01000017,
              ieKeyShift = 0x01000020, ieKeyControl = 0x01000021, ieKeyAlt = 0x01000023;

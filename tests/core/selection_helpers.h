// A headless view with a picture, set up as the shell sets it for the region tools.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/ie_bitmap.h"
#include "core/selection_tools.h"
#include "core/view_base.h"

// Options the shell sets for the rectangle and ellipse tools; the lasso drops
// iesoDisableOneClickDeselect.
constexpr TIESelectionOptions kRegionOptions = 17479;
constexpr TIESelectionOptions kLassoOptions = 17479 & ~SO(iesoDisableOneClickDeselect);

struct SelectionView {
    TIEViewBase view;
    TIESelectionTools& tools;
    int changes = 0, changing = 0, before = 0;
    bool selectedAtChange = false;

    SelectionView(int w, int h, int clientW, int clientH, TIEMouseInteractItems tool = miSelect,
                  double zoom = 100)
        : tools(*view.SelectionTools()) {
        view.IEBitmap()->Allocate(w, h, ie24RGB);
        view.IEBitmap()->Fill(0x808080);
        view.NotifyImageChanged();
        view.SetClientSize(clientW, clientH);
        view.SetZoom(zoom);
        view.SetViewXY(0, 0);
        UseTool(tool);
        view.OnSelectionChange = [this](TObject*) {
            ++changes;
            selectedAtChange = view.Selected;
        };
        view.OnSelectionChanging = [this](TObject*) { ++changing; };
        view.OnBeforeSelectionChange = [this](TObject*) { ++before; };
    }
    void UseTool(TIEMouseInteractItems tool) {
        view.SetSelectionOptions(tool == miSelectLasso ? kLassoOptions : kRegionOptions);
        view.SetCursor(tool == miSelect ? crIECrossSightPlus : tool == miSelectCircle ? crIECrossSight : crIELasso);
        view.SetMouseInteractGeneral(MI(tool));
    }
    void Press(int x, int y, TShiftState s = 0) { view.MouseDown(mbLeft, s | ssLeft, x, y); }
    void Move(int x, int y, TShiftState s = 0) { view.MouseMove(s | (view.HasCapture() ? ssLeft : 0), x, y); }
    void Release(int x, int y, TShiftState s = 0) { view.MouseUp(mbLeft, s, x, y); }
    void Drag(int x1, int y1, int x2, int y2, TShiftState s = 0) {
        Press(x1, y1, s);
        Move(x2, y2, s);
        Release(x2, y2, s);
    }
    void Key(int key, TShiftState s = 0) { view.KeyDown(key, s); }

    // Selected pixels of the mask, and the exact rectangle check.
    int SelectedCount() {
        TIEMask* m = view.SelectionMask();
        int n = 0;
        for (int y = 0; y < m->Height(); ++y)
            for (int x = 0; x < m->Width(); ++x) n += m->Contains(x, y) ? 1 : 0;
        return n;
    }
    // True when exactly columns x1..x2-1 and rows y1..y2-1 are selected.
    bool SelectsExactly(int x1, int y1, int x2, int y2) {
        TIEMask* m = view.SelectionMask();
        for (int y = 0; y < m->Height(); ++y)
            for (int x = 0; x < m->Width(); ++x)
                if (m->Contains(x, y) != (x >= x1 && x < x2 && y >= y1 && y < y2)) return false;
        return true;
    }
};

// A canvas over an owned pixel block, filled with one colour.
struct TestCanvas {
    std::vector<uint32_t> pixels;
    TIECanvas canvas;
    TestCanvas(int w, int h, uint32_t fill = 0xFF808080) : pixels(static_cast<size_t>(w) * h, fill) {
        canvas.bits = pixels.data();
        canvas.width = w;
        canvas.height = h;
        canvas.stride = w;
    }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * canvas.stride + x]; }
};

constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kGrey = 0xFF808080;

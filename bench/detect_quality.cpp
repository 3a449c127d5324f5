// Recall and false alarms of the proposals of what to hide, per kind, on the labelled pictures
// that tests/detect/make_fixtures.py makes (run by bench/detect_quality.sh).
//   face:   found when a proposed face overlaps the labelled face by IoU >= 0.3; hidden (printed
//           below the table) when >= 90 % of the labelled face lies under the hiding ellipses;
//   number, code: found when the proposed selection covers all of the label (>= 99 %);
//   text:   a labelled line (numbers included) found when the text selection covers >= 90 % of it.
// A false alarm is a proposal that touches no label of its kind.
#include <cstdio>
#include <string>
#include <vector>

#include "core/selection_tools.h"
#include "core/view_base.h"
#include "detect/detect.h"
#include "io/ie_io.h"
#include "tests/detect/labels.h"

int main(int argc, char** argv) {
    // --kinds LIST (as tessaro-cli's --find) measures only those kinds, searched together.
    TFindKinds only = AllFindKinds;
    if (argc == 4 && std::string(argv[1]) == "--kinds" && ParseFindKinds(argv[2], only)) {
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--kinds LIST] FIXTURE_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<labels::Label> all = labels::Read(dir);
    struct Tally {
        int labelled = 0, found = 0, falseAlarms = 0, proposals = 0, hidden = 0;
    } tally[FindKindCount];
    const TFindKinds kinds = AvailableFindKinds() & only;
    for (const std::string& file : labels::Files(all)) {
        TIEViewBase view;
        if (!IOOf(view)->LoadFromFile(dir + "/" + file, true)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        const int w = view.IEBitmap()->Width(), h = view.IEBitmap()->Height();
        const std::vector<TFinding> found = FindAll(*view.IEBitmap(), kinds, {});
        for (int k = 0; k < FindKindCount; ++k) {
            const TFindKind kind = static_cast<TFindKind>(k);
            if (!(kinds & FindBit(kind))) continue;
            std::vector<TFinding> mine;
            for (const TFinding& f : found)
                if (f.Kind == kind) mine.push_back(f);
            view.SelectionTools()->SelectPolygons(HidingPolygons(mine, w, h));
            for (const labels::Label& l : all) {
                if (l.file != file || !labels::Answers(kind, l.kind)) continue;
                ++tally[k].labelled;
                bool hit = false;
                if (kind == TFindKind::Face) {
                    for (const TFinding& f : mine) hit = hit || labels::IoU(f, l) >= 0.3;
                    tally[k].hidden += view.Selected && labels::Covered(*view.SelectionMask(), l) >= 0.9;
                } else {
                    const double need = kind == TFindKind::Text ? 0.9 : 0.99;
                    hit = view.Selected && labels::Covered(*view.SelectionMask(), l) >= need;
                }
                tally[k].found += hit;
                if (!hit)
                    std::fprintf(stderr, "missed %s %s %d,%d,%d,%d %s\n", FindKindName(kind), file.c_str(), l.x1, l.y1,
                                 l.x2, l.y2, l.text.c_str());
            }
            for (const TFinding& f : mine) {
                ++tally[k].proposals;
                bool touches = false;
                for (const labels::Label& l : all)
                    if (l.file == file && labels::Answers(kind, l.kind) && labels::Overlap(f, l) > 0) touches = true;
                if (!touches) {
                    ++tally[k].falseAlarms;
                    std::fprintf(stderr, "false %s %s %d,%d,%d,%d %s\n", FindKindName(kind), file.c_str(), f.X1, f.Y1,
                                 f.X2, f.Y2, f.Text.c_str());
                }
            }
            view.Deselect();
        }
    }
    std::printf("| kind | labelled | found | recall | proposals | false alarms |\n|---|---|---|---|---|---|\n");
    for (int k = 0; k < FindKindCount; ++k) {
        const Tally& t = tally[k];
        if (!(kinds & FindBit(static_cast<TFindKind>(k)))) continue;
        std::printf("| %s | %d | %d | %.1f %% | %d | %d |\n", FindKindName(static_cast<TFindKind>(k)), t.labelled, t.found,
                    t.labelled ? 100.0 * t.found / t.labelled : 0.0, t.proposals, t.falseAlarms);
    }
    const Tally& faces = tally[static_cast<int>(TFindKind::Face)];
    if ((kinds & FindBit(TFindKind::Face)) && faces.labelled)
        std::printf("\nfaces hidden (>= 90 %% under the ellipses): %d / %d\n", faces.hidden, faces.labelled);
    return 0;
}

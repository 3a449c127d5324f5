// The labelled pictures made by tests/detect/make_fixtures.py and the ways findings are scored
// against them; shared by the tests and the quality measurement in bench/.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/ie_mask.h"
#include "detect/finding.h"

namespace labels {

struct Label {
    std::string file, kind, text;  // kind: face, text, number, code, none
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Makes the labelled pictures in `dir` (once per process); false when a tool they need is missing.
inline bool Make(const std::string& dir, const std::string& sourceDir) {
    const std::string cmd = "python3 '" + sourceDir + "/tests/detect/make_fixtures.py' '" + dir + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::vector<Label> Read(const std::string& dir) {
    std::vector<Label> out;
    std::ifstream in(dir + "/labels.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        Label l;
        std::string box;
        std::getline(ss, l.file, '\t');
        std::getline(ss, l.kind, '\t');
        std::getline(ss, box, '\t');
        std::getline(ss, l.text, '\t');
        if (std::sscanf(box.c_str(), "%d,%d,%d,%d", &l.x1, &l.y1, &l.x2, &l.y2) == 4) out.push_back(l);
    }
    return out;
}

inline std::vector<std::string> Files(const std::vector<Label>& all) {
    std::vector<std::string> files;
    for (const Label& l : all)
        if (std::find(files.begin(), files.end(), l.file) == files.end()) files.push_back(l.file);
    return files;
}

// Share of the label's pixels that the mask selects.
inline double Covered(const TIEMask& mask, const Label& l) {
    int64_t in = 0, all = 0;
    for (int y = std::max(0, l.y1); y < std::min(mask.Height(), l.y2); ++y)
        for (int x = std::max(0, l.x1); x < std::min(mask.Width(), l.x2); ++x) {
            ++all;
            in += mask.GetPixel(x, y) != 0;
        }
    return all ? static_cast<double>(in) / all : 0;
}

inline double Overlap(const TFinding& f, const Label& l) {
    const int w = std::min(f.X2, l.x2) - std::max(f.X1, l.x1), h = std::min(f.Y2, l.y2) - std::max(f.Y1, l.y1);
    return w > 0 && h > 0 ? static_cast<double>(w) * h : 0;
}

inline double IoU(const TFinding& f, const Label& l) {
    const double i = Overlap(f, l);
    return i / (double(f.X2 - f.X1) * (f.Y2 - f.Y1) + double(l.x2 - l.x1) * (l.y2 - l.y1) - i);
}

// The label kinds a finding kind answers for: a text line may hold a number, so lines of
// numbers count as text too.
inline bool Answers(TFindKind k, const std::string& kind) {
    switch (k) {
        case TFindKind::Face: return kind == "face";
        case TFindKind::Text: return kind == "text" || kind == "number";
        case TFindKind::Number: return kind == "number";
        case TFindKind::Code: return kind == "code";
        case TFindKind::Plate: return kind == "plate";
    }
    return false;
}

}  // namespace labels

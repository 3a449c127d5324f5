#include "detect/finder_protocol.h"

#include <cmath>
#include <sstream>

#include "detect/detect.h"

namespace finder_protocol {

std::string FoundLine(const TFinding& f) {
    char head[160];
    std::snprintf(head, sizeof head, "found %s %d %d %d %d %.6f %d ", FindKindName(f.Kind), f.X1, f.Y1, f.X2, f.Y2,
                  f.Score, f.Linear ? 1 : 0);
    return head + Hex(f.Text);
}

bool ParseFoundLine(const std::string& line, TFinding& f) {
    std::istringstream in(line);
    std::string word, kind, text;
    int linear = 0;
    if (!(in >> word >> kind >> f.X1 >> f.Y1 >> f.X2 >> f.Y2 >> f.Score >> linear >> text) || word != "found") return false;
    std::string rest;
    if (in >> rest) return false;
    TFindKinds bit = 0;
    if (!ParseFindKinds(kind, bit) || (bit & (bit - 1)) != 0) return false;
    for (int k = 0; k < FindKindCount; ++k)
        if (bit == FindBit(static_cast<TFindKind>(k))) f.Kind = static_cast<TFindKind>(k);
    if (!std::isfinite(f.Score) || f.X2 <= f.X1 || f.Y2 <= f.Y1 || (linear != 0 && linear != 1)) return false;
    f.Linear = linear == 1;
    return Unhex(text, f.Text);
}

}  // namespace finder_protocol

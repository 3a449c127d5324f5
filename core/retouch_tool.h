// The brush family of view interactions; the view hosts one pixelize brush.
#pragma once

#include "core/view_base.h"

class TIECursorToolInteraction : public TIEUserInteraction {
public:
    using TIEUserInteraction::TIEUserInteraction;
};

class TIERetouchToolInteraction : public TIECursorToolInteraction {
public:
    using TIECursorToolInteraction::TIECursorToolInteraction;
};

// Whether a scrolling control shows its scroll bars at present: the layout
// leaves room for a shown bar (240 twips) and none for a hidden one.
#pragma once

class QWidget;

namespace mLibrary {

// False for a control that does not scroll.
bool HasHScrollBar(const QWidget* control);
bool HasVScrollBar(const QWidget* control);

}  // namespace mLibrary

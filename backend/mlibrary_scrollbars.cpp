/*
 * Reports whether a control's horizontal or vertical scroll bar is shown. A FlexGrid answers for
 * itself; any other scroll area answers by its bar's visibility.
 */
#include "backend/mlibrary_scrollbars.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include "backend/flex_grid.h"

namespace mLibrary {

bool HasHScrollBar(const QWidget* control) {
  if (const auto* grid = qobject_cast<const FlexGrid*>(control)) return grid->ShowsHScrollBar();
  const auto* area = qobject_cast<const QAbstractScrollArea*>(control);
  // isVisibleTo(area) ignores whether the area itself is hidden, so the answer holds before the
  // window is shown; a widget that is not a scroll area gives false.
  return area && area->horizontalScrollBar()->isVisibleTo(area);
}

bool HasVScrollBar(const QWidget* control) {
  if (const auto* grid = qobject_cast<const FlexGrid*>(control)) return grid->ShowsVScrollBar();
  const auto* area = qobject_cast<const QAbstractScrollArea*>(control);
  return area && area->verticalScrollBar()->isVisibleTo(area);
}

}  // namespace mLibrary

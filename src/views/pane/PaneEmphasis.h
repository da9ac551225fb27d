#pragma once

class QWidget;

// Whether the pane around a widget is the emphasised one (the active pane of
// the key window). The pane sets it on itself; every widget inside reads the
// nearest pane's value, true when no pane says otherwise.
namespace PaneEmphasis {

void set(QWidget *pane, bool emphasized);
bool isEmphasized(const QWidget *widget);

} // namespace PaneEmphasis

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

class BrowserPaneState;

// The sidebar's Eject of a volume root: ejects it through the platform,
// logs the outcome and, once the volume is gone, leaves it
// (leaveEjectedVolume). A failure is shown as "Couldn't Eject “name”" with
// what the system said. Returns whether the volume was ejected; never throws.
QCoro::Task<bool> ejectVolume(QString name, QString mountPoint, QPointer<BrowserPaneState> state,
                              QPointer<QObject> window);

// After an eject: a pane whose local folder was on the volume (its mount
// point or below) goes to "/", with a Back step to where it was and nothing
// selected; any other pane stays where it is. Then the pane's tree loads its
// roots again, without the volume.
QCoro::Task<> leaveEjectedVolume(QPointer<BrowserPaneState> state, QString mountPoint);

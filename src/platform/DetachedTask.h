#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <source_location>

// Where a task started without a caller to await it reports its failure:
// the alert's title and the window it is shown on (none: application-modal).
struct DetachedFailureReport
{
    QString title = QStringLiteral("Operation Failed");
    QPointer<QObject> window;
};

// Runs task to its end without the caller waiting for it. Whatever it throws,
// of any type, is caught: logged with description and the caller's place in
// the source, then shown through the current AlertPresenter. A cancellation
// (ErrorKind::cancelled) ends quietly. Nothing a detached task throws is lost,
// and nothing reaches the event loop.
void startDetached(QCoro::Task<> task, QString description, DetachedFailureReport report = {},
                   std::source_location where = std::source_location::current());

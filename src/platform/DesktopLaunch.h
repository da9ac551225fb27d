#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <source_location>

// Starting other programs for the user: opening a file, folder or web page
// with the desktop's default program, or starting a named program, and
// telling the user when that failed, so that a missing or failing xdg-open is
// never a silent click.
namespace DesktopLaunch {

// How long xdg-open's verdict is waited for. An opener without a desktop
// session may run the program it chose in the foreground: past this limit
// that program is taken to be running, and the opener is left to it.
inline constexpr std::chrono::milliseconds verdictTimeLimit{15000};

// Hands url to xdg-open and waits for its verdict. Returns why nothing could
// be opened (no xdg-open, it could not start, or it ended with a failure),
// or an empty text when the desktop took the url.
QCoro::Task<QString> openUrl(QUrl url);

// Opens url without the caller waiting. When nothing could be opened, an
// alert titled title on window (application-modal when there is none) says
// why, and the log says so too; else opened runs.
void open(const QUrl &url, const QString &title, QObject *window = nullptr, std::function<void()> opened = {},
          std::source_location where = std::source_location::current());

// Starts program with arguments, detached, never through a shell. Returns
// why it could not be started, or an empty text.
QString startProgram(const QString &program, const QStringList &arguments);

// While set, urls are handed to standIn instead of xdg-open, and what it
// returns is the verdict: for tests that stand in for the desktop. An empty
// function restores xdg-open.
void setStandIn(std::function<QString(const QUrl &)> standIn);

// Shows a launch that failed: logged under description, then an alert titled
// title with the reason, on window (application-modal when there is none).
void reportFailure(const QString &description, const QString &title, const QString &reason,
                   QObject *window = nullptr, std::source_location where = std::source_location::current());

// The user's words for how xdg-open ended (see xdg-utils' exit codes).
QString openerFailureText(int exitCode);

}

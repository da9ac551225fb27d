#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <source_location>

// Starting other programs for the user: opening a file or folder with the
// desktop's default program, and telling the user when nothing could be
// started, so that a missing xdg-open or terminal is never a silent click.
namespace DesktopLaunch {

// Hands url to the desktop's default program. Returns why nothing could be
// started (no xdg-open, or it failed to start), or an empty text.
QString openUrl(const QUrl &url);

// Opens url; when nothing could be started, shows an alert titled title with
// the reason (and logs it). True when the desktop took the url.
bool open(const QUrl &url, const QString &title, QObject *window = nullptr,
          std::source_location where = std::source_location::current());

// Shows a launch that failed: logged under description, then an alert titled
// title with the reason, on window (application-modal when there is none).
void reportFailure(const QString &description, const QString &title, const QString &reason,
                   QObject *window = nullptr, std::source_location where = std::source_location::current());

}

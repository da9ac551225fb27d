// Alerts as the program shows them: one whose title is short beside a long
// text, one whose title is long.
#include "GalleryRegistry.h"

#include "views/pane/MessageBoxAlertPresenter.h"

#include <QMessageBox>

namespace {

// Takes the request by value and copies it into the build function, which runs long after this
// call has returned. Each build makes a new message box without a parent, so the caller has to
// delete it.
GalleryPageInfo alertPage(const char *name, AlertRequest request)
{
    // The empty last member means there is no prepare step; calling an empty std::function throws,
    // so test it first.
    return {QString::fromLatin1(name), QSize(200, 100),
            [request] { return static_cast<QWidget *>(MessageBoxAlertPresenter::makeMessageBox(request, nullptr)); },
            {}};
}

// Only strings are put together during static initialisation; the message box itself needs a
// QApplication and waits for build.
const GalleryPage deletePage(alertPage(
    "alert-delete",
    AlertRequest{AlertRequest::Style::warning, QStringLiteral("Delete File?"),
                 QStringLiteral("Are you sure you want to delete “Quarterly figures 2026 (final).xlsx”?\n\n"
                                "This file will be moved to the Trash."),
                 {QStringLiteral("Delete"), QStringLiteral("Cancel")}, 0}));

const GalleryPage failurePage(alertPage(
    "alert-failure",
    AlertRequest{AlertRequest::Style::critical, QStringLiteral("Couldn't Connect to “backup.example.org”"),
                 QStringLiteral("The server refused the connection. Check that the address and port are right "
                                "and that the server is running, then try again."),
                 {QStringLiteral("OK")}, -1}));

}

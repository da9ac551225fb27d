/*
 * Creates the About window on demand and keeps track of it through one guarded pointer. Closing
 * the window deletes it, which clears the pointer, so the next showShared() builds and centres a
 * new one.
 */
#include "views/about/AboutWindow.h"

#include "views/about/AboutWindowView.h"

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QPointer<AboutWindow> &openWindow()
{
    static QPointer<AboutWindow> window;
    return window;
}

}

AboutWindow::AboutWindow()
{
    setObjectName(QStringLiteral("aboutWindow"));
    setWindowTitle(QString::fromUtf8(title));
    setAttribute(Qt::WA_DeleteOnClose);
    // Escape closes it, as it closes a dialog anywhere on the desktop.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new AboutWindowView(QApplication::windowIcon(), AboutWindowView::Texts::current()));
}

AboutWindow *AboutWindow::current()
{
    return openWindow().data();
}

AboutWindow *AboutWindow::showShared()
{
    QPointer<AboutWindow> &window = openWindow();
    if (!window) {
        window = new AboutWindow;
        // The size must be settled before centring: 400 by 300 in a 1920 by 1040 area at the
        // origin lands at 760, 370.
        window->adjustSize();
        if (const QScreen *screen = QGuiApplication::primaryScreen())
            window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                    screen->availableGeometry()));
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

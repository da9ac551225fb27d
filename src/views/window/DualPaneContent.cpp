/*
 * Builds two local browser panes in a split and keeps one of them active; the active state is held
 * by the panes themselves, so a press, activate() and activePane() all work on the same flags.
 */
#include "views/window/DualPaneContent.h"

#include "models/EnumText.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ToastCenter.h"
#include "views/pane/FileBrowserPane.h"
#include "views/widgets/ResizableSplitView.h"
#include "views/widgets/ToastChrome.h"
#include "views/widgets/ToastOverlay.h"

#include <QVBoxLayout>

namespace {

FileBrowserPane *makePane(PanePosition slot, const QString &folder)
{
    // Each pane remembers on its own whether it was showing Recents.
    auto *service = new LocalFileService(folder, false, QStringLiteral("showsRecents.") + toText(slot));
    return new FileBrowserPane(new BrowserPaneState(slot, service, BrowseMode::local));
}

}

// Members are initialised in the order the class declares them, so both panes must stay declared
// ahead of the split, which takes them as arguments.
DualPaneContent::DualPaneContent(const QString &leftFolder, const QString &rightFolder, QWidget *parent)
    : QWidget(parent)
    , m_left(makePane(PanePosition::left, leftFolder))
    , m_right(makePane(PanePosition::right, rightFolder))
    , m_split(new ResizableSplitView(ValueBinding::userDefault(UserDefaults::standard(),
                                                               QLatin1String(ResizableSplitView::settingKey),
                                                               ResizableSplitView::evenRatio),
                                     m_left, m_right))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_split);
    for (FileBrowserPane *pane : {m_left, m_right})
        pane->setOnActivate([this, pane] { activate(pane); });
    // Gives the window an active pane before the first press.
    activate(m_left);
    new ToastOverlay(this, &ToastCenter::shared());
}

FileBrowserPane *DualPaneContent::activePane() const
{
    // Only the right pane is asked, so left is also the answer when neither is active.
    return m_right->isActive() ? m_right : m_left;
}

void DualPaneContent::activate(FileBrowserPane *pane)
{
    // Both panes are set on each call, so activating one deactivates the other; a pointer to
    // neither, such as null, deactivates both.
    m_left->setActive(pane == m_left);
    m_right->setActive(pane == m_right);
}

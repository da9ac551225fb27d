// The save sheet with a name that replaces a saved workspace, and the
// workspaces popover with its saved workspaces, newest first.
#include "GalleryRegistry.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Workspace.h"
#include "views/workspaces/SaveWorkspaceSheet.h"
#include "views/workspaces/WorkspacesPopover.h"

#include <QHBoxLayout>
#include <QLineEdit>

namespace {

// Opens the store and fills it on the first call; later calls return the same context without
// adding the samples again. The container is static, so the pointer a popover keeps to this
// context stays valid.
ModelContext &sampleStore()
{
    static ModelContainer container(TestHome::path() + QStringLiteral("/gallery-workspaces.store"));
    // The flag exists only for its one-time initializer. It must stay below the container, which
    // the initializer uses.
    static const bool filled = [] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const struct
        {
            const char *name;
            const char *mode;
            int minutesAgo;
        } samples[] = {{"Photo import", "dualPane", 3 * 24 * 60}, {"Web server logs", "singlePane", 90},
                       {"Quarterly reports and the very long archive of invoices", "dualPane", 5}};
        // The samples go in oldest first, the reverse of the order the popover is meant to show.
        for (const auto &sample : samples) {
            auto record = std::make_unique<Workspace>(QString::fromUtf8(sample.name));
            record->setViewModeRaw(QString::fromLatin1(sample.mode));
            // For 90 minutes this goes back 5400 seconds. All dates count from one fixed moment,
            // so the gaps between the samples are exact.
            record->setCreatedAt(now.addSecs(-60 * sample.minutesAgo));
            record->setUpdatedAt(now.addSecs(-60 * sample.minutesAgo));
            container.mainContext().insert(std::move(record));
        }
        container.mainContext().save();
        return true;
    }();
    Q_UNUSED(filled);
    return container.mainContext();
}

// Drops the window or popup type, so the widget can sit in a page's layout instead of opening as a
// window of its own. It returns its argument so it can be used inside addWidget.
QWidget *embedded(QWidget *window)
{
    window->setWindowFlags(Qt::Widget);
    return window;
}

QWidget *buildSaveSheet()
{
    Workspace layout(QStringLiteral("Preview"));
    layout.setLeftPath(QStringLiteral("/home/ann/Projects/corvanthel-release-candidate-builds"));
    layout.setRightModeRaw(QStringLiteral("remote"));
    layout.setRightPath(QStringLiteral("/srv/www/logs/"));
    auto *sheet = new SaveWorkspaceSheet(WorkspaceSnapshot::fromWorkspace(layout),
                                         {QStringLiteral("Photo import")}, [](const QString &) {});
    // Differs from the taken name "Photo import" only in its capital letter, so the sheet has to
    // match names without regard to case to see it as a replacement.
    sheet->nameField()->setText(QStringLiteral("photo import"));
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->addWidget(embedded(sheet), 0, Qt::AlignTop);
    return page;
}

QWidget *buildPopover()
{
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    auto *popover = new WorkspacesPopover(&sampleStore(), {});
    // The page's layout still holds the popover, so closing it must not delete it.
    popover->setAttribute(Qt::WA_DeleteOnClose, false);
    row->addWidget(embedded(popover), 0, Qt::AlignTop);
    // An empty store beside it.
    static ModelContainer empty(TestHome::path() + QStringLiteral("/gallery-workspaces-empty.store"));
    auto *none = new WorkspacesPopover(&empty.mainContext(), {});
    none->setAttribute(Qt::WA_DeleteOnClose, false);
    row->addWidget(embedded(none), 0, Qt::AlignTop);
    return page;
}

void hoverSecondRow(QWidget *page)
{
    // Finds the filled popover, which was added before the empty one. The size check guards
    // rows[1], so with fewer than two rows nothing is hovered.
    if (auto *popover = page->findChild<WorkspacesPopover *>()) {
        const QList<QWidget *> rows = popover->findChildren<QWidget *>(QStringLiteral("workspaceMenuRow"));
        if (rows.size() > 1) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(rows[1], &enter);
        }
    }
}

const GalleryPage saveSheetPage({QStringLiteral("workspaces-save-sheet"), QSize(480, 420), buildSaveSheet, {}});
const GalleryPage popoverPage({QStringLiteral("workspaces-popover"), QSize(760, 340), buildPopover, hoverSecondRow});

}

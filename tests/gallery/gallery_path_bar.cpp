/*
 * Builds path bars from small models and callbacks that lead nowhere, and shows them at rest, at
 * falling widths and with the path field open. The two field pages share one builder, which names
 * its bar "typed"; their steps find the bar by that name once the page is built, start editing and
 * put in a text. What follows depends on the canned callbacks: opening a path answers false, and a
 * search answers with three fixed folders.
 */
#include "GalleryRegistry.h"

#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PathCompletionField.h"

#include <QDir>
#include <QTest>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Without withSearch the searchFolders callback stays unset, while the other actions are the same.
BreadcrumbBarActions galleryActions(bool withSearch)
{
    BreadcrumbBarActions actions;
    actions.navigateHome = [] {};
    actions.switchToRemote = [] {};
    actions.navigateToComponent = [](int) {};
    // Refuses whatever path it is given, which is what the page with the failed field relies on.
    actions.navigateToPath = [](QList<QStringList>) -> QCoro::Task<bool> { co_return false; };
    if (withSearch) {
        // Answers at once with the same three folders for any text. The lambda captures nothing,
        // so the coroutine does not depend on the lambda living on.
        actions.searchFolders = [](QString) -> QCoro::Task<QStringList> {
            co_return QStringList{QDir::homePath() + QStringLiteral("/projects"),
                                  QDir::homePath() + QStringLiteral("/Documents/projects"),
                                  QStringLiteral("/srv/projects")};
        };
    }
    actions.showRecents = [] {};
    actions.goBack = [] {};
    actions.toggleFolderTree = [] {};
    actions.toggleDetailsPanel = [] {};
    actions.refresh = [] {};
    return actions;
}

BreadcrumbBar *bar(const BreadcrumbBarModel &model, bool withSearch = true)
{
    auto *bar = new BreadcrumbBar;
    bar->setActions(galleryActions(withSearch));
    bar->setModel(model);
    return bar;
}

QWidget *buildPathBars()
{
    BreadcrumbBarModel deep{{QStringLiteral("home"), QStringLiteral("ada"), QStringLiteral("Documents"),
                             QStringLiteral("Invoices 2026"), QStringLiteral("December")}};
    // Set before the copy for the inactive pane is made below, so that bar has its folder tree
    // switched on too and differs only in being inactive.
    deep.folderTreeVisible = true;
    BreadcrumbBarModel recents;
    recents.placeName = QStringLiteral("Recents");
    BreadcrumbBarModel remote{{QStringLiteral("srv"), QStringLiteral("www")}, BrowseMode::remote};
    remote.remoteRootName = QStringLiteral("Build box");
    BreadcrumbBarModel inactive = deep;
    inactive.isActive = false;
    auto *narrow = bar(deep);
    // The same model as the first bar, so the width alone makes the difference between the two.
    narrow->setFixedWidth(430);
    return galleryColumn(QStringLiteral("Path bar"),
                         {{QStringLiteral("Breadcrumbs"), bar(deep)},
                          {QStringLiteral("Too narrow: ancestors behind …"), narrow},
                          {QStringLiteral("Recents"), bar(recents)},
                          {QStringLiteral("Remote"), bar(remote)},
                          {QStringLiteral("Inactive pane"), bar(inactive)}});
}

// One bar at the widths of narrower and narrower panes: the margins narrow,
// then the buttons least needed give way into "More", then Back and Forward.
QWidget *buildNarrowPathBars()
{
    BreadcrumbBarModel deep{{QStringLiteral("home"), QStringLiteral("ada"), QStringLiteral("Documents"),
                             QStringLiteral("Invoices and receipts 2026")}};
    deep.folderTreeVisible = true;
    std::vector<std::pair<QString, QWidget *>> examples;
    // Each width gets a new bar with the same model, captioned with its width, such as "640 px".
    // The widest still fits the 700-pixel page.
    for (const int width : {640, 460, 380, 315, 230}) {
        auto *shown = bar(deep);
        shown->setFixedWidth(width);
        examples.emplace_back(QStringLiteral("%1 px").arg(width), shown);
    }
    return galleryColumn(QStringLiteral("Narrow path bars"), examples);
}

// One field per page: only one can hold the focus, and a field that loses it closes.
QWidget *buildEditing()
{
    // The inner braces are the path components, so the bar stands at /home/ada before editing
    // starts.
    auto *typed = bar({{QStringLiteral("home"), QStringLiteral("ada")}});
    typed->setObjectName(QStringLiteral("typed"));
    return galleryColumn(QStringLiteral("Path field"), {{QStringLiteral("Editing"), typed}});
}

// Editing has to start before the text is set, since the text goes into the field that is being
// edited. The bar is returned so that the caller can choose how to submit it.
BreadcrumbBar *typedBar(QWidget *page, const QString &text)
{
    auto *typed = page->findChild<BreadcrumbBar *>(QStringLiteral("typed"));
    typed->beginEditingPath();
    typed->pathField()->setText(text);
    return typed;
}

// Opens the typed path directly. The navigateToPath callback answers false, and the short wait
// lets that answer reach the field before the page is compared.
void showFailure(QWidget *page)
{
    typedBar(page, QStringLiteral("/home/ada/Invoices"))->openTypedPath(QStringLiteral("/home/ada/Invoices"));
    QTest::qWait(50);
}

// Goes through submitPath() with a bare word instead of a path, so the search callback can supply
// its three matches.
void showMatches(QWidget *page)
{
    typedBar(page, QStringLiteral("projects"))->submitPath();
    QTest::qWait(50);
}

const GalleryPage pathBarPage({QStringLiteral("pane-path-bar"), QSize(760, 470), buildPathBars, {}});
const GalleryPage narrowPage({QStringLiteral("pane-path-bar-narrow"), QSize(700, 470), buildNarrowPathBars, {}});
// Both field pages use the same builder; the one with matches is 300 pixels high instead of 130,
// to leave room for the list below the field.
const GalleryPage failurePage({QStringLiteral("pane-path-field-failed"), QSize(760, 130), buildEditing, showFailure});
const GalleryPage matchesPage({QStringLiteral("pane-path-field-matches"), QSize(760, 300), buildEditing, showMatches});

}

// The mark of the control that has the keys in the windows beside the main
// one: a Settings switch and picker segment, a sheet's field and its chosen
// provider. The gallery test compares each with the page at rest.
#include "GalleryRegistry.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "views/remote/S3ConnectionSheet.h"
#include "views/remote/SFTPConnectionSheet.h"
#include "views/settings/GeneralSettingsTab.h"
#include "views/settings/SegmentedPicker.h"
#include "views/settings/SettingsView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

namespace {

ModelContext &sheetStore()
{
    static ModelContainer container(QDir::homePath() + QStringLiteral("/gallery-focus-sheets.sqlite"));
    return container.mainContext();
}

QWidget *settings()
{
    return new SettingsView;
}

GeneralSettingsTab *general(QWidget *page)
{
    return static_cast<SettingsView *>(page)->generalTab();
}

const GalleryPage togglePage({QStringLiteral("focus-settings-toggle"), SettingsView::fixedSize, settings,
                              [](QWidget *page) { general(page)->showHiddenFiles()->setFocus(Qt::TabFocusReason); }});
const GalleryPage segmentPage({QStringLiteral("focus-settings-segment"), SettingsView::fixedSize, settings,
                               [](QWidget *page) {
                                   general(page)->themePicker()->segment(0)->setFocus(Qt::TabFocusReason);
                               }});

const GalleryPage fieldPage({QStringLiteral("focus-sftp-sheet-field"), QSize(480, 360),
                             [] { return static_cast<QWidget *>(new SFTPConnectionSheet(sheetStore(), nullptr)); },
                             [](QWidget *page) { page->findChild<QLineEdit *>()->setFocus(Qt::TabFocusReason); }});

// The chosen provider is filled with the selection colour: its ring takes the selected row's ink.
const GalleryPage pillPage({QStringLiteral("focus-s3-sheet-provider"), QSize(620, 520),
                            [] { return static_cast<QWidget *>(new S3ConnectionSheet(sheetStore(), nullptr)); },
                            [](QWidget *page) {
                                for (auto *pill : page->findChildren<QPushButton *>()) {
                                    if (pill->isChecked())
                                        pill->setFocus(Qt::TabFocusReason);
                                }
                            }});

}

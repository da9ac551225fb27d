/*
 * Builds a settings page with a single checkbox, bound through a SettingField to the key that
 * hides the addresses of saved connections.
 */
#include "views/settings/SecuritySettingsTab.h"

#include "models/SavedRemoteConnection.h"
#include "views/settings/SettingField.h"
#include "views/settings/SettingsForm.h"

#include <QCheckBox>
#include <QVBoxLayout>

SecuritySettingsTab::SecuritySettingsTab(UserDefaults &defaults, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("securitySettingsTab"));
    // With no stored value the reader falls back to true, so the box starts checked without
    // anything being written. The tab as parent keeps the field alive as long as the checkbox
    // bound to it.
    auto *hide = new SettingField(defaults, QString::fromLatin1(SavedRemoteConnection::hideAddressesKey),
                                  SettingField::boolean(true), this);

    auto *form = new SettingsForm;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    form->addSection(tr("Saved Connections"));
    // The toggle takes its state from the field now and follows it afterwards, so no further
    // wiring is needed here.
    m_hideAddresses = SettingsForm::toggle(hide, QStringLiteral("hideConnectionAddressesToggle"),
                                           tr("Hide server addresses"));
    form->addRow(SettingsForm::labelWithInfo(
                     tr("Hide server addresses"),
                     tr("Leaves the address off each saved connection \u2014 the host or IP for SFTP, the storage URL "
                        "for S3 \u2014 so it stays off screen while you're presenting, screen sharing, or recording. "
                        "Each row still shows its name, and its username or bucket, so you can tell them apart.\n\n"
                        "On by default. Turning it off puts the full address back. Either way the connection is "
                        "unchanged, and the address is still there when you edit it.")),
                 m_hideAddresses);
}

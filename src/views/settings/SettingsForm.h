#pragma once

#include <QScrollArea>

class InsetList;
class QCheckBox;
class QVBoxLayout;
class SettingField;

// The grouped form of a settings tab: sections under plain headers, each a
// card of rows with the label on the leading side and the control on the
// trailing side. Scrolls when a tab outgrows the window.
class SettingsForm : public QScrollArea
{
    Q_OBJECT
public:
    explicit SettingsForm(QWidget *parent = nullptr);

    // Starts a section; the rows added next go on its card.
    void addSection(const QString &header);
    // A row of the current section; the row widget is returned so it can be disabled as a whole.
    QWidget *addRow(QWidget *label, QWidget *control = nullptr);
    QWidget *addRow(const QString &label, QWidget *control = nullptr);
    // A row whose content takes the card's whole width.
    void addWideRow(QWidget *content);

    // A label text followed by its info button, 6 apart, vertically centred.
    static QWidget *labelWithInfo(const QString &text, const QString &info);
    // A check box that shows the field and stores what the user picks.
    static QCheckBox *toggle(SettingField *field, const QString &objectName, const QString &accessibleName);

private:
    QVBoxLayout *m_column;
    InsetList *m_card = nullptr;
};

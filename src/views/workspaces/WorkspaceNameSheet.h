#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// What the save and edit sheets share: a header, the name field, a warning
// row shown while the name conflicts, a preview, and Cancel beside the
// confirm button. Return anywhere in the sheet runs save(), which checks the
// name again (also when the button is disabled) and never reaches Cancel;
// Escape cancels. The sheet only names: onSave gets the trimmed name.
class WorkspaceNameSheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int sheetWidth = 440;

    QLineEdit *nameField() const { return m_field; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }
    // Visible while the typed name conflicts.
    QWidget *warningRow() const { return m_warningRow; }
    QString warningText() const;

    // Hands the trimmed name to onSave and closes, unless the name is empty
    // or the sheet's own rule refuses it; then the sheet stays open.
    void save();

protected:
    struct Texts
    {
        QString title;
        QString subtitle;
        QString warning;
    };

    WorkspaceNameSheet(const Texts &texts, const QString &initialName, std::function<void(QString)> onSave,
                       QWidget *parent);

    // Below the name block; the sheet takes it over.
    void setPreview(QWidget *preview);
    // Whether the typed name conflicts with a saved one (the warning shows).
    virtual bool conflicts(const QString &typed) const = 0;
    // Whether a conflicting name may still be confirmed.
    virtual bool acceptsConflict() const = 0;
    virtual QString confirmTitle(bool conflicting) const = 0;
    // Brings the warning and the confirm button in line with the typed name.
    void refresh();

    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool canSave(const QString &typed) const;

    std::function<void(QString)> m_onSave;
    QLineEdit *m_field;
    QWidget *m_warningRow;
    QLabel *m_warning;
    QVBoxLayout *m_body;
    QWidget *m_preview = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_confirm;
};

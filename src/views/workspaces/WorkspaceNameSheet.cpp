/*
 * Builds a window-modal sheet that asks for a workspace name and decides when that name may be
 * saved. Each edit of the field runs refresh(), which asks the subclass through conflicts(),
 * acceptsConflict() and confirmTitle() and brings the warning row and the confirm button in line.
 * Return and the confirm button both end in save(), which repeats the canSave() check before it
 * closes the sheet and hands over the name.
 */
#include "views/workspaces/WorkspaceNameSheet.h"

#include "services/workspaces/WorkspaceNames.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SymbolIcons.h"
#include "views/workspaces/WorkspaceFonts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using WorkspaceFonts::Style;

// refresh() is not called in here: it uses pure virtual methods, and the subclass part of the
// object does not exist yet. Until setPreview() or refresh() runs, the confirm button has no title
// and the warning row is not yet matched to initialName.
WorkspaceNameSheet::WorkspaceNameSheet(const Texts &texts, const QString &initialName,
                                       std::function<void(QString)> onSave, QWidget *parent)
    : QDialog(parent)
    , m_onSave(std::move(onSave))
    , m_field(new QLineEdit(initialName, this))
    , m_warningRow(new QWidget(this))
    , m_warning(new QLabel(texts.warning, m_warningRow))
    , m_body(new QVBoxLayout(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
    , m_confirm(new QPushButton(this))
{
    setWindowTitle(texts.title);
    setWindowModality(Qt::WindowModal);

    auto *symbol = new QLabel(this);
    symbol->setPixmap(SymbolIcons::icon(QStringLiteral("square.stack.3d.up.fill")).pixmap(QSize(26, 26),
                                                                                         devicePixelRatioF()));
    auto *title = new QLabel(texts.title, this);
    title->setFont(WorkspaceFonts::font(font(), Style::title, QFont::DemiBold));
    auto *subtitle = new SecondaryLabel(texts.subtitle, this);
    subtitle->setFont(WorkspaceFonts::font(font(), Style::subheadline));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(symbol);
    header->addLayout(titles, 1);

    auto *nameLabel = new SecondaryLabel(QStringLiteral("Name"), this);
    nameLabel->setFont(WorkspaceFonts::font(font(), Style::subheadline, QFont::DemiBold));
    m_field->setObjectName(QStringLiteral("workspaceNameField"));
    m_field->setPlaceholderText(QStringLiteral("My workspace"));
    QFont fieldFont = m_field->font();
    fieldFont.setPixelSize(14);
    m_field->setFont(fieldFont);
    connect(m_field, &QLineEdit::textChanged, this, &WorkspaceNameSheet::refresh);

    const QColor orange = AppPalette::current().caution;
    auto *warningSymbol = new QLabel(m_warningRow);
    warningSymbol->setPixmap(
        SymbolIcons::icon(QStringLiteral("exclamationmark.triangle"), orange).pixmap(QSize(12, 12), devicePixelRatioF()));
    m_warning->setFont(WorkspaceFonts::font(font(), Style::caption));
    // Only the text colour of this label's own palette changes, so the warning matches its orange
    // symbol and the rest of the sheet keeps its colours.
    QPalette warningPalette = m_warning->palette();
    warningPalette.setColor(QPalette::WindowText, orange);
    m_warning->setPalette(warningPalette);
    auto *warningLayout = new QHBoxLayout(m_warningRow);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warningLayout->setSpacing(4);
    warningLayout->addWidget(warningSymbol);
    warningLayout->addWidget(m_warning, 1);
    m_warningRow->setObjectName(QStringLiteral("workspaceNameWarning"));

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(8);
    nameBlock->addWidget(nameLabel);
    nameBlock->addWidget(m_field);
    nameBlock->addWidget(m_warningRow);

    // Return is the sheet's own (keyPressEvent): neither button takes it.
    m_cancel->setAutoDefault(false);
    m_confirm->setAutoDefault(false);
    // Marks the button as the default one; with autoDefault off on both buttons, Cancel does not
    // become the default when it gets the focus.
    m_confirm->setDefault(true);
    m_confirm->setObjectName(QStringLiteral("workspaceConfirmButton"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &WorkspaceNameSheet::save);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);

    // The sheet keeps its width and takes the height its content needs (the
    // warning row comes and goes): the field spans the width inside the margins.
    constexpr int margin = 24;
    // 440 - 2 * 24 = 392 pixels. The sheet has no width of its own, so this minimum is what holds
    // it at sheetWidth.
    m_field->setMinimumWidth(sheetWidth - 2 * margin);
    m_body->setContentsMargins(margin, margin, margin, margin);
    m_body->setSpacing(18);
    m_body->addLayout(header);
    m_body->addLayout(nameBlock);
    m_body->addLayout(buttons);
    // The layout sets the sheet to its size hint whenever the content changes, so showing or
    // hiding the warning row resizes the sheet, and the user cannot.
    m_body->setSizeConstraint(QLayout::SetFixedSize);
}

void WorkspaceNameSheet::setPreview(QWidget *preview)
{
    // Deleting the old preview also takes it out of the layout, which keeps the insert position
    // below valid. The new preview must not be null or the widget already shown. It takes index 2,
    // after the header (0) and the name block (1), and pushes the buttons to 3.
    delete m_preview;
    m_preview = preview;
    preview->setParent(this);
    // Between the name block and the buttons.
    m_body->insertWidget(2, preview);
    refresh();
}

QString WorkspaceNameSheet::warningText() const
{
    return m_warning->text();
}

// A name that is empty once trimmed is refused whatever the subclass says. A conflicting name
// passes only if acceptsConflict() allows it, so one subclass can block duplicates while another
// merely warns about them.
bool WorkspaceNameSheet::canSave(const QString &typed) const
{
    if (WorkspaceNames::trimmed(typed).isEmpty())
        return false;
    return acceptsConflict() || !conflicts(typed);
}

void WorkspaceNameSheet::refresh()
{
    const QString typed = m_field->text();
    const bool conflicting = conflicts(typed);
    m_warningRow->setVisible(conflicting);
    m_confirm->setText(confirmTitle(conflicting));
    m_confirm->setEnabled(canSave(typed));
}

void WorkspaceNameSheet::save()
{
    const QString typed = m_field->text();
    if (!canSave(typed))
        return;
    // The callback and the typed text are held in locals, so nothing after accept() reads the
    // sheet's members, even if closing it leads to its destruction.
    const auto onSave = m_onSave;
    accept();
    if (onSave)
        onSave(WorkspaceNames::trimmed(typed));
}

void WorkspaceNameSheet::keyPressEvent(QKeyEvent *event)
{
    // The Enter key of the number pad arrives with KeypadModifier, hence the second case. Return
    // with Shift or Ctrl, and Escape, go on to QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            save();
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void WorkspaceNameSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

/*
 * Builds three pages for judging the theme by eye: the palette's colors, the known symbols, and
 * ordinary Qt controls with a small table. The first two fill a grid four entries wide by counting
 * through a list, the palette from a table written out here and the symbols from whatever
 * SymbolIcons reports. Each color is drawn by a Swatch, which remembers which palette entry to
 * show and not its color. The pages are complete once built, so they are registered without a
 * second function.
 */
#include "GalleryRegistry.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>

namespace {

// A swatch that paints a palette entry, looked up at paint time so it follows the theme.
class Swatch : public QWidget
{
public:
    // Takes a pointer to a member of AppPalette, so the same widget can stand for any color entry.
    Swatch(QString name, QColor AppPalette::*member) : m_name(std::move(name)), m_member(member)
    {
        // paintEvent counts on this height: its offsets split the 44 pixels into a block above and
        // a name below.
        setFixedSize(150, 44);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette &palette = AppPalette::current();
        p.setPen(palette.separator);
        p.setBrush(palette.*m_member);
        // In a widget of 150 by 44 the block runs from (0.5, 0.5) to (149.5, 21.5). The half
        // pixels center the one-pixel outline on whole pixels, so it stays sharp and is not cut
        // off at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -22.5), 4, 4);
        p.setPen(palette.secondaryText);
        // Leaves the lower 20 pixels for the name, starting at 24, just under the color block.
        p.drawText(rect().adjusted(0, 24, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_name);
    }

private:
    QString m_name;
    QColor AppPalette::*m_member;
};

QWidget *buildPalette()
{
    // The list is kept by hand: an entry added to AppPalette appears on the page only once it is
    // added here too. The text is just the caption, while the member pointer picks the color.
    const std::pair<const char *, QColor AppPalette::*> entries[] = {
        {"window", &AppPalette::window},
        {"controlBackground", &AppPalette::controlBackground},
        {"headerBackground", &AppPalette::headerBackground},
        {"text", &AppPalette::text},
        {"secondaryText", &AppPalette::secondaryText},
        {"tertiaryText", &AppPalette::tertiaryText},
        {"disabledText", &AppPalette::disabledText},
        {"controlBorder", &AppPalette::controlBorder},
        {"separator", &AppPalette::separator},
        {"selectionTint", &AppPalette::selectionTint},
        {"selectedRow", &AppPalette::selectedRow},
        {"selectedRowText", &AppPalette::selectedRowText},
        {"unemphasizedSelection", &AppPalette::unemphasizedSelection},
        {"iconTint", &AppPalette::iconTint},
        {"toggleTint", &AppPalette::toggleTint},
        {"appAccent", &AppPalette::appAccent},
        {"warning", &AppPalette::warning},
        {"error", &AppPalette::error},
        {"success", &AppPalette::success},
        {"caution", &AppPalette::caution},
    };
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    int i = 0;
    for (const auto &[name, member] : entries) {
        // Division gives the row and the remainder the column. The sixth entry, tertiaryText, has
        // i = 5 and lands in row 1, column 1. The 20 entries fill five rows.
        layout->addWidget(new Swatch(QString::fromLatin1(name), member), i / 4, i % 4);
        ++i;
    }
    return galleryColumn(QStringLiteral("Palette"), {{QString(), grid}});
}

QWidget *buildSymbols()
{
    auto *grid = new QWidget;
    auto *layout = new QGridLayout(grid);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(4);
    int i = 0;
    // The page follows the list of known symbols, so a new one shows up without a change here,
    // though the page's fixed size must still hold it.
    for (const QString &symbol : SymbolIcons::knownSymbols()) {
        auto *icon = new QLabel;
        icon->setPixmap(SymbolIcons::icon(symbol).pixmap(QSize(18, 18)));
        // A little room round the symbol: one drawn too large shows as cut off.
        icon->setFixedSize(22, 22);
        // Centering an 18 pixel picture in the 22 pixel label leaves 2 pixels free on each side.
        icon->setAlignment(Qt::AlignCenter);
        icon->setToolTip(symbol);
        auto *name = new QLabel(symbol);
        QFont small = name->font();
        // Scales the label's own font, so the captions follow the application's font size; 10
        // points become 8.5.
        small.setPointSizeF(small.pointSizeF() * 0.85);
        name->setFont(small);
        // Each symbol takes two grid columns, icon and then name, so four symbols span eight. For
        // i = 6 the row is 1, the icon is in column 4 and the name in column 5.
        layout->addWidget(icon, i / 4, (i % 4) * 2);
        layout->addWidget(name, i / 4, (i % 4) * 2 + 1);
        ++i;
    }
    return galleryColumn(QStringLiteral("Symbols"), {{QString(), grid}});
}

QWidget *buildNativeControls()
{
    auto *row = new QWidget;
    auto *layout = new QGridLayout(row);
    auto *button = new QPushButton(QStringLiteral("Create"));
    button->setDefault(true);
    layout->addWidget(button, 0, 0);
    layout->addWidget(new QPushButton(QStringLiteral("Cancel")), 0, 1);
    auto *disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    layout->addWidget(disabled, 0, 2);
    auto *field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("Folder name"));
    // The field spans two of the three columns and the combo box takes the third; the progress bar
    // further down spans all three.
    layout->addWidget(field, 1, 0, 1, 2);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("Name"), QStringLiteral("Modified")});
    layout->addWidget(combo, 1, 2);
    auto *check = new QCheckBox(QStringLiteral("Show hidden files"));
    check->setChecked(true);
    layout->addWidget(check, 2, 0);
    layout->addWidget(new QRadioButton(QStringLiteral("Single pane")), 2, 1);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    layout->addWidget(slider, 2, 2);
    auto *progress = new QProgressBar;
    progress->setValue(62);
    progress->setTextVisible(false);
    layout->addWidget(progress, 3, 0, 1, 3);

    // A view does not take ownership of its model, so the model gets the controls' widget as its
    // parent and is deleted with it.
    auto *model = new QStandardItemModel(4, 3, row);
    model->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
    const char *names[] = {"Documents", "Downloads", "notes.txt", "photo.jpg"};
    // The first two rows are folders, with "--" for a size, and the other two are files. The row
    // count must match both the model's four rows and the names array.
    for (int r = 0; r < 4; ++r) {
        model->setItem(r, 0, new QStandardItem(SymbolIcons::icon(QString::fromLatin1(r < 2 ? "folder" : "doc")),
                                               QString::fromLatin1(names[r])));
        model->setItem(r, 1, new QStandardItem(r < 2 ? QStringLiteral("--") : QStringLiteral("12 KB")));
        model->setItem(r, 2, new QStandardItem(QStringLiteral("12 Dec 2026, 14:02")));
    }
    auto *table = new QTableView;
    table->setModel(model);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Selects Downloads. This has to come after setModel, because there are no rows to select
    // before it.
    table->selectRow(1);
    table->setFixedHeight(150);
    return galleryColumn(QStringLiteral("Native controls on the application's style"),
                         {{QString(), row}, {QStringLiteral("Plain item view"), table}});
}

// Four swatches of 150 take 600 of the 660 pixels, and the rest goes to spacing and margins.
const GalleryPage palettePage({QStringLiteral("theme-palette"), QSize(660, 330), buildPalette, {}});
const GalleryPage symbolsPage({QStringLiteral("theme-symbols"), QSize(860, 620), buildSymbols, {}});
const GalleryPage controlsPage({QStringLiteral("theme-controls"), QSize(560, 420), buildNativeControls, {}});

} // namespace

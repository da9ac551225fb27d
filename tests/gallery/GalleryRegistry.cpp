#include "GalleryRegistry.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

std::vector<GalleryPageInfo> &GalleryRegistry::pages()
{
    static std::vector<GalleryPageInfo> registered;
    return registered;
}

QWidget *galleryColumn(const QString &title, const std::vector<std::pair<QString, QWidget *>> &examples)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto *heading = new QLabel(title);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    layout->addWidget(heading);
    for (const auto &[caption, widget] : examples) {
        if (!caption.isEmpty()) {
            auto *label = new QLabel(caption);
            label->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(label);
        }
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    return page;
}

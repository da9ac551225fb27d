/*
 * Holds the shared list of gallery pages and the helpers that pages use to lay out examples and to
 * create sample files. Pages add themselves to the list during static initialisation, and it can
 * then be read to build them.
 */
#include "GalleryRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include <utime.h>

std::vector<GalleryPageInfo> &GalleryRegistry::pages()
{
    // Created on the first call, so a static GalleryPage in another file can register itself
    // whatever order the files are initialised in.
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
        // Adding to the layout makes page the parent, so deleting the page deletes the examples
        // too.
        layout->addWidget(widget);
    }
    layout->addStretch(1);
    return page;
}

void writeGallerySamples(const QString &root, std::initializer_list<GallerySampleEntry> entries)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const GallerySampleEntry &entry : entries) {
        const QString path = root + QLatin1Char('/') + QString::fromLatin1(entry.path);
        // Only a negative size means a folder; 0 creates an empty file.
        if (entry.bytes < 0) {
            QDir().mkpath(path);
        } else {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(entry.bytes, 'x'));
        }
        // Dated last because writing would reset the time. An age of 3600 sets both times an hour
        // before now. Adding a child later updates its folder's time again, so list a folder after
        // its contents.
        const struct utimbuf times{time_t(now - entry.ageSeconds), time_t(now - entry.ageSeconds)};
        ::utime(QFile::encodeName(path).constData(), &times);
    }
}

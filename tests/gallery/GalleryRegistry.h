#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <initializer_list>
#include <vector>

class QWidget;

// The pages of the widget gallery. Each gallery_*.cpp file registers the
// pages of its widgets with a static GalleryPage, so files never touch one
// another. A page builds one widget (usually a column of examples) in the
// current theme; the gallery grabs it once per theme.
struct GalleryPageInfo
{
    QString name;                     // file name of the screenshot, without extension
    QSize size;                       // size the page is shown at
    std::function<QWidget *()> build; // the caller owns the result
    // Runs after the page is shown and laid out, before the grab (hover states, drags…).
    std::function<void(QWidget *)> prepare;
};

class GalleryRegistry
{
public:
    static std::vector<GalleryPageInfo> &pages();
};

struct GalleryPage
{
    explicit GalleryPage(GalleryPageInfo info) { GalleryRegistry::pages().push_back(std::move(info)); }
};

// A titled column of examples, the usual page body.
QWidget *galleryColumn(const QString &title, const std::vector<std::pair<QString, QWidget *>> &examples);

// One file or folder of a sample folder, with its age.
struct GallerySampleEntry
{
    const char *path;   // relative; a folder's parents are made too
    long long bytes;    // -1: a folder
    long long ageSeconds;
};

// Writes the entries below root and dates each one ageSeconds back from now.
void writeGallerySamples(const QString &root, std::initializer_list<GallerySampleEntry> entries);

/*
 * Turns symbol names into icons painted in the application's own inks. A table maps each symbol to
 * candidate names; baseIcon tries them in order, from the bundled resources, the desktop theme or
 * the fallback theme's files, and caches the result. The icon handed out wraps that base in an
 * engine which recolours the shape whenever it is drawn, so a palette change needs no new icons.
 * installThemeSearch has to run before the first lookup, since a symbol that was not found stays
 * empty in the cache.
 */
#include "views/widgets/SymbolIcons.h"

#include "platform/AppLogger.h"
#include "views/widgets/AppPalette.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSet>

#include <optional>
#include <utility>

// The bundled symbols live in a static library: its resources are linked in
// only when something names them. Outside any namespace, as Qt requires.
static void loadBundledSymbols()
{
    // The static initialiser runs the registration once, however often icons are looked up.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

constexpr auto fallbackTheme = "Adwaita";
constexpr auto bundledPrefix = ":/symbols/";

QString bundled(const char *file)
{
    // The full resource path, such as ":/symbols/globe.svg", serves as the name; its prefix is how
    // baseIcon tells it from a theme name.
    return QLatin1String(bundledPrefix) + QLatin1String(file) + QStringLiteral(".svg");
}

// One row per symbol: the icons that draw it, best first. The symbolic
// freedesktop names are monochrome in every theme that has them, which is
// what lets them take the palette's ink. A symbol whose theme icon shows
// something else, or shows part of itself translucent (Adwaita's two-tone
// slashes and badges read as disabled once tinted), is drawn from a bundled
// file instead.
const QHash<QString, QStringList> &symbolTable()
{
    // Built on first use and shared afterwards, so callers get a reference to a table that does
    // not change.
    static const QHash<QString, QStringList> table = [] {
        const std::pair<const char *, QStringList> rows[] = {
            // Files and clipboard
            {"doc", {"text-x-generic-symbolic"}},
            {"doc.on.doc", {"edit-copy-symbolic"}},
            {"doc.on.clipboard", {"edit-paste-symbolic"}},
            {"folder", {"folder-symbolic"}},
            {"folder.fill", {"folder-symbolic"}},
            {"folder.badge.plus", {"folder-new-symbolic"}},
            {"trash", {"user-trash-symbolic"}},
            {"pencil", {"document-edit-symbolic"}},
            {"photo", {"image-x-generic-symbolic"}},
            {"photo.badge.exclamationmark", {bundled("photo.badge.exclamationmark")}},
            {"arrow.up.forward.app", {"document-open-symbolic"}},
            {"arrow.turn.left.up", {"go-up-symbolic"}},
            {"square.and.arrow.down", {"document-save-symbolic"}},
            {"arrow.down.circle", {"folder-download-symbolic", "document-save-symbolic"}},
            {"arrow.down.circle.fill", {"folder-download-symbolic", "document-save-symbolic"}},
            {"arrow.down.circle.dotted", {bundled("arrow.down.circle.dotted")}},
            {"arrow.up.circle", {"document-send-symbolic", "send-to-symbolic"}},
            {"terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
            // Visibility and layout
            {"eye", {"view-reveal-symbolic"}},
            {"eye.slash", {"view-conceal-symbolic"}},
            {"rectangle", {bundled("rectangle")}},
            {"rectangle.split.2x1", {bundled("rectangle.split.2x1")}},
            {"rectangle.lefthalf.filled", {bundled("sidebar.left")}},
            {"rectangle.righthalf.filled", {bundled("sidebar.right")}},
            {"sidebar.left", {bundled("sidebar.left")}},
            {"sidebar.right", {bundled("sidebar.right")}},
            {"line.3.horizontal", {"open-menu-symbolic"}},
            {"ellipsis", {"view-more-horizontal-symbolic", "view-more-symbolic"}},
            {"square.stack.3d.up", {"view-grid-symbolic"}},
            {"square.stack.3d.up.fill", {"view-grid-symbolic"}},
            {"slider.horizontal.3", {"preferences-system-symbolic", "emblem-system-symbolic"}},
            // Navigation
            {"house", {"user-home-symbolic", "go-home-symbolic"}},
            {"chevron.left", {"go-previous-symbolic"}},
            {"chevron.right", {"go-next-symbolic"}},
            {"arrow.right", {"go-next-symbolic"}},
            {"arrow.clockwise", {"view-refresh-symbolic"}},
            {"arrow.clockwise.circle", {"view-refresh-symbolic"}},
            {"magnifyingglass", {"edit-find-symbolic", "system-search-symbolic"}},
            {"plus.magnifyingglass", {bundled("plus.magnifyingglass")}},
            {"minus.magnifyingglass", {bundled("minus.magnifyingglass")}},
            {"clock", {"document-open-recent-symbolic"}},
            {"clock.fill", {"document-open-recent-symbolic"}},
            {"star", {"starred-symbolic"}},
            {"star.slash", {bundled("star.slash")}},
            // Places, devices and connections
            {"internaldrive", {"drive-harddisk-symbolic"}},
            {"externaldrive.fill.badge.icloud", {"folder-remote-symbolic"}},
            {"eject", {"media-eject-symbolic"}},
            {"cloud", {"folder-remote-symbolic", "weather-overcast-symbolic"}},
            {"cloud.fill", {"weather-overcast-symbolic"}},
            {"icloud.and.arrow.down", {"folder-download-symbolic"}},
            {"exclamationmark.icloud", {"dialog-warning-symbolic"}},
            {"xmark.icloud", {bundled("xmark.icloud")}},
            {"server.rack", {"network-server-symbolic"}},
            {"cylinder.fill", {"drive-multidisk-symbolic"}},
            {"network", {"network-wired-symbolic"}},
            {"network.slash", {bundled("network.slash")}},
            {"bolt.horizontal.circle", {"network-transmit-receive-symbolic"}},
            {"globe", {bundled("globe")}},
            {"lock.shield", {"security-high-symbolic"}},
            {"gear", {"emblem-system-symbolic"}},
            {"gearshape", {"emblem-system-symbolic"}},
            // Status
            {"info.circle", {"help-about-symbolic"}},
            {"exclamationmark.triangle", {"dialog-warning-symbolic"}},
            {"exclamationmark.triangle.fill", {"dialog-warning-symbolic"}},
            {"exclamationmark.circle.fill", {"emblem-important-symbolic", "dialog-error-symbolic"}},
            {"checkmark", {"object-select-symbolic"}},
            {"xmark", {"window-close-symbolic", "process-stop-symbolic"}},
            {"plus", {"list-add-symbolic"}},
            {"minus", {"list-remove-symbolic"}},
        };
        QHash<QString, QStringList> map;
        for (const auto &[symbol, names] : rows)
            map.insert(QString::fromLatin1(symbol), names);
        return map;
    }();
    return table;
}

// Builds an icon from the fallback theme's files directly, for when the
// desktop's theme neither has the icon nor inherits from the fallback.
QIcon fallbackThemeIcon(const QString &name)
{
    // The order matters: the contexts are tried in turn, and the first one with a scalable file
    // wins.
    static const char *const contexts[] = {"actions", "places",     "status", "devices", "mimetypes",
                                           "emblems", "apps",       "categories", "legacy", "ui"};
    static const char *const sizes[] = {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "96x96", "256x256"};
    // Bitmaps found along the way collect here, across sizes and contexts, so that QIcon can
    // choose the best size when it draws.
    QIcon icon;
    for (const QString &root : QIcon::themeSearchPaths()) {
        const QString themeDir = root + QLatin1Char('/') + QString::fromLatin1(fallbackTheme) + QLatin1Char('/');
        if (!QFileInfo(themeDir).isDir())
            continue;
        for (const char *context : contexts) {
            const QString svg = themeDir + QStringLiteral("scalable/") + QLatin1String(context) + QLatin1Char('/')
                                + name + QStringLiteral(".svg");
            // One scalable file serves all sizes, so it is returned at once, even if bitmaps were
            // already collected from an earlier context.
            if (QFileInfo::exists(svg))
                return QIcon(svg);
            for (const char *size : sizes) {
                const QString dir = themeDir + QLatin1String(size) + QLatin1Char('/') + QLatin1String(context) + QLatin1Char('/');
                // Symbolic icons that exist only pre-rendered carry a second suffix.
                for (const QString &file : {dir + name + QStringLiteral(".png"), dir + name + QStringLiteral(".symbolic.png")})
                    if (QFileInfo::exists(file))
                        icon.addFile(file);
            }
        }
        // Search paths are not mixed: the first one that yields a bitmap ends the search. If none
        // does, the caller gets a null icon.
        if (!icon.isNull())
            return icon;
    }
    return icon;
}

// Draws a monochrome icon in the ink of its role, looked up at draw time.
class TintedIconEngine : public QIconEngine
{
public:
    // The role is stored, not its colour, which is what lets an existing icon follow a theme
    // switch. A fixed colour, when given, takes the role's place.
    TintedIconEngine(QIcon base, SymbolIcons::Ink ink, std::optional<QColor> fixed)
        : m_base(std::move(base)), m_ink(ink), m_fixed(std::move(fixed))
    {
    }

    // QIcon clones the engine when a shared icon is about to be modified; the copy must carry the
    // same base and ink.
    QIconEngine *clone() const override { return new TintedIconEngine(m_base, m_ink, m_fixed); }
    QString key() const override { return QStringLiteral("corvanthel.tinted"); }
    QString iconName() override { return m_base.name(); }
    bool isNull() override { return m_base.isNull(); }

    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Tinting does not change the geometry, so the base icon's answer holds.
        return m_base.actualSize(size, mode, state);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // QIcon hands this the size in device pixels already (the logical size
    // times `scale`) and sets the result's ratio itself.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The size already includes the scale, so it goes to render unchanged; multiplying again
        // would give 64 pixels for a 16-pixel icon at ratio 2.
        QPixmap out = render(size, mode, state);
        out.setDevicePixelRatio(scale);
        return out;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // A painter works in logical units, so here the scale has to be applied: a 16 by 16
        // rectangle at ratio 2 is rendered as 32 by 32 and then marked with ratio 2, which draws
        // it at 16 again, but sharp.
        QPixmap pm = render(rect.size() * scale, mode, state);
        pm.setDevicePixelRatio(scale);
        const QSize logical = (QSizeF(pm.size()) / scale).toSize();
        // The base may deliver less than was asked for, so the result is centred: a 16-wide pixmap
        // in a 20-wide rectangle starts 2 to the right.
        const QPoint at(rect.x() + (rect.width() - logical.width()) / 2,
                        rect.y() + (rect.height() - logical.height()) / 2);
        painter->drawPixmap(at, pm);
    }

private:
    // The shape at exactly `devicePixels` (ratio 1): the base icon must not
    // scale it once more by the screen's ratio, or it draws twice its size.
    QPixmap render(const QSize &devicePixels, QIcon::Mode mode, QIcon::State state) const
    {
        // The shape is requested in Normal mode whatever the real mode is. The disabled look comes
        // from the ink alone; asking for a Disabled pixmap would add the style's own greying to
        // it.
        QPixmap shape = m_base.pixmap(devicePixels, 1.0, QIcon::Normal, state);
        // A null pixmap has no surface to paint on, so it is passed back before tinting.
        if (shape.isNull())
            return shape;
        shape.setDevicePixelRatio(1.0);
        return SymbolIcons::tinted(shape, color(mode));
    }

    QColor color(QIcon::Mode mode) const
    {
        // A fixed colour has no disabled partner in the palette, so it is faded to an alpha of 0.4
        // instead.
        if (m_fixed)
            return mode == QIcon::Disabled ? AppPalette::withAlpha(*m_fixed, 0.4) : *m_fixed;
        return SymbolIcons::inkColor(m_ink, mode);
    }

    QIcon m_base;
    SymbolIcons::Ink m_ink;
    std::optional<QColor> m_fixed;
};

QIcon baseIcon(const QString &symbol)
{
    static QHash<QString, QIcon> cache;
    static QSet<QString> reported;
    // Misses are cached as well, as null icons, so a symbol without an icon costs the file search
    // only once.
    if (auto it = cache.constFind(symbol); it != cache.cend())
        return *it;
    QIcon found;
    // An unknown symbol gives an empty list; the loop is then skipped and the warning below
    // reports it.
    for (const QString &name : SymbolIcons::themeNames(symbol)) {
        if (name.startsWith(QLatin1String(bundledPrefix))) {
            // The resources must be registered before the QIcon is built from a path inside them.
            loadBundledSymbols();
            found = QIcon(name);
        } else {
            found = SymbolIcons::themeIcon(name);
        }
        if (!found.isNull())
            break;
    }
    if (found.isNull() && !reported.contains(symbol)) {
        reported.insert(symbol);
        LOG_WARN(QStringLiteral("No icon for the symbol \"%1\"").arg(symbol));
    }
    cache.insert(symbol, found);
    return found;
}

QIcon tintedIcon(const QString &symbol, SymbolIcons::Ink ink, std::optional<QColor> fixed)
{
    const QIcon base = baseIcon(symbol);
    // Returning a plain null icon lets callers test isNull instead of getting an engine with
    // nothing to draw.
    if (base.isNull())
        return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(base, ink, std::move(fixed)));
}

} // namespace

QIcon SymbolIcons::icon(const QString &symbol, Ink ink)
{
    return tintedIcon(symbol, ink, std::nullopt);
}

QIcon SymbolIcons::icon(const QString &symbol, const QColor &fixedColor)
{
    // The role is only a placeholder here, since the engine prefers the fixed colour.
    return tintedIcon(symbol, Ink::symbol, fixedColor);
}

QStringList SymbolIcons::themeNames(const QString &symbol)
{
    return symbolTable().value(symbol);
}

QStringList SymbolIcons::knownSymbols()
{
    QStringList names = symbolTable().keys();
    // A hash yields its keys in no set order; sorting makes the list repeatable.
    names.sort();
    return names;
}

QIcon SymbolIcons::themeIcon(const QString &freedesktopName)
{
    // The desktop theme and the themes it inherits from come first, so icons match the rest of the
    // desktop; the fallback's files are searched directly only when that fails.
    if (QIcon::hasThemeIcon(freedesktopName))
        return QIcon::fromTheme(freedesktopName);
    return fallbackThemeIcon(freedesktopName);
}

void SymbolIcons::installThemeSearch()
{
    // Platforms without a desktop theme plugin (offscreen, bare X) search
    // nowhere but the resources: add the freedesktop icon folders.
    QStringList paths = QIcon::themeSearchPaths();
    // Empty entries are dropped, so "/a::/b" gives two folders and not a third that would turn
    // into "/icons" at the root. An unset or empty variable leaves the list empty and brings in
    // the two usual folders below.
    QStringList dataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    QStringList wanted = {QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString &dir : std::as_const(dataDirs))
        wanted << dir + QStringLiteral("/icons");
    // Existing search paths keep their place in front; only folders that exist and are not yet
    // listed are appended, so a second call does not add them again.
    for (const QString &dir : std::as_const(wanted))
        if (!paths.contains(dir) && QFileInfo(dir).isDir())
            paths << dir;
    QIcon::setThemeSearchPaths(paths);

    QIcon::setFallbackThemeName(QString::fromLatin1(fallbackTheme));
    const QString desktopTheme = QIcon::themeName();
    // The hicolor theme is the shared base that applications install into and lacks most general
    // icons, so it counts as having no desktop theme. Any other theme is left in charge.
    if (desktopTheme.isEmpty() || desktopTheme == QLatin1String("hicolor"))
        QIcon::setThemeName(QString::fromLatin1(fallbackTheme));
}

QPixmap SymbolIcons::tinted(const QPixmap &shape, const QColor &ink)
{
    QPixmap out(shape.size());
    // The ratio is copied before painting starts, so the painter uses the same logical units as
    // the shape.
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, shape);
    // SourceIn keeps the ink only where the shape is already opaque, in proportion to its alpha:
    // an edge pixel at half alpha gets the ink at half alpha, and empty pixels stay empty. The
    // shape's own colours are lost, so only its outline matters.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The fill is in logical units: a 32-pixel shape at ratio 2 is covered by 16 by 16.
    painter.fillRect(QRectF(QPointF(0, 0), shape.deviceIndependentSize()), ink);
    return out;
}

QColor SymbolIcons::inkColor(Ink ink, QIcon::Mode mode)
{
    const AppPalette &p = AppPalette::current();
    // Disabled overrides the role, so warning and error lose their colour too. Only onAccent
    // differs: it stays white, at an alpha of 0.6, to remain readable on the accent fill.
    if (mode == QIcon::Disabled)
        return ink == Ink::onAccent ? AppPalette::withAlpha(QColor(Qt::white), 0.6) : p.tertiaryText;
    switch (ink) {
    case Ink::symbol:
        return p.iconTint;
    case Ink::text:
        return p.text;
    case Ink::secondary:
        return p.secondaryText;
    case Ink::accent:
        return p.appAccent;
    case Ink::onAccent:
        return QColor(Qt::white);
    case Ink::warning:
        return p.warning;
    case Ink::error:
        return p.error;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return p.iconTint;
}

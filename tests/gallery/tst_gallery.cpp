#include "GalleryRegistry.h"
#include "TestHome.h"

#include "models/EnumText.h"
#include "views/widgets/ThemeController.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <memory>

// Lays out every registered page in both themes and saves one PNG per page
// and theme into $CORVANTHEL_GALLERY_DIR (default: the build folder's
// "gallery"), so anyone can look at the widgets without running the app.
class TestGallery : public QObject
{
    Q_OBJECT

private:
    QDir m_output;

private Q_SLOTS:
    void initTestCase()
    {
        QString dir = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
        if (dir.isEmpty())
            dir = QStringLiteral(CORVANTHEL_BINARY_DIR) + QStringLiteral("/gallery");
        QVERIFY(QDir().mkpath(dir));
        m_output = QDir(dir);
        QVERIFY(!GalleryRegistry::pages().empty());
    }

    void renders_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("theme");
        const auto &pages = GalleryRegistry::pages();
        for (int i = 0; i < int(pages.size()); ++i)
            for (const AppTheme theme : {AppTheme::light, AppTheme::dark})
                QTest::addRow("%s-%s", qPrintable(pages[std::size_t(i)].name), qPrintable(toText(theme)))
                    << i << int(theme);
    }

    void renders()
    {
        QFETCH(int, page);
        QFETCH(int, theme);
        const GalleryPageInfo &info = GalleryRegistry::pages()[std::size_t(page)];
        ThemeController::instance().apply(AppTheme(theme));

        std::unique_ptr<QWidget> widget(info.build());
        QVERIFY(widget);
        widget->resize(info.size);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
        if (info.prepare)
            info.prepare(widget.get());
        QTest::qWait(250); // let fades and deferred layouts settle

        const QPixmap shot = widget->grab();
        QVERIFY(!shot.isNull());
        const QString file = m_output.filePath(
            QStringLiteral("%1-%2.png").arg(info.name, toText(AppTheme(theme))));
        QVERIFY2(shot.save(file), qPrintable(file));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestGallery)
#include "tst_gallery.moc"

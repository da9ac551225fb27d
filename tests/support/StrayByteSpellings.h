#pragma once

#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PathCompletionField.h"

#include <QByteArrayList>
#include <QStringList>
#include <QTest>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// "\xFE" in a path field may be the four characters of a name or the byte
// 0xFE of one that is not UTF-8, and a name, or a path, may hold both. The
// cases every pane, local or remote, reads alike: each "\xFE" is read the
// way that leads to what exists, level by level; of twins the one spelled
// as typed (the characters) opens; a folder wins over a file another
// reading names; a completion accepted reads the very folder it offered
// first, and what is typed on below it; one typed over is typing. Keys:
// each part is typed key by key, "<Tab>" accepts the completion shown,
// "<each key>" has the next part typed as a user does who waits at each
// key for what the field offers, and the field must show `shown` before
// Return; empty `parts` insert `typed` whole. `selected`: a file the pane
// selects in `opened`.
namespace StrayByteSpellings {

// Levels alternating between a name of the four characters and one of the
// byte, each the folder of the next: every folder to make, the text shown
// and the path that opens.
struct Ladder
{
    QByteArrayList folders;
    QString shown;
    QByteArray opened;
};

inline Ladder ladder(int levels)
{
    Ladder made;
    QByteArray path;
    QStringList shown;
    for (int level = 0; level < levels; ++level) {
        const QByteArray stem = 'l' + QByteArray::number(level);
        path += (level ? "/" : "") + stem + (level % 2 ? QByteArray("\xFE") : QByteArray("\\xFE"));
        made.folders.append(path);
        shown.append(QString::fromLatin1(stem) + QStringLiteral("\\xFE"));
    }
    made.shown = shown.join(QLatin1Char('/'));
    made.opened = path;
    return made;
}

// Twins "dt\xFE" (the four characters) and "dt" with the byte, and levels
// of the byte below the second alone: the first twin's empty folder ends
// its branch at its first listing.
inline Ladder belowTwinOfTheByte(int levels)
{
    Ladder made{{"dt\\xFE", "dt\xFE"}, QStringLiteral("dt\\xFE"), "dt\xFE"};
    for (int level = 0; level < levels; ++level) {
        made.opened += "/\xFE";
        made.shown += QStringLiteral("/\\xFE");
        made.folders.append(made.opened);
    }
    return made;
}

// withFiles: the rows that need a file selected in the folder opened.
inline void addRows(bool withFiles)
{
    QTest::addColumn<QByteArrayList>("folders");
    QTest::addColumn<QByteArrayList>("files");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("opened");
    QTest::addColumn<QByteArray>("selected");
    QTest::newRow("characters then byte in one name")
        << QByteArrayList{"m\\xFE\xFE"} << QByteArrayList{} << QStringList{} << QStringLiteral("m\\xFE\\xFE")
        << QByteArray("m\\xFE\xFE") << QByteArray();
    QTest::newRow("byte then characters in one name")
        << QByteArrayList{"n\xFE\\xFE"} << QByteArrayList{} << QStringList{} << QStringLiteral("n\\xFE\\xFE")
        << QByteArray("n\xFE\\xFE") << QByteArray();
    QTest::newRow("characters above the byte")
        << QByteArrayList{"lit\\xFE", "lit\\xFE/raw\xFE"} << QByteArrayList{} << QStringList{}
        << QStringLiteral("lit\\xFE/raw\\xFE") << QByteArray("lit\\xFE/raw\xFE") << QByteArray();
    QTest::newRow("byte above the characters")
        << QByteArrayList{"raw\xFE", "raw\xFE/lit\\xFE"} << QByteArrayList{} << QStringList{}
        << QStringLiteral("raw\\xFE/lit\\xFE") << QByteArray("raw\xFE/lit\\xFE") << QByteArray();
    for (const int levels : {9, 20}) {
        const Ladder made = ladder(levels);
        QTest::addRow("%d levels alternating", levels)
            << made.folders << QByteArrayList{} << QStringList{} << made.shown << made.opened << QByteArray();
    }
    const Ladder twins = belowTwinOfTheByte(9);
    QTest::newRow("nine levels below the twin of the byte")
        << twins.folders << QByteArrayList{} << QStringList{} << twins.shown << twins.opened << QByteArray();
    QTest::newRow("twins typed whole")
        << QByteArrayList{"tw\\xFE", "tw\xFE"} << QByteArrayList{} << QStringList{} << QStringLiteral("tw\\xFE")
        << QByteArray("tw\\xFE") << QByteArray();
    QTest::newRow("below the twin of the byte")
        << QByteArrayList{"tb\\xFE", "tb\xFE", "tb\xFE/in"} << QByteArrayList{} << QStringList{}
        << QStringLiteral("tb\\xFE/in") << QByteArray("tb\xFE/in") << QByteArray();
    QTest::newRow("twins completed")
        << QByteArrayList{"tw\\xFE", "tw\xFE"} << QByteArrayList{} << QStringList{QStringLiteral("tw\\")}
        << QStringLiteral("tw\\xFE") << QByteArray("tw\\xFE") << QByteArray();
    QTest::newRow("below a completed twin")
        << QByteArrayList{"tw\\xFE", "tw\\xFE/in", "tw\xFE", "tw\xFE/in"} << QByteArrayList{}
        << QStringList{QStringLiteral("tw\\"), QStringLiteral("<Tab>"), QStringLiteral("/in")}
        << QStringLiteral("tw\\xFE/in") << QByteArray("tw\\xFE/in") << QByteArray();
    // The field offers the empty twin of the characters on the way; what is
    // typed over its offer is read both ways, and leads through the other.
    QTest::newRow("key by key through the twin not offered")
        << QByteArrayList{"kd\\xFE", "kd\xFE", "kd\xFE/x\xFE", "kd\xFE/x\xFE/x\xFE"} << QByteArrayList{}
        << QStringList{QStringLiteral("<each key>"), QStringLiteral("kd\\xFE/x\\xFE/x\\xFE")}
        << QStringLiteral("kd\\xFE/x\\xFE/x\\xFE") << QByteArray("kd\xFE/x\xFE/x\xFE") << QByteArray();
    QTest::newRow("folder beside a file of the byte")
        << QByteArrayList{"fi\\xFE"} << QByteArrayList{"fi\xFE"} << QStringList{} << QStringLiteral("fi\\xFE")
        << QByteArray("fi\\xFE") << QByteArray();
    if (withFiles)
        QTest::newRow("a file of the byte alone")
            << QByteArrayList{} << QByteArrayList{"only\xFE"} << QStringList{} << QStringLiteral("only\\xFE")
            << QByteArray() << QByteArray("only\xFE");
}

// Makes the row's folders and files below base; false when one can't be made.
inline bool make(const QByteArray &base, const QByteArrayList &folders, const QByteArrayList &files)
{
    for (const QByteArray &folder : folders) {
        if (::mkdir((base + '/' + folder).constData(), 0755) != 0)
            return false;
    }
    for (const QByteArray &file : files) {
        const int fd = ::open((base + '/' + file).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Types the row into the bar's field below folder (ending in "/") and presses Return.
inline void type(BreadcrumbBar *bar, const QString &folder, QStringList parts, const QString &shown)
{
    if (!bar->isEditing())
        QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
    QVERIFY(bar->isEditing());
    bar->pathField()->selectAll();
    QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
    if (parts.isEmpty()) {
        bar->pathField()->insert(folder + shown);
    } else {
        QTest::keyClicks(bar->pathField(), folder);
        bool eachKey = false;
        for (const QString &part : std::as_const(parts)) {
            if (part == QLatin1String("<Tab>")) {
                QTRY_VERIFY(bar->pathField()->offer().has_value());
                QTest::keyClick(bar->pathField(), Qt::Key_Tab);
            } else if (part == QLatin1String("<each key>")) {
                eachKey = true;
            } else if (std::exchange(eachKey, false)) {
                for (const QChar key : part) {
                    QTest::keyClicks(bar->pathField(), QString(key));
                    QTRY_VERIFY(!bar->pathField()->isCompleting());
                }
            } else {
                QTest::keyClicks(bar->pathField(), part);
            }
        }
        QTRY_COMPARE(bar->pathField()->text(), folder + shown);
        QTRY_VERIFY(!bar->pathField()->isCompleting());
    }
    QTest::keyClick(bar->pathField(), Qt::Key_Return);
}

}

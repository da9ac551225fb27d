#pragma once

#include "services/local/FileCopier.h"

#include <QFile>
#include <QString>
#include <QTest>

#include <atomic>
#include <cstdio>

// A user renaming a folder in another window at one exact step of the file
// work: the first time FileCopier's checkpoint reaches moment, from
// whatever thread reaches it, from is renamed to to. Unhooks when it ends.
class RenameAtMoment
{
public:
    RenameAtMoment(QString moment, QString from, QString to)
        : m_moment(std::move(moment))
        , m_from(QFile::encodeName(from))
        , m_to(QFile::encodeName(to))
    {
        FileCopier::setCheckpoint([this](const char *at, const QByteArray &) {
            int expected = untried;
            if (m_moment == QLatin1String(at) && m_state.compare_exchange_strong(expected, trying))
                m_state = std::rename(m_from.constData(), m_to.constData()) == 0 ? renamed : failed;
        });
    }
    ~RenameAtMoment() { FileCopier::setCheckpoint({}); }
    RenameAtMoment(const RenameAtMoment &) = delete;
    RenameAtMoment &operator=(const RenameAtMoment &) = delete;

    bool renamedOnce() const { return m_state == renamed; }

    // The moments a replace can be at when the user renames its folder.
    static void addRows()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("renamed just before the swap") << QStringLiteral("swap");
        QTest::newRow("renamed during the removal of the old item") << QStringLiteral("removed");
    }

private:
    enum { untried, trying, renamed, failed };
    const QString m_moment;
    const QByteArray m_from;
    const QByteArray m_to;
    std::atomic<int> m_state = untried;
};

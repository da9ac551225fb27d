#pragma once

#include "LoopVolume.h"

#include "services/local/FileCopier.h"

#include <QString>
#include <QTest>

#include <atomic>

// A user moving a folder to another volume at one exact step of the file
// work, as mv or a file manager does it: a copy of everything in it, hidden
// names included, then a delete of the original. The first time (or the
// nth time) FileCopier's checkpoint reaches moment, from whatever thread
// reaches it, from is moved to to. Unhooks when it ends.
class MoveAtMoment
{
public:
    MoveAtMoment(QString moment, QString from, QString to, int nth = 1)
        : m_moment(std::move(moment))
        , m_from(std::move(from))
        , m_to(std::move(to))
        , m_nth(nth)
    {
        FileCopier::setCheckpoint([this](const char *at, const QByteArray &) {
            if (m_moment != QLatin1String(at) || ++m_seen != m_nth)
                return;
            m_error = runProgram(QStringLiteral("mv"), {QStringLiteral("-T"), m_from, m_to});
            m_state = m_error.isEmpty() ? moved : failed;
        });
    }
    ~MoveAtMoment() { FileCopier::setCheckpoint({}); }
    MoveAtMoment(const MoveAtMoment &) = delete;
    MoveAtMoment &operator=(const MoveAtMoment &) = delete;

    bool movedOnce() const { return m_state == moved; }
    // Why the move failed, once it did.
    QString error() const { return m_state == failed ? m_error : QString(); }

private:
    enum { untried, moved, failed };
    const QString m_moment;
    const QString m_from;
    const QString m_to;
    const int m_nth;
    std::atomic<int> m_seen = 0;
    std::atomic<int> m_state = untried;
    QString m_error;
};

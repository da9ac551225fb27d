#pragma once

#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteError.h"

#include <QCoroTimer>
#include <QHash>

#include <chrono>
#include <exception>
#include <memory>

// A real backend seen through a network that goes down at a chosen call: the
// nth call of one operation, and every call of any operation after it, fail
// as a lost connection until restore(). What the real backend did before the
// cut stays done, as on a real server; the cut call itself never reaches it.
class CuttingBackend : public RemoteBackend
{
public:
    explicit CuttingBackend(std::shared_ptr<RemoteBackend> inner)
        : m_inner(std::move(inner))
    {
    }

    // Cuts at the nth call (1 for the first) of operation ("upload",
    // "rename", "copyOnServer", "deleteItem", "listDirectory").
    void cutAt(const QString &operation, int nth)
    {
        m_cutOperation = operation;
        m_cutCall = nth;
        m_calls.clear();
        m_down = false;
    }
    void restore()
    {
        m_down = false;
        m_cutOperation.clear();
    }
    bool isDown() const { return m_down; }
    // Calls refused by the outage so far.
    int refused() const { return m_refused; }
    // The nth call of operation ("upload", "rename") waits once the real
    // backend has done it, before its caller hears, until release(); whether
    // one waits now.
    void holdAt(const QString &operation, int nth)
    {
        m_holdOperation = operation;
        m_holdCall = nth;
        m_holdCalls = 0;
        m_released = false;
    }
    void release() { m_released = true; }
    bool isHolding() const { return m_holding; }

    RemoteConnectionType connectionType() const override { return m_inner->connectionType(); }
    QString connectionId() const override { return m_inner->connectionId(); }
    QString displayName() const override { return m_inner->displayName(); }
    QString serverIdentity() const override { return m_inner->serverIdentity(); }
    int capabilities() const override { return m_inner->capabilities(); }
    QString uploadName(const QString &localName) const override { return m_inner->uploadName(localName); }
    QString downloadPath(const QString &path, bool isDirectory) const override
    {
        return m_inner->downloadPath(path, isDirectory);
    }
    bool fileAndFolderShareNames() const override { return m_inner->fileAndFolderShareNames(); }
    bool copiesOnServer() const override { return m_inner->copiesOnServer(); }

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override
    {
        pass(QStringLiteral("listDirectory"));
        co_return co_await m_inner->listDirectory(path, showHidden);
    }
    QCoro::Task<RemoteFolderSize> folderSize(QString path) override
    {
        pass(QStringLiteral("folderSize"));
        co_return co_await m_inner->folderSize(path);
    }
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override
    {
        pass(QStringLiteral("upload"));
        co_await m_inner->upload(localUrl, remotePath, progress);
        co_await held(QStringLiteral("upload"));
    }
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) override
    {
        pass(QStringLiteral("download"));
        co_await m_inner->download(remotePath, localUrl, progress);
    }
    QCoro::Task<> copyOnServer(QList<std::pair<QString, QString>> files) override
    {
        pass(QStringLiteral("copyOnServer"));
        co_await m_inner->copyOnServer(files);
        co_await held(QStringLiteral("copyOnServer"));
    }
    QCoro::Task<> createFolder(QString path) override
    {
        pass(QStringLiteral("createFolder"));
        co_await m_inner->createFolder(path);
    }
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override
    {
        pass(QStringLiteral("deleteItem"));
        co_await m_inner->deleteItem(path, isDirectory);
    }
    // The journal's own deletions count as deletions.
    QCoro::Task<> deleteOutright(QString path, bool isDirectory) override
    {
        pass(QStringLiteral("deleteItem"));
        co_await m_inner->deleteOutright(path, isDirectory);
    }
    QCoro::Task<bool> deleteEmptyFolder(QString path) override
    {
        pass(QStringLiteral("deleteItem"));
        co_return co_await m_inner->deleteEmptyFolder(path);
    }
    // Each file counts as a deletion of its own, so a cut falls between two
    // files as it may on a real server; the files before it go through the
    // real backend's own removal of judged files, by id where it has ids.
    QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files) override
    {
        QList<JudgedFile> passed;
        std::exception_ptr cut;
        for (const JudgedFile &file : std::as_const(files)) {
            try {
                pass(QStringLiteral("deleteItem"));
            } catch (...) {
                cut = std::current_exception();
                break;
            }
            passed.append(file);
        }
        if (!passed.isEmpty())
            co_await m_inner->deleteJudgedFilesOutright(std::move(passed));
        if (cut)
            std::rethrow_exception(cut);
    }
    QCoro::Task<> rename(QString from, QString to, bool isDirectory) override
    {
        pass(QStringLiteral("rename"));
        co_await m_inner->rename(from, to, isDirectory);
        co_await held(QStringLiteral("rename"));
    }
    QCoro::Task<> disconnect() override { co_await m_inner->disconnect(); }

private:
    QCoro::Task<> held(QString operation)
    {
        if (operation != m_holdOperation || ++m_holdCalls != m_holdCall)
            co_return;
        m_holding = true;
        while (!m_released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        m_holding = false;
    }
    void pass(const QString &operation)
    {
        const int call = ++m_calls[operation];
        failIfArmed(operation, call);
        if (!m_cutOperation.isEmpty() && operation == m_cutOperation && call == m_cutCall)
            m_down = true;
        if (!m_down)
            return;
        ++m_refused;
        throw RemoteError(QStringLiteral("The connection to the server was lost."), ErrorKind::disconnected);
    }

    std::shared_ptr<RemoteBackend> m_inner;
    QString m_cutOperation;
    int m_cutCall = 0;
    QHash<QString, int> m_calls;
    bool m_down = false;
    int m_refused = 0;
    QString m_holdOperation;
    int m_holdCall = 0;
    int m_holdCalls = 0;
    bool m_released = false;
    bool m_holding = false;

public:
    // The nth call of operation from now on fails once with kind, as a
    // server that answers with an error does (a 5xx, a refusal, or a "not
    // found" of its own); the calls after it pass. Several may be armed.
    void failOnceAt(const QString &operation, int nth, ErrorKind kind)
    {
        m_failures.append({operation, m_calls.value(operation) + nth, kind});
    }
    // Calls failed that way so far.
    int failed() const { return m_failed; }
    // A Disconnect begun on this connection: its session's stop is
    // cancelled and the transfers under way are waited for, as a session's
    // end does; the real backend stays connected for the next session.
    QCoro::Task<> endSession() { co_await endTransfers(); }
    // Calls of operation so far.
    int calls(const QString &operation) const { return m_calls.value(operation); }

private:
    struct Failure
    {
        QString operation;
        int call = 0;
        ErrorKind kind = ErrorKind::other;
    };
    void failIfArmed(const QString &operation, int call)
    {
        for (qsizetype i = 0; i < m_failures.size(); ++i) {
            if (m_failures.at(i).operation != operation || m_failures.at(i).call != call)
                continue;
            const ErrorKind kind = m_failures.takeAt(i).kind;
            ++m_failed;
            throw RemoteError(QStringLiteral("The server answered with an error (503 Service Unavailable)."), kind);
        }
    }
    QList<Failure> m_failures;
    int m_failed = 0;
};

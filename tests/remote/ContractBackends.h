#pragma once

#include "DriveFixture.h"
#include "FaultProxy.h"
#include "FolderBackend.h"
#include "LocalTree.h"
#include "ProcessWatch.h"
#include "S3Peer.h"
#include "SSHPeer.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "../gdrive_desktop/CloudFixture.h"

#include "models/GoogleDriveConnection.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/AppError.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/s3/S3Retry.h"
#include "services/s3/S3Session.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHRuntime.h"

#include <QFileInfo>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

// One kind of backend under the contract: the backend itself, and a view of
// its remote side that goes around the backend (the server's disk, the
// peer's own client, the fixture's store), to set up what a case needs and
// check what was really stored.
class ContractBackend
{
public:
    virtual ~ContractBackend() = default;

    virtual std::shared_ptr<RemoteBackend> backend() const = 0;
    // A new, empty folder on the remote side, for one case; its remote path.
    virtual QString freshFolder() = 0;
    // Writes the tree below the remote folder.
    virtual void seed(const QString &folder, const RemoteTree &tree) = 0;
    // Everything stored below the remote folder.
    virtual RemoteTree stored(const QString &folder) = 0;
    // Makes the next upload of localFolder (which holds "zz-poison.bin") fail
    // once part of it may have arrived; disarm() undoes it.
    virtual void armUploadFailure(const QString &localFolder) = 0;
    // Makes the download of the remote file fail once other files may have arrived.
    virtual void armDownloadFailure(const QString &remoteFile) = 0;
    virtual void disarm() {}

    // For the cases of copies cut or stopped part-way (the kinds of
    // addInterruptibleKinds in the suite): writes a file below the remote folder large
    // enough that a copy of it is still running when the case acts; whether
    // a copy into folder is under way (something of it arrived); and cuts
    // the connection the way a dropped network does.
    virtual void seedLargeFile(const QString &folder, const QString &name)
    {
        Q_UNUSED(folder)
        Q_UNUSED(name)
    }
    virtual bool copyArriving(const QString &folder)
    {
        Q_UNUSED(folder)
        return false;
    }
    virtual void cutConnection() {}

    // For the cases of a connection edited to lead to another server (its
    // uuid kept): a session started after such an edit, and one started
    // after the edit back; seeding the folder there and what it holds.
    virtual std::shared_ptr<RemoteBackend> sessionOnOtherServer() { return nullptr; }
    virtual std::shared_ptr<RemoteBackend> sessionOnOwnServer() { return backend(); }
    virtual void seedOnOtherServer(const QString &folder, const RemoteTree &tree)
    {
        Q_UNUSED(folder)
        Q_UNUSED(tree)
    }
    virtual RemoteTree storedOnOtherServer(const QString &folder) { return stored(folder); }

    // A session of a second saved connection to the same server (another
    // uuid, the same address), where the kind can make one.
    virtual std::shared_ptr<RemoteBackend> sessionOfAnotherConnection() { return nullptr; }
    // Writes a link at path (a symbolic link; on Drive a shortcut) that
    // leads to target, both remote paths; false where the kind has none.
    virtual bool seedLink(const QString &path, const QString &target)
    {
        Q_UNUSED(path)
        Q_UNUSED(target)
        return false;
    }

    // Removes the item at path as another client of the server would,
    // around the backend; seed() then writes a new one in its place.
    virtual void removeAround(const QString &path) { qWarning() << "no way around the backend to remove" << path; }
    // Another client's replace of the item at path by a folder holding tree:
    // written beside it first, then put in its place, as a careful client does.
    virtual void replaceAround(const QString &path, const RemoteTree &tree)
    {
        removeAround(path);
        RemoteTree below{{PathText::lastComponent(path) + u'/', QByteArray()}};
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            below.insert(PathText::lastComponent(path) + u'/' + it.key(), it.value());
        seed(PathText::parent(path), below);
    }

protected:
    QString nextName() { return QStringLiteral("case-%1").arg(++m_cases); }

private:
    int m_cases = 0;
};

// Kinds whose remote side is a folder on this computer: the double, the
// OpenSSH server on 127.0.0.1 and a Drive for desktop account folder.
class LocalSideBackend : public ContractBackend
{
public:
    QString freshFolder() override
    {
        const QString remote = PathText::child(m_remoteRoot, nextName());
        QDir().mkpath(local(remote));
        handOver(local(remote));
        return remote;
    }
    void seed(const QString &folder, const RemoteTree &tree) override
    {
        if (!LocalTree::write(local(folder), tree))
            qWarning() << "could not seed" << folder;
        handOver(local(folder));
    }
    RemoteTree stored(const QString &folder) override { return LocalTree::read(local(folder)); }
    bool seedLink(const QString &path, const QString &target) override
    {
        if (!QFile::link(local(target), local(path)))
            return false;
        handOver(local(PathText::parent(path)));
        return true;
    }
    // Rewrites files of the tree that are there already, each at its size,
    // and puts each one's modification time back, as a careful writer can.
    void rewriteKeepingTimes(const QString &folder, const RemoteTree &tree)
    {
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QByteArray path = QFile::encodeName(local(folder) + u'/' + it.key());
            struct stat before {};
            if (::stat(path.constData(), &before) != 0 || before.st_size != it.value().size())
                qWarning() << "not a file of that size" << it.key();
            if (!TestFiles::write(QString::fromLocal8Bit(path), it.value()))
                qWarning() << "could not rewrite" << it.key();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            if (::utimensat(AT_FDCWD, path.constData(), times, 0) != 0)
                qWarning() << "could not put the time back" << it.key();
        }
        handOver(local(folder));
    }
    void armUploadFailure(const QString &localFolder) override
    {
        LocalTree::makeSocket(localFolder + QStringLiteral("/zz-poison.sock"));
    }

protected:
    // Called by the kind once its folder exists: members are made after this base.
    void setRoots(QString localRoot, QString remoteRoot)
    {
        m_localRoot = std::move(localRoot);
        m_remoteRoot = std::move(remoteRoot);
    }
    QString local(const QString &remote) const
    {
        return m_localRoot + PathText::withoutTrailingSlashes(remote.mid(m_remoteRoot == u'/' ? 0 : m_remoteRoot.size()));
    }
    virtual void handOver(const QString &localPath) { Q_UNUSED(localPath) }

public:
    // A folder nothing may be written into or removed from, nor its own
    // entries, for anyone but root; or writable again.
    void setWritable(const QString &folder, bool writable)
    {
        const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther;
        if (!QFile::setPermissions(local(folder), writable ? readable | QFileDevice::WriteOwner : readable))
            qWarning() << "could not change the permissions of" << folder;
    }
    void removeAround(const QString &path) override
    {
        const QString at = local(path);
        if (!(QFileInfo(at).isDir() ? QDir(at).removeRecursively() : QFile::remove(at)))
            qWarning() << "could not remove" << path;
    }
    void replaceAround(const QString &path, const RemoteTree &tree) override
    {
        const QString beside = local(path) + QStringLiteral(" (theirs)");
        if (!QDir().mkpath(beside) || !LocalTree::write(beside, tree))
            qWarning() << "could not write beside" << path;
        if (QFileInfo::exists(local(path)))
            removeAround(path);
        if (!QDir().rename(beside, local(path)))
            qWarning() << "could not put in place" << path;
        handOver(local(path));
    }

private:
    QString m_localRoot;
    QString m_remoteRoot;
};

class DoubleBackend : public LocalSideBackend
{
public:
    DoubleBackend() { setRoots(m_root.path(), QStringLiteral("/")); }
    std::shared_ptr<RemoteBackend> backend() const override { return m_backend; }
    void armDownloadFailure(const QString &) override { m_backend->interruptAfterBytes = 5; }
    void disarm() override { m_backend->interruptAfterBytes.reset(); }
    // How a second process of the program reaches the same folder as backend().
    QStringList probeArguments() const { return {QStringLiteral("folder"), m_root.path(), m_backend->connectionId()}; }

private:
    QTemporaryDir m_root;
    std::shared_ptr<FolderBackend> m_backend =
        std::make_shared<FolderBackend>(m_root.path(), RemoteCapability::s3Session | RemoteCapability::rename);
};

class SFTPBackend : public LocalSideBackend
{
public:
    static std::unique_ptr<SFTPBackend> start()
    {
        // Keys go into an agent of the application's own, never the user's.
        qunsetenv("SSH_AUTH_SOCK");
        auto peer = std::make_shared<SSHPeer>();
        if (!peer->start())
            return nullptr;
        const QString user = peer->user();
        const QString work = peer->workFolder();
        return std::unique_ptr<SFTPBackend>(new SFTPBackend(std::move(peer), user, work));
    }
    // The same server through one of its logins whose tools aren't GNU's
    // ("busybox", "bsd": see scripts/peers/sshd); none where it has no such login.
    std::unique_ptr<SFTPBackend> withTools(const QString &dialect) const
    {
        const QString user = m_peer->value(("USER_" + dialect).toLatin1().constData());
        const QString work = m_peer->value(("WORK_" + dialect).toLatin1().constData());
        if (user.isEmpty() || work.isEmpty())
            return nullptr;
        auto other = std::unique_ptr<SFTPBackend>(new SFTPBackend(m_peer, user, work));
        other->m_tools = PathText::child(PathText::parent(work), QStringLiteral("tools-") + dialect);
        return other;
    }
    // Gives this login GNU's "ls" and "stat" in place of its own, or its own
    // back, and logs in again: the server's tools changed between two logins.
    // names, where given, are the only tools given; zone, where given, is
    // the time zone GNU's tools print in (a TZ value), as after a change of
    // the server's zone.
    bool useGnuTools(bool gnu, const QStringList &names = {QStringLiteral("ls"), QStringLiteral("stat"),
                                                           QStringLiteral("find"), QStringLiteral("du")},
                     const QString &zone = QString())
    {
        if (m_tools.isEmpty() || !m_session)
            return false;
        for (const QString &name : names) {
            const QString own = PathText::child(m_tools, name);
            const QString kept = own + QStringLiteral(".own");
            const auto there = [](const QString &path) { return QFileInfo(path).isSymLink() || QFileInfo::exists(path); };
            if (!gnu) {
                if (there(kept) && !(QFile::remove(own) && QFile::rename(kept, own)))
                    return false;
                continue;
            }
            // Every tool the login has of its own, so none holds GNU's others to its dialect.
            if (!there(kept) && !there(own))
                continue;
            if (!(there(kept) ? QFile::remove(own) : QFile::rename(own, kept)))
                return false;
            const QString system = QStringLiteral("/usr/bin/") + name;
            const bool written = zone.isEmpty()
                ? QFile::link(system, own)
                : TestFiles::write(own, "#!/bin/sh\nTZ='" + zone.toUtf8() + "' exec " + system.toUtf8() + " \"$@\"\n")
                    && QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                      | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
            if (!written)
                return false;
        }
        return connectAgain();
    }
    // Has this login's own "ls", "stat", "find" and "du" print times in zone
    // (a TZ value), or as they did where zone is empty, and logs in again:
    // the server's zone changed between two logins.
    bool useOwnToolsInZone(const QString &zone)
    {
        if (m_tools.isEmpty() || !m_session)
            return false;
        for (const QString &name : {QStringLiteral("ls"), QStringLiteral("stat"), QStringLiteral("find"), QStringLiteral("du")}) {
            const QString own = PathText::child(m_tools, name);
            const QString kept = own + QStringLiteral(".unzoned");
            const QFileInfo tool(own);
            if (zone.isEmpty()) {
                if (QFileInfo(kept).isSymLink() || QFileInfo::exists(kept)) {
                    if (!(QFile::remove(own) && QFile::rename(kept, own)))
                        return false;
                }
                continue;
            }
            if (!tool.isSymLink() && !tool.exists())
                continue;
            // One program of several tools (busybox, bsd-tools) is told which by its name.
            const QString program = tool.canonicalFilePath();
            const QByteArray run = QFileInfo(program).fileName() == name
                ? "'" + kept.toUtf8() + "'"
                : "'" + program.toUtf8() + "' " + name.toUtf8();
            if (!QFile::rename(own, kept)
                || !TestFiles::write(own, "#!/bin/sh\nTZ='" + zone.toUtf8() + "' exec " + run + " \"$@\"\n")
                || !QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
                return false;
        }
        return connectAgain();
    }
    // Writes a link at path, a remote path, that leads to target as written.
    bool seedLinkTo(const QString &path, const QByteArray &target)
    {
        if (::symlink(target.constData(), NativePath::encode(local(path)).constData()) != 0)
            return false;
        handOver(local(PathText::parent(path)));
        return true;
    }
    ~SFTPBackend() override
    {
        m_session.reset();
        for (const std::shared_ptr<SFTPSession> &edited : std::as_const(m_editedSessions))
            QCoro::waitFor(edited->disconnect());
        m_editedSessions.clear();
        QCoro::waitFor(m_manager.disconnectAll());
        // The last login of the server ends it.
        if (m_peer.use_count() == 1) {
            SSHRuntime::stopOwnAgent();
            m_peer->stop();
        }
        ConnectionKeychain::remove(m_connection->passphraseKeychainAccount());
    }
    bool isConnected() const { return bool(m_session); }
    std::shared_ptr<RemoteBackend> backend() const override { return m_session; }
    // The login user cannot read a file the tests' user keeps to itself.
    void armDownloadFailure(const QString &remoteFile) override
    {
        if (m_user != QLatin1String("root") || geteuid() != 0) {
            ::chown(QFile::encodeName(remoteFile).constData(), geteuid(), getegid());
            QFile::setPermissions(remoteFile, QFile::Permissions());
        }
    }
    // scp passes over sockets, but follows links: one that leads nowhere stops it.
    void armUploadFailure(const QString &localFolder) override
    {
        QFile::link(QStringLiteral("/nonexistent/corvanthel-contract"), localFolder + QStringLiteral("/zz-poison.link"));
    }

    void seedLargeFile(const QString &folder, const QString &name) override
    {
        const QString path = local(folder) + u'/' + name;
        if (!ProcessWatch::writeHugeFile(path))
            qWarning() << "could not seed" << path;
        handOver(path);
    }
    // An upload arrives under a hidden temporary beside its target.
    bool copyArriving(const QString &folder) override
    {
        return !QDir(local(folder)).entryList({QStringLiteral(".corvanthel-upload-*")}, QDir::Files | QDir::Hidden).isEmpty();
    }
    void cutConnection() override
    {
        if (m_session && m_session->sshClient())
            ::kill(pid_t(m_session->sshClient()->masterProcessId()), SIGKILL);
    }

    // The same server under another name: a settle there would change the
    // very folder the record describes, so nothing to seed apart.
    std::shared_ptr<RemoteBackend> sessionOnOtherServer() override
    {
        if (!m_edited) {
            m_edited = std::make_unique<SFTPConnection>(m_connection->name(), QStringLiteral("localhost"),
                                                        m_connection->port(), m_connection->username(),
                                                        m_connection->sshKeyPath());
            m_edited->setUuid(m_connection->uuid());
        }
        // A bare session: a manager's would start a recovery of its own beside the case's.
        auto session = std::make_shared<SFTPSession>(m_edited.get());
        auto connect = [&]() -> QCoro::Task<> {
            try {
                co_await session->connect();
                m_editedSessions.append(session);
            } catch (const AppError &error) {
                qWarning().noquote() << "the edited SFTP session did not connect:" << error.userMessage();
            }
        };
        QCoro::waitFor(connect());
        return m_editedSessions.contains(session) ? session : nullptr;
    }

    // How a second process of the program reaches the same server as backend().
    QStringList probeArguments() const
    {
        return {QStringLiteral("sftp"),     m_connection->server(), QString::number(m_connection->port()),
                m_connection->username(),   m_peer->value("KEY"),   m_peer->value("KNOWN_HOSTS"),
                m_connection->uuid()};
    }

protected:
    void handOver(const QString &localPath) override { m_peer->handOver(localPath, m_user); }

private:
    // Logs in again, as after a change on the server between two logins.
    bool connectAgain()
    {
        bool connected = false;
        auto again = [&]() -> QCoro::Task<> {
            co_await m_session->disconnect();
            try {
                co_await m_session->connect();
                connected = true;
            } catch (const AppError &error) {
                qWarning().noquote() << "the SFTP session did not connect again:" << error.userMessage();
            }
        };
        QCoro::waitFor(again());
        return connected;
    }
    SFTPBackend(std::shared_ptr<SSHPeer> peer, QString user, const QString &work)
        : m_peer(std::move(peer))
        , m_user(std::move(user))
        , m_connection(std::make_unique<SFTPConnection>(QStringLiteral("Contract server"), QStringLiteral("127.0.0.1"),
                                                        m_peer->port(), m_user, m_peer->value("KEY")))
    {
        setRoots(work, work);
        ConnectionKeychain::save(m_peer->value("KEY_PASSPHRASE"), m_connection->passphraseKeychainAccount());
        auto connect = [this]() -> QCoro::Task<> {
            try {
                m_session = co_await m_manager.connectSession(m_connection.get());
            } catch (const AppError &error) {
                qWarning().noquote() << "the SFTP session did not connect:" << error.userMessage();
            }
        };
        QCoro::waitFor(connect());
    }

    std::shared_ptr<SSHPeer> m_peer;
    const QString m_user;
    // Where the login's own tools are, for a login that has them.
    QString m_tools;
    std::unique_ptr<SFTPConnection> m_connection;
    ConnectionManager m_manager;
    std::shared_ptr<SFTPSession> m_session;
    // The connection as edited to lead elsewhere, and its sessions.
    std::unique_ptr<SFTPConnection> m_edited;
    QList<std::shared_ptr<SFTPSession>> m_editedSessions;

public:
    std::shared_ptr<RemoteBackend> sessionOfAnotherConnection() override
    {
        if (!m_another) {
            m_another = std::make_unique<SFTPConnection>(QStringLiteral("Contract server, again"), m_connection->server(),
                                                         m_connection->port(), m_connection->username(),
                                                         m_connection->sshKeyPath());
            ConnectionKeychain::save(m_peer->value("KEY_PASSPHRASE"), m_another->passphraseKeychainAccount());
        }
        auto session = std::make_shared<SFTPSession>(m_another.get());
        auto connect = [&]() -> QCoro::Task<> {
            try {
                co_await session->connect();
                m_editedSessions.append(session);
            } catch (const AppError &error) {
                qWarning().noquote() << "the second connection's SFTP session did not connect:" << error.userMessage();
            }
        };
        QCoro::waitFor(connect());
        return m_editedSessions.contains(session) ? session : nullptr;
    }

private:
    std::unique_ptr<SFTPConnection> m_another;
};

class DesktopBackend : public LocalSideBackend
{
public:
    DesktopBackend()
    {
        setRoots(m_account.root, QStringLiteral("/"));
        GoogleDriveDesktopSession::Options options;
        // No sync application runs here: content only in the cloud cannot be fetched.
        options.isDesktopAppRunning = [] { return false; };
        m_session = std::make_shared<GoogleDriveDesktopSession>(&m_account.connection, m_account.root, options);
    }
    std::shared_ptr<RemoteBackend> backend() const override { return m_session; }
    // Content only in the cloud, which nothing on this computer can fetch.
    void armDownloadFailure(const QString &remoteFile) override { CloudFixture::markCloudOnly(local(remoteFile)); }
    // Whether the account folder keeps the sync state; the reason when it does not.
    QString attributesProblem() const { return CloudFixture::userAttributesProblem(m_account.root); }

private:
    CloudFixture::AccountFolder m_account;
    std::shared_ptr<GoogleDriveDesktopSession> m_session;

public:
    std::shared_ptr<RemoteBackend> sessionOfAnotherConnection() override
    {
        GoogleDriveDesktopSession::Options options;
        options.isDesktopAppRunning = [] { return false; };
        return std::make_shared<GoogleDriveDesktopSession>(&m_another, m_account.root, options);
    }

private:
    GoogleDriveConnection m_another{QStringLiteral("Drive, again"), QStringLiteral("ada@example.com"), QString(),
                                    m_account.root};
};

// The signature-checking S3 peer, reached through a relay that can cut requests.
class S3Backend : public ContractBackend
{
public:
    static std::unique_ptr<S3Backend> start()
    {
        // "other" is where the connection may be edited to point.
        auto peer = std::make_unique<S3Peer>(QStringList{QStringLiteral("contract"), QStringLiteral("other")});
        if (!peer->isRunning())
            return nullptr;
        // A request the relay cuts is sent again after pauses of a few milliseconds, not a few hundred.
        S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4));
        return std::unique_ptr<S3Backend>(new S3Backend(std::move(peer)));
    }
    std::shared_ptr<RemoteBackend> backend() const override { return m_session; }
    QString freshFolder() override
    {
        const QString name = nextName();
        QCoro::waitFor(m_client->client().putEmptyObject(name + u'/'));
        return u'/' + name;
    }
    void seed(const QString &folder, const RemoteTree &tree) override
    {
        const QString prefix = prefixOf(folder);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().endsWith(u'/')) {
                QCoro::waitFor(m_client->client().putEmptyObject(prefix + it.key()));
            } else {
                const QString source = m_scratch.filePath(QStringLiteral("seed"));
                TestFiles::write(source, it.value());
                QCoro::waitFor(m_client->client().uploadFile(source, prefix + it.key(), {}));
            }
        }
    }
    // A key's folders count whether or not a marker object names them.
    RemoteTree stored(const QString &folder) override { return storedThrough(*m_client, folder); }

    // The connection edited to another bucket of the same server (its uuid
    // kept), as a session started after the edit sees it.
    std::shared_ptr<S3Session> sessionOn(const QString &bucket)
    {
        const QString before = m_connection->bucket();
        m_connection->setBucket(bucket);
        auto session = std::make_shared<S3Session>(m_connection.get(), QString::fromLatin1(S3Peer::secret));
        m_connection->setBucket(before);
        return session;
    }
    std::shared_ptr<RemoteBackend> sessionOnOtherServer() override { return sessionOn(QStringLiteral("other")); }
    std::shared_ptr<RemoteBackend> sessionOnOwnServer() override { return sessionOn(QStringLiteral("contract")); }
    void seedOnOtherServer(const QString &folder, const RemoteTree &tree) override { seedIn(QStringLiteral("other"), folder, tree); }
    RemoteTree storedOnOtherServer(const QString &folder) override { return storedIn(QStringLiteral("other"), folder); }

    // What another bucket holds below the folder, and seeding it.
    RemoteTree storedIn(const QString &bucket, const QString &folder)
    {
        return storedThrough(*directClient(bucket), folder);
    }
    void seedIn(const QString &bucket, const QString &folder, const RemoteTree &tree)
    {
        S3Session &client = *directClient(bucket);
        QCoro::waitFor(client.client().putEmptyObject(prefixOf(folder)));
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().endsWith(u'/')) {
                QCoro::waitFor(client.client().putEmptyObject(prefixOf(folder) + it.key()));
            } else {
                const QString source = m_scratch.filePath(QStringLiteral("seed"));
                TestFiles::write(source, it.value());
                QCoro::waitFor(client.client().uploadFile(source, prefixOf(folder) + it.key(), {}));
            }
        }
    }
    // How a second process of the program reaches the same bucket as backend().
    QStringList probeArguments() const
    {
        return {QStringLiteral("s3"), m_connection->endpoint(), m_connection->region(), m_connection->bucket(),
                m_connection->accessKeyId(), m_connection->uuid()};
    }

private:
    S3Session *directClient(const QString &bucket)
    {
        if (bucket == m_direct->bucket())
            return m_client.get();
        if (!m_others.contains(bucket)) {
            auto connection = std::make_shared<S3Connection>(QStringLiteral("Direct"), m_peer->endpoint(),
                                                             QStringLiteral("us-east-1"), bucket,
                                                             QString::fromLatin1(S3Peer::accessKey), true);
            m_others.insert(bucket, {connection, std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret))});
        }
        return m_others.value(bucket).second.get();
    }
    RemoteTree storedThrough(S3Session &client, const QString &folder)
    {
        const QString prefix = prefixOf(folder);
        RemoteTree tree;
        const QList<S3ObjectListing::Object> objects = QCoro::waitFor(client.client().listAllObjects(prefix));
        for (const S3ObjectListing::Object &object : objects) {
            const QString relative = object.key.mid(prefix.size());
            if (relative.isEmpty())
                continue;
            if (relative.endsWith(u'/')) {
                tree.insert(relative, QByteArray());
                continue;
            }
            const QString target = m_scratch.filePath(QStringLiteral("stored"));
            QFile::remove(target);
            tree.insert(relative, readObject(client, object.key, target));
        }
        return LocalTree::withFolders(tree);
    }

public:
    // The relay cuts every request that names the file.
    void armUploadFailure(const QString &) override { m_proxy->cutMarker = "zz-poison"; }
    void armDownloadFailure(const QString &remoteFile) override
    {
        m_proxy->cutMarker = PathText::lastComponent(remoteFile).toUtf8();
    }
    void disarm() override { m_proxy->cutMarker.clear(); }
    int cuts() const { return m_proxy->cuts; }

private:
    explicit S3Backend(std::unique_ptr<S3Peer> peer)
        : m_peer(std::move(peer))
        , m_proxy(std::make_unique<FaultProxy>(quint16(QUrl(m_peer->endpoint()).port())))
        , m_connection(std::make_unique<S3Connection>(QStringLiteral("Contract bucket"),
                                                      QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port()),
                                                      QStringLiteral("us-east-1"), QStringLiteral("contract"),
                                                      QString::fromLatin1(S3Peer::accessKey), true))
        , m_session(std::make_shared<S3Session>(m_connection.get(), QString::fromLatin1(S3Peer::secret)))
        , m_direct(std::make_unique<S3Connection>(QStringLiteral("Contract bucket, direct"), m_peer->endpoint(),
                                                  QStringLiteral("us-east-1"), QStringLiteral("contract"),
                                                  QString::fromLatin1(S3Peer::accessKey), true))
        , m_client(std::make_unique<S3Session>(m_direct.get(), QString::fromLatin1(S3Peer::secret)))
    {
    }
    static QString prefixOf(const QString &folder) { return PathText::withoutTrailingSlashes(folder).mid(1) + u'/'; }

    // The test server can keep what a cut upload left of an object and then
    // never send all the bytes it announces for it: such an object reads as
    // "<unreadable>" after a while instead of stopping the case.
    QByteArray readObject(S3Session &client, const QString &key, const QString &target)
    {
        const auto stop = std::make_shared<RemoteCancellation>();
        QTimer::singleShot(std::chrono::seconds(10), stop.get(),
                           [weak = std::weak_ptr<RemoteCancellation>(stop)] {
                               if (const std::shared_ptr<RemoteCancellation> running = weak.lock())
                                   running->cancel();
                           });
        QByteArray content = QByteArrayLiteral("<unreadable>");
        auto reading = [&]() -> QCoro::Task<> {
            try {
                co_await client.client().downloadObject(key, target, {}, stop);
                content = TestFiles::read(target);
            } catch (const AppError &) {
            }
        };
        QCoro::waitFor(reading());
        return content;
    }

    std::unique_ptr<S3Peer> m_peer;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<S3Connection> m_connection;
    std::shared_ptr<S3Session> m_session;
    // The same bucket without the relay, for setting up and checking.
    std::unique_ptr<S3Connection> m_direct;
    std::unique_ptr<S3Session> m_client;
    QHash<QString, std::pair<std::shared_ptr<S3Connection>, std::shared_ptr<S3Session>>> m_others;
    QTemporaryDir m_scratch;

public:
    // The same bucket through the same relay, saved a second time.
    // A session of its own each time, as a fresh start opens one: a case may end the one it was given.
    std::shared_ptr<RemoteBackend> sessionOfAnotherConnection() override
    {
        secondConnection();
        return std::make_shared<S3Session>(m_secondConnection.get(), QString::fromLatin1(S3Peer::secret));
    }
    // The relay in front of the bucket, for cases that fail, hold or delay its requests.
    FaultProxy &proxy() { return *m_proxy; }
    // A second saved connection of the user's to the same bucket through the
    // same relay, with a uuid of its own.
    std::shared_ptr<S3Session> secondConnection()
    {
        if (!m_second) {
            m_secondConnection = std::make_unique<S3Connection>(QStringLiteral("Walk S3 copy"), m_connection->endpoint(),
                                                                m_connection->region(), m_connection->bucket(),
                                                                m_connection->accessKeyId(), true);
            m_second = std::make_shared<S3Session>(m_secondConnection.get(), QString::fromLatin1(S3Peer::secret));
        }
        return m_second;
    }
    // Deletes an item around the backend and the relay, as another client would.
    void removeAround(const QString &path, bool isDirectory) { QCoro::waitFor(m_client->deleteItem(path, isDirectory)); }
    // A folder's keys and a file's key of the name: whichever the item is goes.
    void removeAround(const QString &path) override
    {
        removeAround(path, true);
        removeAround(path, false);
    }

private:
    std::unique_ptr<S3Connection> m_secondConnection;
    std::shared_ptr<S3Session> m_second;
};

// The fake Google; its in-memory Drive is the remote side.
class DriveBackend : public ContractBackend
{
public:
    static constexpr auto folderType = "application/vnd.google-apps.folder";

    DriveBackend()
    {
        m_fixture.uuid = m_connection.uuid();
        m_fixture.storeRefreshToken();
        auto create = [this]() -> QCoro::Task<> {
            try {
                m_session = co_await GoogleDriveSession::create(&m_connection);
            } catch (const AppError &error) {
                qWarning().noquote() << "the Drive session did not start:" << error.userMessage();
            }
        };
        QCoro::waitFor(create());
        // Retries of refused requests come at once.
        if (m_session)
            m_session->client().setSleeper([](int) -> QCoro::Task<> { co_return; });
    }
    bool isConnected() const { return bool(m_session); }
    std::shared_ptr<RemoteBackend> backend() const override { return m_session; }
    QString freshFolder() override
    {
        const QString name = nextName();
        server().add(newId(), name, QLatin1String(folderType), QStringLiteral("root")).sized = false;
        return u'/' + name;
    }
    void seed(const QString &folder, const RemoteTree &tree) override
    {
        const QString base = idOf(folder);
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            const QStringList parts = PathText::withoutTrailingSlashes(it.key()).split(u'/');
            const QString parent = idBelow(base, parts.mid(0, parts.size() - 1));
            const QString existing = childId(parent, parts.last());
            if (it.key().endsWith(u'/'))
                server().add(newId(), parts.last(), QLatin1String(folderType), parent).sized = false;
            else if (!existing.isEmpty() && server().files.value(existing).mimeType != QLatin1String(folderType))
                // As another client writes a file Drive has: a new version under the same id.
                server().rewrite(existing, it.value());
            else
                server().add(newId(), parts.last(), QStringLiteral("application/octet-stream"), parent, it.value());
        }
    }
    bool seedLink(const QString &path, const QString &target) override
    {
        const QString targetId = idOf(target);
        const QString parentId = idOf(PathText::parent(path));
        if (targetId.isEmpty() || parentId.isEmpty())
            return false;
        server().addShortcut(newId(), PathText::lastComponent(path), parentId, targetId,
                             server().files.value(targetId).mimeType);
        return true;
    }
    // A Google Doc named name in folder, and another client's edit of one
    // (no content to download, size 0 before and after).
    void seedDocument(const QString &folder, const QString &name)
    {
        server().add(newId(), name, QStringLiteral("application/vnd.google-apps.document"), idOf(folder));
    }
    void editDocument(const QString &folder, const QString &name) { server().edit(childId(idOf(folder), name)); }
    // The id of the file at path (of twins, the first seeded).
    QString idAt(const QString &path) { return idOf(path); }
    // Another file of the name beside the one at path, as Drive lets a
    // folder hold twins; its id.
    QString seedTwin(const QString &path, const QByteArray &content)
    {
        const QString id = newId();
        server().add(id, PathText::lastComponent(path), QStringLiteral("application/octet-stream"),
                     idOf(PathText::parent(path)), content);
        return id;
    }
    // Another client's new version of the file of that id, and its move of it to the Drive's Trash.
    void rewriteId(const QString &id, const QByteArray &content) { server().rewrite(id, content); }
    void trashId(const QString &id) { server().files[id].trashed = true; }
    // Whether the file of that id was asked to be deleted for good, and how many times.
    qsizetype deletesOf(const QString &id)
    {
        return std::count_if(server().requests.cbegin(), server().requests.cend(), [&id](const auto &request) {
            return request.method == "DELETE" && request.path == QLatin1String("/drive/v3/files/") + id;
        });
    }
    RemoteTree stored(const QString &folder) override
    {
        RemoteTree tree;
        collect(idOf(folder), QString(), tree);
        return tree;
    }
    // The upload session of the file is refused for good.
    void armUploadFailure(const QString &) override
    {
        server().script(
            [](const FakeGoogleServer::Request &request) {
                return request.path.startsWith(QLatin1String("/upload/")) && request.body.contains("zz-poison");
            },
            FakeGoogleServer::driveError(403, QStringLiteral("forbidden")), 1000);
    }
    // The file's content stops short of what it announced.
    void armDownloadFailure(const QString &remoteFile) override
    {
        const QString id = idOf(remoteFile);
        server().script(
            [id](const FakeGoogleServer::Request &request) {
                return request.path == QLatin1String("/drive/v3/files/") + id
                    && request.queryValue(QStringLiteral("alt")) == QLatin1String("media");
            },
            FakeGoogleServer::Response{200, "cut", {}, 100000}, 1000);
    }
    void disarm() override { server().scripts.clear(); }
    // Files in the Drive's Trash under the hidden names a replace writes.
    QStringList hiddenNamesInTrash()
    {
        QStringList names;
        for (const FakeGoogleServer::File &file : std::as_const(server().files)) {
            if (file.trashed && file.name.startsWith(QLatin1String(".corvanthel-")))
                names.append(file.name);
        }
        return names;
    }

private:
    FakeGoogleServer &server() { return *m_fixture.server; }
    QString newId() { return QStringLiteral("seeded-%1").arg(++m_ids); }

    // A folder before a file of the same name: the path may lead further down.
    QString childId(const QString &parent, const QString &name)
    {
        QString found;
        for (const FakeGoogleServer::File &file : std::as_const(server().files)) {
            if (file.parent != parent || file.name != name || file.trashed)
                continue;
            if (file.mimeType == QLatin1String(folderType))
                return file.id;
            if (found.isEmpty())
                found = file.id;
        }
        return found;
    }
    QString idBelow(QString id, const QStringList &names)
    {
        for (const QString &name : names)
            id = childId(id, name);
        return id;
    }
    QString idOf(const QString &path)
    {
        return idBelow(QStringLiteral("root"), PathText::withoutTrailingSlashes(path).mid(1).split(u'/', Qt::SkipEmptyParts));
    }
    void collect(const QString &id, const QString &prefix, RemoteTree &tree)
    {
        for (const FakeGoogleServer::File &file : std::as_const(server().files)) {
            if (file.parent != id || file.trashed)
                continue;
            if (file.mimeType == QLatin1String(folderType)) {
                tree.insert(prefix + file.name + u'/', QByteArray());
                collect(file.id, prefix + file.name + u'/', tree);
            } else {
                tree.insert(prefix + file.name, file.content);
            }
        }
    }

public:
    // Gone with what lies below it, as after another client's delete and an emptied Trash.
    void removeAround(const QString &path) override
    {
        QStringList ids{idOf(path)};
        if (ids.first().isEmpty())
            return;
        while (!ids.isEmpty()) {
            const QString id = ids.takeFirst();
            for (auto it = server().files.begin(); it != server().files.end();) {
                if (it->parent == id)
                    ids.append(it->id);
                it = it->id == id ? server().files.erase(it) : std::next(it);
            }
        }
    }

private:
    DriveFixture m_fixture;
    GoogleDriveConnection m_connection{QStringLiteral("Contract Drive"), QStringLiteral("ada@example.com"),
                                       QStringLiteral("Ada")};
    std::shared_ptr<GoogleDriveSession> m_session;
    int m_ids = 0;
};

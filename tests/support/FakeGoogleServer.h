/*
 * Speaks HTTP over plain TCP sockets so that a client can list, download, change and upload files
 * held in a hash. serve() gathers a connection's bytes until a request is complete, records it and
 * passes it to answer(), which tries the scripts, then the token endpoint, then the access token
 * check, then the Drive paths; write() sends the result. The public fields are both set-up and
 * evidence: a test sets them, runs the client, then reads the counters and requests. Signing in
 * goes through approve() and then token(); an upload goes through openUpload() and then
 * finishUpload(), joined by a session path.
 */
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>

// A small Google of our own on 127.0.0.1 for the Drive tests: the Drive v3
// paths the client uses (files, paging, export, resumable upload, about) over
// an in-memory Drive, and an OAuth token endpoint that checks PKCE and the
// grant types. Scripts put answers in front of it (401s, 429s, 5xx, cut-short
// downloads). Every request is recorded.
class FakeGoogleServer : public QObject
{
public:
    // One parsed request, filled in by serve() and kept by value in requests, so it can be read
    // after its connection is gone.
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query as sent, still encoded
        QString path;      // decoded
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        // Percent escapes are undone here, so a test compares plain text. A missing name gives an
        // empty string, the same as an empty value.
        QString queryValue(const QString &name) const { return query.queryItemValue(name, QUrl::FullyDecoded); }
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    // What write() turns into bytes. Content-Length and, where there is a body, Content-Type are
    // added there, so headers holds just the extras, such as Location.
    struct Response
    {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Claim this many body bytes but close after sending `body`: a download cut short.
        std::optional<qint64> claimedLength;
        // With claimedLength: keep the connection open and silent after `body`, as a stalled server would.
        bool stalls = false;
    };

    // One entry of the Drive, folders and shortcuts included: mimeType alone tells them apart, and
    // parent holds the id of the one folder it lies in.
    struct File
    {
        QString id;
        QString name;
        QString mimeType;
        QString parent;
        bool trashed = false;
        QByteArray content;
        std::optional<QString> shortcutTarget;
        // Left unset, the shortcut is reported without a targetMimeType, so the client has to do
        // without it.
        std::optional<QString> shortcutTargetMime;
        bool sized = true; // whether "size" is reported
        // Content revisions (the head revision's number) and changes of any
        // kind, a rename included, each of which moves modifiedTime as Drive does.
        int revision = 1;
        // Seconds added to a fixed start time in resource(): modifiedTime depends on this count
        // and not on the clock, so two runs report the same times.
        int changes = 0;
    };

    // A scripted answer: taken for the first `times` requests it matches.
    struct Script
    {
        std::function<bool(const Request &)> matches;
        Response response;
        // Counted down by answer(), which drops the script when it reaches zero; even 0 here gives
        // one answer.
        int times = 1;
    };

    explicit FakeGoogleServer(QObject *parent = nullptr)
        : QObject(parent)
    {
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port, so several servers can run at once. baseUrl()
        // then reads the port that was picked.
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            qFatal("The fake Google server could not listen on 127.0.0.1");
    }

    // Has no trailing slash, which openUpload() relies on when it appends a session path that
    // begins with one.
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    // --- the Drive ---
    QHash<QString, File> files;
    // Files deleted for good (DELETE), not trashed.
    int deletions = 0;
    // The most children list() puts in one answer. It must be above zero: with 0, a folder that
    // has children would give empty pages, each with a token for the same offset. A small value
    // makes the client page through even a short folder.
    int pageSize = 1000;
    QString accountEmail = QStringLiteral("ada@example.com");
    QString accountName = QStringLiteral("Ada Lovelace");

    // Puts a file in the Drive without any request. Use each id once, since a second add would
    // replace the File but leave its id twice in m_order and so twice in a listing. Change the
    // File through the returned reference at once: QHash does not promise that it outlives a later
    // insertion.
    File &add(const QString &id, const QString &name, const QString &mimeType, const QString &parent,
              const QByteArray &content = QByteArray())
    {
        File file;
        file.id = id;
        file.name = name;
        file.mimeType = mimeType;
        file.parent = parent;
        file.content = content;
        m_order.append(id);
        files.insert(id, file);
        return files[id];
    }
    // Another client's new version of a file under the same id, as Drive
    // keeps it: a new head revision and checksum, whatever the size.
    void rewrite(const QString &id, const QByteArray &content)
    {
        // The id must have been added before: operator[] would otherwise insert an empty File that
        // m_order does not know, so no listing would show it.
        File &file = files[id];
        file.content = content;
        ++file.revision;
        ++file.changes;
    }
    // Another client's edit of a Google Doc: no content of its own to
    // download, size 0 before and after; only its modifiedTime moves.
    void edit(const QString &id) { ++files[id].changes; }
    // True for folders and shortcuts as well as documents, since their types share this prefix.
    // resource() leaves out size, checksum and head revision for them.
    static bool isNative(const File &file) { return file.mimeType.startsWith(QLatin1String("application/vnd.google-apps.")); }
    File &addShortcut(const QString &id, const QString &name, const QString &parent, const QString &target,
                      const std::optional<QString> &targetMime)
    {
        File &file = add(id, name, QStringLiteral("application/vnd.google-apps.shortcut"), parent);
        file.shortcutTarget = target;
        file.shortcutTargetMime = targetMime;
        file.sized = false;
        return file;
    }

    // --- OAuth ---
    QString clientId = QStringLiteral("fixture-client.apps.googleusercontent.com");
    QString clientSecret; // when set, every grant must carry it
    QString refreshToken = QStringLiteral("refresh+one/two");
    // Reported in the token answer; when empty, the scope field is left out altogether.
    QString grantedScope = QStringLiteral("https://www.googleapis.com/auth/drive");
    bool issueRefreshToken = true;
    // When set, a refresh grant replaces refreshToken with this value and reports it, and the
    // token used before is refused from then on.
    std::optional<QString> rotateRefreshTokenTo;
    // Only reported as expires_in. Nothing expires here by itself: to end a token early, take it
    // out of validAccessTokens.
    qint64 accessTokenLifetime = 3600;
    int tokenRequests = 0;
    // token() appends to it and answer() checks against it. Clearing it makes the tokens issued so
    // far earn a 401, while a refresh still works.
    QStringList validAccessTokens;

    // What a browser shows and sends back after the user approves: the
    // redirect with a fresh code bound to the request's PKCE challenge.
    QUrl approve(const QUrl &authorizationUrl)
    {
        const QUrlQuery query(authorizationUrl);
        const QString code = QStringLiteral("code+%1").arg(++m_codeCounter);
        // Kept for token(), which grants the code only to a request whose verifier hashes to this
        // challenge and whose redirect URI is the same.
        m_codes.insert(code, {query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded),
                              query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)});
        QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery back;
        // Encoded by hand because QUrlQuery leaves a plus sign as it is: code+1 has to travel as
        // code%2B1, or a receiver that reads a plus as a space would get another code.
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(
                                                       query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded))));
        // The query is already encoded, so it is taken over as it stands. It replaces any query
        // the redirect URI had.
        redirect.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return redirect;
    }

    // In order of arrival, refused, scripted and silent ones included. A held upload is not among
    // them, as its request never became complete.
    QList<Request> requests;
    // Tried from the front, so of two scripts that match the same request the earlier one is used
    // up first.
    QList<Script> scripts;
    // Requests whose path begins with this are acted on at once but answered
    // only lateAnswerMs later: a server that stored an upload and is slow to say so.
    QString lateAnswerPrefix;
    int lateAnswerMs = 0;
    // Late answers whose time came, whether or not the client still waited for them.
    int lateAnswersDue = 0;
    // Requests whose path begins with this are recorded but neither acted on
    // nor answered: a server gone silent. Connections the client closed while
    // such a request waited on them count in silentDrops.
    QString silentPrefix;
    int silentDrops = 0;
    // Once this much of an upload's body has come, the server reads no more
    // of that connection and never answers: the client cannot send the rest,
    // an upload held part-way. Each hold counts in heldUploads.
    std::optional<qint64> holdUploadsAfter;
    int heldUploads = 0;

    void script(std::function<bool(const Request &)> matches, Response response, int times = 1)
    {
        scripts.append(Script{std::move(matches), std::move(response), times});
    }
    // Compares the decoded path by prefix: /drive/v3/files also finds /drive/v3/files/f1, but not
    // /upload/drive/v3/files.
    QList<Request> requestsTo(const QString &pathPrefix) const
    {
        QList<Request> found;
        for (const Request &request : requests) {
            if (request.path.startsWith(pathPrefix))
                found.append(request);
        }
        return found;
    }
    static Response json(int status, const QJsonObject &object)
    {
        return Response{status, QJsonDocument(object).toJson(QJsonDocument::Compact), {}, std::nullopt};
    }
    // Builds the nested error object of the Drive API, with the reason in the first entry of
    // errors. The status is repeated as code inside the body.
    static Response driveError(int status, const QString &reason, const QString &message = QStringLiteral("refused"))
    {
        QJsonObject item{{QStringLiteral("reason"), reason}};
        return json(status, QJsonObject{{QStringLiteral("error"),
                                         QJsonObject{{QStringLiteral("code"), status},
                                                     {QStringLiteral("message"), message},
                                                     {QStringLiteral("errors"), QJsonArray{item}}}}});
    }

private:
    // Reads requests from one connection for as long as it lives. TCP may cut a request anywhere
    // or join several, so unread bytes wait in the socket's "buffer" property between signals. The
    // flags "held" and "silent" are properties too, which ties them to the one connection they
    // describe.
    void serve(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            // The flag was set when a silent request came in. A connection counts once, however
            // many such requests it carried.
            if (socket->property("silent").toBool())
                ++silentDrops;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Leaves the bytes unread in Qt's buffer; reading them would make room and let the
            // sender go on.
            if (socket->property("held").toBool())
                return;
            QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
            while (true) {
                // The blank line ends the headers. Until it has come there is nothing to parse,
                // and the bytes are kept for the next signal.
                const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                if (headEnd < 0)
                    break;
                Request request;
                // Splitting at the line feed leaves a carriage return on each line, which the
                // trimming below removes.
                const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
                const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
                if (requestLine.size() < 2)
                    break;
                request.method = requestLine[0];
                request.target = requestLine[1];
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                }
                // No Content-Length means no body, as with a plain GET. The body length comes from
                // this header alone.
                const qsizetype length = request.headers.value("content-length", "0").toLongLong();
                // Holds an upload only while part of it is still to come. With a limit of 100 and
                // a length of 1000, 150 body bytes are enough to hold it, but an upload whose 1000
                // bytes are already here is answered as usual. The 4 is the blank line's own
                // length.
                if (holdUploadsAfter && request.target.startsWith("/upload-session/")
                    && buffer.size() - (headEnd + 4) >= *holdUploadsAfter && buffer.size() < headEnd + 4 + length) {
                    // Qt stops taking bytes from the system once its buffer is full, and so does the sender.
                    socket->setProperty("held", true);
                    socket->setReadBufferSize(1);
                    ++heldUploads;
                    return;
                }
                // The body is not complete yet: keep the bytes and parse the head again when more
                // arrive.
                if (buffer.size() < headEnd + 4 + length)
                    break;
                request.body = buffer.mid(headEnd + 4, length);
                // Takes off exactly one request. What follows is the start of the next one on the
                // same connection, which the loop goes on to parse.
                buffer.remove(0, headEnd + 4 + length);
                // The host is made up, as the request line carries only path and query; it lets
                // QUrl do the splitting and decoding.
                const QUrl url = QUrl::fromEncoded("http://fixture" + request.target);
                request.path = url.path(QUrl::FullyDecoded);
                request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
                // Recorded before it is decided whether and how to answer, so silent and refused
                // requests show up as well.
                requests.append(request);
                if (!silentPrefix.isEmpty() && request.path.startsWith(silentPrefix)) {
                    socket->setProperty("silent", true);
                    continue;
                }
                // Runs before the delay below, so that a late upload is already stored while the
                // client waits, and may be gone when it gives up.
                const Response response = answer(request);
                if (!lateAnswerPrefix.isEmpty() && request.path.startsWith(lateAnswerPrefix))
                    QTimer::singleShot(lateAnswerMs, this, [this, socket = QPointer<QTcpSocket>(socket), response] {
                        // Counted before the socket is looked at. The client may have closed by
                        // now and the socket been deleted, in which case the QPointer is null and
                        // nothing is written.
                        ++lateAnswersDue;
                        if (socket)
                            write(socket, response);
                    });
                else
                    write(socket, response);
            }
            // Keeps what the loop could not use, be it part of a request or nothing.
            socket->setProperty("buffer", buffer);
        });
    }

    void write(QTcpSocket *socket, const Response &response)
    {
        // The reason phrase is a mere X: the number is what carries the meaning.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (!response.body.isEmpty() || response.claimedLength)
            head += "Content-Type: application/json; charset=UTF-8\r\n";
        // With a body of 10 bytes and a claimedLength of 100 this says 100, so the client goes on
        // waiting for 90 bytes that never come.
        head += "Content-Length: " + QByteArray::number(response.claimedLength.value_or(response.body.size())) + "\r\n";
        head += response.claimedLength ? "Connection: close\r\n\r\n" : "\r\n";
        socket->write(head + response.body);
        // Closing early is what makes the download look cut short. With stalls set, the connection
        // stays open and the client has to notice the silence by itself.
        if (response.claimedLength && !response.stalls) {
            socket->flush();
            socket->disconnectFromHost();
        }
    }

    // Picks the answer, and the order matters. Scripts stand before the token endpoint and the
    // access token check, so they can replace either, and a scripted request changes nothing in
    // the Drive. An unknown path gets 404 only with a valid token, and 401 without one.
    Response answer(const Request &request)
    {
        for (qsizetype i = 0; i < scripts.size(); ++i) {
            if (scripts[i].matches(request)) {
                // Copied first, because removing the script below destroys the original.
                Response response = scripts[i].response;
                if (--scripts[i].times <= 0)
                    scripts.removeAt(i);
                return response;
            }
        }
        if (request.path == QLatin1String("/token"))
            return token(request);
        // An upload session is reached by its path alone, without an access token: the token was
        // checked when the session was opened.
        if (!request.path.startsWith(QLatin1String("/upload-session/"))) {
            const QByteArray auth = request.header("authorization");
            // The 7 skips "Bearer " with its space, leaving the bare token.
            if (!auth.startsWith("Bearer ") || !validAccessTokens.contains(QString::fromUtf8(auth.mid(7))))
                return driveError(401, QStringLiteral("authError"), QStringLiteral("Invalid Credentials"));
        }
        if (request.path == QLatin1String("/drive/v3/about")) {
            return json(200, QJsonObject{{QStringLiteral("user"),
                                          QJsonObject{{QStringLiteral("emailAddress"), accountEmail},
                                                      {QStringLiteral("displayName"), accountName}}}});
        }
        if (request.path == QLatin1String("/drive/v3/files") && request.method == "GET")
            return list(request);
        // Creates an entry from metadata alone, which is how folders are made. Only the first
        // parent counts, as a File has just one.
        if (request.path == QLatin1String("/drive/v3/files") && request.method == "POST") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            File &folder = add(newId(), body.value(QStringLiteral("name")).toString(),
                               body.value(QStringLiteral("mimeType")).toString(),
                               body.value(QStringLiteral("parents")).toArray().first().toString());
            folder.sized = false;
            return json(200, resource(folder));
        }
        if (request.path.startsWith(QLatin1String("/drive/v3/files/")))
            return fileRequest(request);
        if (request.path.startsWith(QLatin1String("/upload/drive/v3/files")))
            return openUpload(request);
        if (request.path.startsWith(QLatin1String("/upload-session/")))
            return finishUpload(request);
        return Response{404, QByteArray(), {}, std::nullopt};
    }

    QString newId() { return QStringLiteral("new-%1").arg(++m_idCounter); }

    // The JSON for one file, shared by listings, single requests and the answers to changes, so
    // that they agree with each other.
    QJsonObject resource(const File &file) const
    {
        // After two changes a file reports 05:06:09.890, two seconds past the start.
        const QDateTime modified = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC).addSecs(file.changes);
        QJsonObject object{{QStringLiteral("id"), file.id},
                           {QStringLiteral("name"), file.name},
                           {QStringLiteral("mimeType"), file.mimeType},
                           {QStringLiteral("modifiedTime"), modified.toString(Qt::ISODateWithMs)}};
        // Sent as a string, the way the Drive API writes 64-bit numbers in JSON.
        if (file.sized && !isNative(file))
            object.insert(QStringLiteral("size"), QString::number(file.content.size()));
        if (!isNative(file)) {
            object.insert(QStringLiteral("md5Checksum"),
                          QString::fromLatin1(QCryptographicHash::hash(file.content, QCryptographicHash::Md5).toHex()));
            // Follows revision and not changes: a rename keeps rev-f1-1, while a rewrite makes it
            // rev-f1-2.
            object.insert(QStringLiteral("headRevisionId"), QStringLiteral("rev-%1-%2").arg(file.id).arg(file.revision));
        }
        if (file.shortcutTarget) {
            QJsonObject details{{QStringLiteral("targetId"), *file.shortcutTarget}};
            if (file.shortcutTargetMime)
                details.insert(QStringLiteral("targetMimeType"), *file.shortcutTargetMime);
            object.insert(QStringLiteral("shortcutDetails"), details);
        }
        return object;
    }

    Response list(const Request &request)
    {
        // "'<id>' in parents and trashed = false", the id escaped as Drive wants it.
        const QString q = request.queryValue(QStringLiteral("q"));
        // The quote that closes the id is found together with the words after it, so an escaped
        // quote inside the id does not end it early.
        const qsizetype end = q.indexOf(QStringLiteral("' in parents"));
        if (!q.startsWith(QLatin1Char('\'')) || end < 0 || !q.endsWith(QStringLiteral("and trashed = false")))
            return driveError(400, QStringLiteral("invalidQuery"));
        // For 'a\'b' in parents the closing quote is at 5, so four characters are taken from 1 on:
        // a\'b, which the next line turns into a'b.
        QString parent = q.mid(1, end - 1);
        parent.replace(QStringLiteral("\\'"), QStringLiteral("'")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // The root has no File of its own, so it must be let through by name.
        if (parent != QLatin1String("root") && !files.contains(parent))
            return driveError(404, QStringLiteral("notFound"), QStringLiteral("File not found: ") + parent);
        QList<QString> children;
        // Walks m_order because a QHash has no steady order, and pages cut by offset need one. Ids
        // deleted for good are still in it, and checking contains() first keeps operator[] from
        // inserting them again as empty files.
        for (const QString &id : m_order) {
            if (files.contains(id) && files[id].parent == parent && !files[id].trashed)
                children.append(id);
        }
        // No token means the first page; a token that was never handed out gives -1 and is refused
        // below.
        const int start = request.queryValue(QStringLiteral("pageToken")).isEmpty()
            ? 0
            : m_pageTokens.value(request.queryValue(QStringLiteral("pageToken")), -1);
        if (start < 0)
            return driveError(400, QStringLiteral("invalidPageToken"));
        // Only the fields asked for, as Drive answers.
        const QString fields = request.queryValue(QStringLiteral("fields"));
        QJsonArray page;
        for (int i = start; i < children.size() && i < start + pageSize; ++i) {
            QJsonObject child = resource(files[children[i]]);
            // Only these two depend on the fields parameter. The others, size among them, are sent
            // whether asked for or not.
            for (const QString &key : {QStringLiteral("md5Checksum"), QStringLiteral("headRevisionId")}) {
                if (!fields.contains(key))
                    child.remove(key);
            }
            page.append(child);
        }
        QJsonObject object{{QStringLiteral("files"), page}};
        // With 5 children and a pageSize of 2 the pages start at 0, 2 and 4. The last has no
        // token, since 4 + 2 is not below 5, and that tells the client to stop.
        if (start + pageSize < children.size()) {
            const QString token = QStringLiteral("page+%1/%2").arg(++m_pageCounter).arg(start + pageSize);
            m_pageTokens.insert(token, start + pageSize);
            object.insert(QStringLiteral("nextPageToken"), token);
        }
        return json(200, object);
    }

    Response fileRequest(const Request &request)
    {
        // For /drive/v3/files/f1/export this leaves f1/export, and the suffix is cut off below to
        // get the id.
        QString rest = request.path.mid(int(qstrlen("/drive/v3/files/")));
        const bool exporting = rest.endsWith(QLatin1String("/export"));
        if (exporting)
            rest.chop(int(qstrlen("/export")));
        // A trashed file is answered like one that does not exist. The check also keeps the lookup
        // below from inserting an empty File.
        if (!files.contains(rest) || files[rest].trashed)
            return driveError(404, QStringLiteral("notFound"), QStringLiteral("File not found: ") + rest);
        File &file = files[rest];
        // The text names the file and the type asked for, so a test can tell from the download
        // which export was made.
        if (exporting)
            return Response{200, "exported " + file.name.toUtf8() + " as " + request.queryValue(QStringLiteral("mimeType")).toUtf8(), {}, std::nullopt};
        if (request.method == "GET" && request.queryValue(QStringLiteral("alt")) == QLatin1String("media")) {
            if (file.mimeType.startsWith(QLatin1String("application/vnd.google-apps.")))
                return driveError(403, QStringLiteral("fileNotDownloadable"));
            return Response{200, file.content, {}, std::nullopt};
        }
        if (request.method == "DELETE") {
            // For good, with everything below it.
            QStringList doomed{rest};
            // The list grows while it is walked: with B inside A and c inside B, it goes from A to
            // A, B and then to A, B, c. Running by index lets it pick up what was just appended.
            // Parents must form a tree, as a loop among them would never end.
            for (qsizetype next = 0; next < doomed.size(); ++next) {
                for (const File &child : std::as_const(files)) {
                    if (child.parent == doomed.at(next))
                        doomed.append(child.id);
                }
            }
            // Removal waits until the search is over, so files does not change while it is being
            // walked. The reference file is dead after this.
            for (const QString &id : std::as_const(doomed))
                files.remove(id);
            // Counts requests, not files: a folder deleted with ten files in it adds one.
            ++deletions;
            return Response{204, QByteArray(), {}, std::nullopt};
        }
        if (request.method == "PATCH") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.contains(QStringLiteral("name")))
                file.name = body.value(QStringLiteral("name")).toString();
            // Any change moves modifiedTime, a rename too; the content's revision stays.
            ++file.changes;
            // Only true has an effect. Once trashed, the file is refused above, so a later PATCH
            // cannot bring it back.
            if (body.value(QStringLiteral("trashed")).toBool())
                file.trashed = true;
            return json(200, resource(file));
        }
        return json(200, resource(file));
    }

    Response openUpload(const Request &request)
    {
        // The path itself is the key in m_uploads, so finishUpload() can look up the request's
        // path as it comes.
        const QString session = QStringLiteral("/upload-session/%1").arg(++m_sessionCounter);
        // Leaves nothing for a new file and /f1 for a new version of f1; the slash goes next.
        QString replaceId = request.path.mid(int(qstrlen("/upload/drive/v3/files")));
        if (replaceId.startsWith(QLatin1Char('/')))
            replaceId = replaceId.mid(1);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        m_uploads.insert(session, {replaceId, body.value(QStringLiteral("name")).toString(),
                                   body.value(QStringLiteral("parents")).toArray().first().toString()});
        // The body is empty: the client learns from Location where to send the content.
        return Response{200, QByteArray(), {{"Location", baseUrl().toEncoded() + session.toUtf8()}}, std::nullopt};
    }

    Response finishUpload(const Request &request)
    {
        if (!m_uploads.contains(request.path))
            return driveError(404, QStringLiteral("notFound"));
        // Takes the session out, so it serves one upload, and sending to it again gives 404.
        const auto [replaceId, name, parent] = m_uploads.take(request.path);
        if (!replaceId.isEmpty()) {
            // Keeps the file's id, name and parent; a name given when the session was opened is
            // not used here.
            rewrite(replaceId, request.body);
            return json(200, resource(files[replaceId]));
        }
        // The type comes from the upload's own Content-Type header, not from the metadata sent
        // when the session was opened.
        File &file = add(newId(), name, QString::fromUtf8(request.header("content-type")), parent, request.body);
        return json(200, resource(file));
    }

    Response token(const Request &request)
    {
        // Refused requests count too, and the number goes into the access token: if the first is
        // refused, the second yields access-2. Scripted answers never get here.
        ++tokenRequests;
        const QUrlQuery form(QString::fromUtf8(request.body));
        const auto field = [&](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
        const auto refused = [](const QString &error) {
            return json(400, QJsonObject{{QStringLiteral("error"), error},
                                         {QStringLiteral("error_description"), QStringLiteral("refused by the fixture")}});
        };
        if (field("client_id") != clientId || (!clientSecret.isEmpty() && field("client_secret") != clientSecret))
            return refused(QStringLiteral("invalid_client"));
        const QString grant = field("grant_type");
        if (grant == QLatin1String("authorization_code")) {
            const auto found = m_codes.constFind(field("code"));
            if (found == m_codes.cend())
                return refused(QStringLiteral("invalid_grant"));
            // PKCE: the hash of the verifier, in URL-safe Base64 without padding, has to equal the
            // challenge that approve() stored, which proves that the same client began the
            // sign-in.
            const QByteArray digest = QCryptographicHash::hash(field("code_verifier").toUtf8(), QCryptographicHash::Sha256);
            const QString challenge = QString::fromLatin1(
                digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (challenge != found->first || field("redirect_uri") != found->second)
                return refused(QStringLiteral("invalid_grant"));
            // A code is good for one grant. A refused attempt returns earlier and leaves it in
            // place.
            m_codes.remove(field("code"));
        } else if (grant == QLatin1String("refresh_token")) {
            if (field("refresh_token") != refreshToken)
                return refused(QStringLiteral("invalid_grant"));
            if (rotateRefreshTokenTo)
                refreshToken = *rotateRefreshTokenTo;
        } else {
            return refused(QStringLiteral("unsupported_grant_type"));
        }
        const QString access = QStringLiteral("access-%1").arg(tokenRequests);
        validAccessTokens.append(access);
        QJsonObject answer{{QStringLiteral("access_token"), access},
                           {QStringLiteral("expires_in"), accessTokenLifetime},
                           {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
        if (!grantedScope.isEmpty())
            answer.insert(QStringLiteral("scope"), grantedScope);
        // A first sign-in gets the refresh token, while a plain refresh does not, so the client
        // has to keep the one it has unless it was rotated.
        if (issueRefreshToken && (grant == QLatin1String("authorization_code") || rotateRefreshTokenTo))
            answer.insert(QStringLiteral("refresh_token"), refreshToken);
        return json(200, answer);
    }

    QTcpServer m_server;
    // Ids in the order they were added, which list() needs for steady pages. Deleting a file
    // leaves its id here.
    QList<QString> m_order;
    // Page token to the offset of its first child. Tokens are not used up, so a page can be asked
    // for again.
    QHash<QString, int> m_pageTokens;
    QHash<QString, std::pair<QString, QString>> m_codes; // code → (challenge, redirect URI)
    struct Upload
    {
        // Empty when the upload makes a new file.
        QString replaceId;
        QString name;
        QString parent;
    };
    QHash<QString, Upload> m_uploads;
    int m_idCounter = 0;
    int m_pageCounter = 0;
    int m_codeCounter = 0;
    int m_sessionCounter = 0;
};

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class RemoteCancellation;

// Runs one download to its end for a caller that awaits it; the S3 and the
// Drive clients both use it. The body is written on a worker thread to a new
// file beside the destination, never on the GUI thread, which only hands the
// reply's bytes over: a slow disk or a dead mount stalls the transfer, not
// the window. The reply is not read while the writer is behind, so a fast
// network and a slow disk never pile the body up in memory.
//
// Only a 2xx answer whose every announced byte arrived is renamed over the
// destination, replacing what is there: a link at the destination is replaced
// itself, never written through. Anything else removes the new file and
// leaves the destination as it was.
namespace S3DownloadDelegate {

using Progress = std::function<void(qint64 received, qint64 expected)>;

struct Outcome
{
    std::optional<int> status; // none when the answer was not HTTP
    bool placed = false;       // the whole body is at the destination
    qint64 written = 0;        // the bytes put there, where placed
    QByteArray errorBody;      // a non-2xx answer's body, its first MiB
    // The connection failed, timed out or was closed before the answer
    // ended. It outweighs the status: an error document cut short is no
    // answer to act on.
    bool transportFailed = false;
};

// Whether the reply's error is the connection's own rather than one Qt
// derives from an HTTP status.
bool isTransportFailure(QNetworkReply::NetworkError error);

// Owns a reply and deletes it later, never in place: a stop aborts a reply
// from inside a signal, and the coroutine its finish resumes can end while
// that call is still running.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const;
};
using ReplyHolder = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Aborts the reply once cancellation is cancelled, at once when it already
// is; nothing when cancellation is empty: a stop ends the request itself,
// and a stalled or huge body is not waited for.
void abortOnCancel(QNetworkReply *reply, const std::shared_ptr<RemoteCancellation> &cancellation);

// The caller sends the request and keeps the reply until this returns; a
// transport failure is left for it to read off the reply. Throws RemoteError
// when the file cannot be written or put in place, and of kind cancelled once
// cancellation is cancelled: the request is aborted then and its file removed.
QCoro::Task<Outcome> run(QNetworkReply *reply, QString destination, Progress progress,
                         std::shared_ptr<RemoteCancellation> cancellation = {});

}

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>

#include <functional>
#include <memory>

class QIODevice;
class RemoteCancellation;
class QNetworkAccessManager;

// One HTTP exchange with Google, as the Drive and OAuth code needs it.
namespace GoogleHttp {

struct Answer
{
    int status = 0; // 0 when the answer was not HTTP
    QByteArray body;
    QByteArray location; // the "Location" header, for upload sessions
    qint64 written = 0;  // the bytes a download put in place
};

// The manager of the GUI thread, shared by the OAuth requests and every Drive client.
QNetworkAccessManager &network();

// A request with the time-out and cache policy every Google request uses.
QNetworkRequest request(const QUrl &url);

// Sends the request and collects the whole answer. A transport failure
// (no connection, time-out) throws RemoteError of kind disconnected; an
// HTTP error status does not throw. Once cancellation is cancelled the
// request ends (a silent server is not waited for) and a cancelled error is
// thrown; one cancelled before sends nothing.
QCoro::Task<Answer> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                         std::shared_ptr<RemoteCancellation> cancellation = {});
// The same with the body streamed from an open device of known size, which
// goes with the request. Once cancellation is cancelled the request ends and
// a cancelled error is thrown, unless the whole body went out already: then
// the server may store it, so its answer is awaited and returned
// (S3UploadDelegate::stopWhileUnsent).
QCoro::Task<Answer> sendDevice(QNetworkRequest request, QByteArray verb, std::unique_ptr<QIODevice> body,
                               std::function<void(qint64, qint64)> uploadProgress,
                               std::shared_ptr<RemoteCancellation> cancellation = {});

// GETs the URL into a file beside destination and moves it over destination
// only on a 2xx answer: a failed or cut-short download leaves it untouched.
// Non-2xx answers come back with their body and no file written. A link at
// destination is replaced by the file, never written through. Once
// cancellation is cancelled the request ends, the file goes and a cancelled
// error is thrown.
QCoro::Task<Answer> download(QNetworkRequest request, QString destination,
                             std::function<void(qint64, qint64)> progress,
                             std::shared_ptr<RemoteCancellation> cancellation = {});

}

// Replaces an item of a local folder as the program does, by a paste or by a
// download, and stops for good at one moment of the replace, saying so: what
// a kill at that moment leaves. Arguments: the road ("paste" or "download"),
// the folder, the source (the items to paste, split by "|", or the folder a download's
// server shows as "/", holding the item), and the moment ("swapped", or
// "removed" for the second entry the removal of the old item deletes, or
// "removed:N" for the Nth).
#include "FolderBackend.h"

#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/LocalReplace.h"
#include "services/remote/RemoteTransfers.h"
#include "services/transfers/PasteEngine.h"

#include <QCoreApplication>
#include <QUuid>

#include <atomic>
#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5)
        return 2;
    const QString road = arguments.at(1);
    const QString folder = arguments.at(2);
    const QString source = arguments.at(3);
    // "removed:N" stops at the Nth entry removed.
    const QList<QByteArray> parts = arguments.at(4).toLatin1().split(':');
    const QByteArray moment = parts.first();
    const int count = parts.size() > 1 ? parts.at(1).toInt() : moment == "removed" ? 2 : 1;
    std::atomic<int> seen{0};
    FileCopier::setCheckpoint([moment, count, &seen](const char *at, const QByteArray &) {
        if (moment != at || ++seen < count)
            return;
        std::printf("at %s\n", at);
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    if (road == QLatin1String("paste")) {
        const QStringList sources = source.split(u'|');
        LocalReplace::AnsweredItems answered;
        for (const QString &each : sources) {
            const QString name = PathText::lastComponent(each);
            answered.insert(name, LocalReplace::read(PathText::child(folder, name)));
        }
        const QList<PasteEngine::CopyJob> jobs = PasteEngine::planCopyJobs(sources, folder, true, answered);
        if (jobs.size() != sources.size())
            return 3;
        // As the window pastes: the record is written before the copy begins.
        QCoro::waitFor(PasteEngine::executeCopyJobs(jobs, QUuid()));
    } else {
        const auto transfers = RemoteTransfers::create(std::make_shared<FolderBackend>(source));
        QStringList paths;
        for (const QString &name : QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            paths.append(u'/' + name);
        QCoro::waitFor(transfers->copyToLocalFolder(paths, folder, true));
    }
    // The moment never came.
    std::printf("ended\n");
    return 4;
}

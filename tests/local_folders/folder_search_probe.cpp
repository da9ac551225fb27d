// Runs one folder search with plocate alone and prints the paths found, one a
// line. The folder-search test starts it as an ordinary user, to see plocate
// answer where only plocate's own group may read the database.
#include "TestHome.h"

#include "services/local/FolderSearch.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTextStream>

int main(int argc, char **argv)
{
    TestHome::install();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        QTextStream(stderr) << "usage: folder_search_probe DATABASE QUERY\n";
        return 2;
    }
    FolderNameIndex::Options options;
    options.plocateDatabase = arguments.at(1);
    options.roots = {TestHome::path() + QStringLiteral("/nowhere")}; // the walk would find nothing
    const QStringList found = QCoro::waitFor(FolderSearch::search(arguments.at(2), 10, {}, options));
    QTextStream out(stdout);
    for (const QString &path : found)
        out << path << '\n';
    return 0;
}

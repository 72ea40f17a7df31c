/*
 * Loads each download manager's module at run time and has its exported function make the manager.
 * Modules are tried in a fixed order, which becomes the order of the returned list, each first in
 * the installed folder and then beside the program.
 */
#include "DownloadManagers.h"
#include "DownloadManager.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcDownloads, "vantrel.downloads", QtInfoMsg)

using MakeManager = DownloadManager *(*)(QObject *parent);

// Installed, the modules are in the program's folder of libraries; built, beside it.
QStringList moduleFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder + u'/' + QStringLiteral(VANTREL_MODULES_FROM_PROGRAM), programFolder};
}
} // namespace

QList<DownloadManager *> loadDownloadManagers(QObject *parent)
{
    QList<DownloadManager *> managers;
    for (const char *module : {"vantrel_aria2", "vantrel_uget", "vantrel_kget"}) {
        for (const QString &folder : moduleFolders()) {
            // QLibrary's destructor does not unload, so the manager's code outlives this local
            // object.
            QLibrary library(folder + u"/lib"_qs + QLatin1String(module));
            if (!library.load())
                continue;
            if (const auto make =
                    reinterpret_cast<MakeManager>(library.resolve("vantrelMakeDownloadManager")))
                managers.append(make(parent));
            else
                qCWarning(lcDownloads) << library.fileName() << "is no download manager";
            // The first file that loads ends the search for this module, even when it lacks the
            // entry function.
            break;
        }
    }
    return managers;
}

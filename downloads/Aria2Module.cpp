#include "Aria2.h"

// The entry of the module that holds aria2's client (see DownloadManagers.cpp).
extern "C" Q_DECL_EXPORT DownloadManager *vantrelMakeDownloadManager(QObject *parent)
{
    return new Aria2(parent);
}

#include "KGet.h"

// The entry of the module that holds KGet's client (see DownloadManagers.cpp).
extern "C" Q_DECL_EXPORT DownloadManager *vantrelMakeDownloadManager(QObject *parent)
{
    return new KGet(parent);
}

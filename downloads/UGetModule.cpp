#include "UGet.h"

// The entry of the module that holds uGet's client (see DownloadManagers.cpp).
extern "C" Q_DECL_EXPORT DownloadManager *vantrelMakeDownloadManager(QObject *parent)
{
    return new UGet(parent);
}

#pragma once

#include <QList>

class DownloadManager;
class QObject;

// Every download manager the program can hand links to, in the order the user is offered
// them, made with this parent. Each is a module loaded now: the network libraries behind
// them cost the start of the program more than the rest of it, so call this once the
// window is drawn. A module that is missing or does not load is left out.
QList<DownloadManager *> loadDownloadManagers(QObject *parent);

#pragma once

#include "InputBlock.h"

#include <QMetaObject>
#include <QString>

class LinkDelivery;
class QWidget;

// One press of Copy, putting its links on the clipboard one after another through the
// delivery. While it runs no user input reaches the window, and Escape or closing the
// window stops it (see InputBlock). While a link waits for the clipboard's readers the
// window's title shows how far the batch has come: the number of that link.
class LinkBatch
{
public:
    LinkBatch(QWidget &window, LinkDelivery &delivery, int size);
    ~LinkBatch();

    LinkBatch(const LinkBatch &) = delete;
    LinkBatch &operator=(const LinkBatch &) = delete;

    // Puts the link of the list's line on the clipboard once the link before has reached its
    // readers.
    void offer(const QString &link, int line);

    // Escape was pressed or the window was closed.
    bool stopped() const { return m_input.stopped(); }

private:
    void showProgress();

    QWidget &m_window;
    LinkDelivery &m_delivery;
    const QString m_title;
    const int m_size;
    int m_offered = 0;
    QMetaObject::Connection m_progress;
    InputBlock m_input;
};

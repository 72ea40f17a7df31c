/*
 * Runs one batch through the delivery: the constructor opens it, offer() passes the links on one
 * by one, and the destructor closes it and restores the window's title.
 */
#include "LinkBatch.h"
#include "LinkDelivery.h"

#include <QWidget>

LinkBatch::LinkBatch(QWidget &window, LinkDelivery &delivery, int size)
    : m_window(window), m_delivery(delivery), m_title(window.windowTitle()), m_size(size),
      m_progress(
          QObject::connect(&delivery, &LinkDelivery::holding, &window, [this] { showProgress(); })),
      m_input(window, [&delivery] { delivery.stop(); })
{
    m_delivery.startBatch();
}

LinkBatch::~LinkBatch()
{
    m_delivery.endBatch();
    QObject::disconnect(m_progress);
    m_window.setWindowTitle(m_title);
}

void LinkBatch::offer(const QString &link, int line)
{
    // With m_size 3 the third call finds m_offered at 2, so 2 + 1 == 3 marks its link as last.
    m_delivery.deliver(link, line, m_offered + 1 == m_size);
    ++m_offered;
}

void LinkBatch::showProgress()
{
    m_window.setWindowTitle(
        QStringLiteral("%1 — %2 из %3").arg(m_title).arg(m_offered).arg(m_size));
}

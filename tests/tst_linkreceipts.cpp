#include "LinkReceipts.h"

#include <QTest>

class TestLinkReceipts : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestLinkReceipts)
#include "tst_linkreceipts.moc"

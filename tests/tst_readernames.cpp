#include "ReaderNames.h"

#include <QTest>

class TestReaderNames : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TestReaderNames)
#include "tst_readernames.moc"

/*
 * Checks which name NextFileName() proposes after a given one, or why it proposes none.
 * outcome_data() lists names with the expected outcome, and outcome() calls the function for one
 * row at a time and compares the two as text made by describe(). The rows fix how a counter grows,
 * where it stops fitting, which digits count as the counter and which names come back unchanged.
 */
#include "NextFileName.h"

#include <QTest>

// Makes the outcome known to QVariant, so that it can be a column of the test table.
Q_DECLARE_METATYPE(NextFileNameOutcome)

namespace {
// Names the alternative before its contents, so two outcomes of different kinds do not compare
// equal, and a failed check prints both in words.
QString describe(const NextFileNameOutcome &outcome)
{
    if (const auto *next = std::get_if<NextName>(&outcome))
        return u"next name \"%1\""_qs.arg(next->name);
    if (const auto *failure = std::get_if<ConversionFailure>(&outcome))
        return u"conversion failure \"%1\" \"%2\""_qs.arg(failure->prefix, failure->digits);
    return u"no extension"_qs;
}
} // namespace

class TestNextFileName : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data();
    void outcome();
};

void TestNextFileName::outcome_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<NextFileNameOutcome>("expected");

    const auto next = [](const QString &name) { return NextFileNameOutcome(NextName{name}); };

    // A counter right before the only extension.
    QTest::addRow("keeps width") << "file0012.rar" << next("file0013.rar");
    QTest::addRow("carry inside width") << "file0099.rar" << next("file0100.rar");
    // 99 + 1 needs a third digit: the width is a minimum, not a limit.
    QTest::addRow("carry past width") << "file99.rar" << next("file100.rar");
    QTest::addRow("only digits") << "9.txt" << next("10.txt");
    QTest::addRow("empty prefix") << "0012.rar" << next("0013.rar");
    QTest::addRow("double extension") << "a1.tar.gz" << next("a2.tar.gz");
    QTest::addRow("long zeros") << "img000000000000000007.jpg" << next("img000000000000000008.jpg");
    QTest::addRow("zero") << "part0.rar" << next("part1.rar");
    QTest::addRow("no dot after the dot") << "part1." << next("part2.");

    // The limits of a 32-bit counter.
    QTest::addRow("largest sum") << "file2147483646.rar" << next("file2147483647.rar");
    // 2147483647 still converts, but adding 1 leaves the int range, so the sum must not be done in
    // int. One more in the input, as in the row after next, is a conversion failure that hands
    // back prefix and digits apart.
    QTest::addRow("sum past int") << "file2147483647.rar" << next("file2147483648.rar");
    QTest::addRow("zeros before the largest") << "f00002147483647.r" << next("f00002147483648.r");
    QTest::addRow("too large") << "file2147483648.rar"
                               << NextFileNameOutcome(ConversionFailure{"file", "2147483648"});
    QTest::addRow("far too large")
        << "x99999999999999999999.7z"
        << NextFileNameOutcome(ConversionFailure{"x", "99999999999999999999"});

    // No extension at all.
    QTest::addRow("empty") << "" << NextFileNameOutcome(NoExtension{});
    QTest::addRow("digits, no dot") << "file12" << NextFileNameOutcome(NoExtension{});

    // Names of other shapes: the counter is the number right before the extension.
    QTest::addRow("digit in extension") << "name01.mp3" << next("name02.mp3");
    QTest::addRow("numbered part") << "file.part01.rar" << next("file.part02.rar");
    QTest::addRow("letter after counter") << "file12a.rar" << next("file13a.rar");
    // The last extension here is itself all digits and is what counts: 009 becomes 010, and the 7
    // before it stays.
    QTest::addRow("split archive") << "backup.7z.009" << next("backup.7z.010");
    QTest::addRow("digits everywhere") << "v2.part9.mp4" << next("v2.part10.mp4");
    QTest::addRow("leading dot") << ".5" << next(".6");

    // Nothing to count: the name follows itself.
    QTest::addRow("no digit") << "readme.txt" << next("readme.txt");
    QTest::addRow("lone dot") << "." << next(".");
    // Digits outside ASCII are no counter, so this name too comes back unchanged.
    QTest::addRow("other script digits") << "file٣.rar" << next("file٣.rar");

    // Text around the counter is kept as it is.
    QTest::addRow("cyrillic") << "Глава 09.txt" << next("Глава 10.txt");
    QTest::addRow("space before") << "part 7.rar" << next("part 8.rar");
    QTest::addRow("space after") << "part 7 .rar" << next("part 8 .rar");
    QTest::addRow("url-like") << "dir/file 001.tar.bz2" << next("dir/file 002.tar.bz2");
}

void TestNextFileName::outcome()
{
    QFETCH(QString, name);
    QFETCH(NextFileNameOutcome, expected);

    const NextFileNameOutcome outcome = NextFileName(name);
    QCOMPARE(describe(outcome), describe(expected));
    QCOMPARE(describe(NextFileName(name)), describe(outcome)); // it keeps no state
}

QTEST_APPLESS_MAIN(TestNextFileName)
#include "tst_nextfilename.moc"

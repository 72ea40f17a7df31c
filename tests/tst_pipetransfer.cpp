/*
 * Checks sending and receiving text over pipes against peers that are slow, silent, gone or
 * endless. Pipe makes the descriptors; a test hands one end to a PipeWriter or PipeReader, plays
 * the peer on the other and waits for finished(), which carries success for a writer and the text
 * for a reader. Both work from the event loop, so a test has to keep it running until the signal
 * comes. SIGPIPE is ignored from initTestCase() on, since some peers go away while data is still
 * being written.
 */
#include "wayland/PipeTransfer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// A pipe whose ends are closed with it, unless handed over with take().
class Pipe
{
public:
    // A QVERIFY that fails in here only leaves the constructor; the ends then stay -1 and the
    // destructor closes nothing.
    Pipe() { QVERIFY(pipe2(m_ends.data(), O_CLOEXEC) == 0); }
    ~Pipe()
    {
        for (const int end : m_ends)
            if (end >= 0)
                ::close(end);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    int readEnd() const { return m_ends[0]; }
    int writeEnd() const { return m_ends[1]; }
    // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to the
    // caller.
    int takeReadEnd() { return std::exchange(m_ends[0], -1); }
    int takeWriteEnd() { return std::exchange(m_ends[1], -1); }

    // Fills it until a write would block, as a reader that read nothing of it may have.
    void fill()
    {
        // Without O_NONBLOCK the write that finds the pipe full would wait for ever, as nothing
        // reads here.
        fcntl(writeEnd(), F_SETFL, fcntl(writeEnd(), F_GETFL) | O_NONBLOCK);
        const QByteArray chunk(4096, 'f');
        while (::write(writeEnd(), chunk.constData(), size_t(chunk.size())) > 0) {
        }
    }

    // Whether every write end is closed: what was in it is read and then the end of it.
    bool closedForReading()
    {
        // With a write end still open, a non-blocking read of the drained pipe gives -1 rather
        // than waiting, so 0 means the end.
        fcntl(readEnd(), F_SETFL, fcntl(readEnd(), F_GETFL) | O_NONBLOCK);
        char buffer[4096];
        ssize_t count;
        while ((count = ::read(readEnd(), buffer, sizeof buffer)) > 0) {
        }
        return count == 0;
    }

private:
    std::array<int, 2> m_ends = {-1, -1};
};

class TestPipeTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readersThatTakeNothingCostOnlyTheirDeadline();
    void aSlowReaderGetsTheWholeText();
    void aReaderThatClosedItsEndFailsAtOnce();
    void theTextSentIsRead_data();
    void theTextSentIsRead();
    void endlessTextIsCutAndItsPipeClosed();
};

void TestPipeTransfer::initTestCase()
{
    // The endless writer's thread sees its pipe closed.
    std::signal(SIGPIPE, SIG_IGN);
}

void TestPipeTransfer::readersThatTakeNothingCostOnlyTheirDeadline()
{
    constexpr int Readers = 10;
    constexpr int DeadlineMs = 500;
    // Kept to the end of the test: with its read end closed, a writer would fail at once instead
    // of waiting for its deadline.
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    QElapsedTimer sinceStart;
    sinceStart.start();
    for (int i = 0; i < Readers; ++i) {
        auto &pipe = pipes.emplace_back(std::make_unique<Pipe>());
        pipe->fill();
        auto *writer = new PipeWriter(pipe->takeWriteEnd(), "http://a/b.rar", DeadlineMs, this);
        spies.push_back(std::make_unique<QSignalSpy>(writer, &PipeWriter::finished));
    }
    // The event loop goes on meanwhile: half the deadline later every request still waits.
    QTest::qWait(DeadlineMs / 2);
    for (const auto &spy : spies)
        QCOMPARE(spy->count(), 0);

    for (const auto &spy : spies) {
        QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 1, 10 * DeadlineMs);
        QCOMPARE(spy->constFirst().constFirst().toBool(), false);
    }
    // Together, not one after another; each pipe is closed at its deadline.
    QCOMPARE_GE(sinceStart.elapsed(), DeadlineMs);
    // One after another, ten deadlines of 500 ms would take 5000 ms.
    QCOMPARE_LT(sinceStart.elapsed(), Readers * DeadlineMs);
    for (const auto &pipe : pipes)
        QVERIFY(pipe->closedForReading());
}

void TestPipeTransfer::aSlowReaderGetsTheWholeText()
{
    // Many times what the pipe holds, read a little at a time.
    QByteArray text(1 << 20, Qt::Uninitialized);
    // The pattern repeats every 26 bytes, which divides neither 1000 nor 4096, so a lost or
    // doubled block of such a size shows in the comparison.
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    Pipe pipe;
    auto *writer = new PipeWriter(pipe.takeWriteEnd(), text, 30000, this);
    QSignalSpy finished(writer, &PipeWriter::finished);

    // Reader and writer share this thread, so a read that waited would stop the writer too.
    fcntl(pipe.readEnd(), F_SETFL, fcntl(pipe.readEnd(), F_GETFL) | O_NONBLOCK);
    QByteArray received;
    QSocketNotifier readable(pipe.readEnd(), QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, this, [&] {
        char buffer[1000];
        const ssize_t count = ::read(pipe.readEnd(), buffer, sizeof buffer);
        if (count > 0)
            received.append(buffer, count);
        else if (count == 0)
            readable.setEnabled(false);
    });
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), true);
    // The writer may finish while its last bytes are still in the pipe; the notifier is switched
    // off at the end of the stream, after they have been read.
    QTRY_VERIFY(!readable.isEnabled());
    QCOMPARE(received.size(), text.size());
    QCOMPARE(received, text);
}

void TestPipeTransfer::aReaderThatClosedItsEndFailsAtOnce()
{
    Pipe pipe;
    ::close(pipe.takeReadEnd());
    // The deadline lies beyond the 30 s wait below, so a finish in time can't come from it.
    auto *writer = new PipeWriter(pipe.takeWriteEnd(), "http://a/b.rar", 60000, this);
    QSignalSpy finished(writer, &PipeWriter::finished);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.constFirst().constFirst().toBool(), false);
}

void TestPipeTransfer::theTextSentIsRead_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("text");

    QTest::addRow("a link") << QByteArray("http://a/part01.rar") << true
                            << QStringLiteral("http://a/part01.rar");
    QTest::addRow("Cyrillic") << QStringLiteral("http://пример.рф/част01.rar").toUtf8() << true
                              << QStringLiteral("http://пример.рф/част01.rar");
    // Empty text is a text, not none.
    QTest::addRow("empty") << QByteArray() << true << QStringLiteral("");
    QTest::addRow("never ended") << QByteArray("http://a/") << false << QString();
}

void TestPipeTransfer::theTextSentIsRead()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, closed);
    QFETCH(QString, text);

    Pipe pipe;
    QCOMPARE(::write(pipe.writeEnd(), sent.constData(), size_t(sent.size())), sent.size());
    // Left open otherwise, so that the reader meets no end and has to give up after its 300 ms.
    if (closed)
        ::close(pipe.takeWriteEnd());
    auto *reader = new PipeReader(pipe.takeReadEnd(), 1000, 300, this);
    QSignalSpy finished(reader, &PipeReader::finished);
    QVERIFY(finished.wait(30000));
    const QString read = finished.constFirst().constFirst().toString();
    QCOMPARE(read, text);
    // QCOMPARE takes a null and an empty string as equal, but here null means that the text did
    // not end in time.
    QCOMPARE(read.isNull(), text.isNull());
}

void TestPipeTransfer::endlessTextIsCutAndItsPipeClosed()
{
    constexpr qsizetype MaxBytes = 100000;
    Pipe pipe;
    std::atomic<qsizetype> written = 0;
    std::thread endless([end = pipe.takeWriteEnd(), &written] {
        const QByteArray chunk(1 << 16, 'x');
        ssize_t count;
        while ((count = ::write(end, chunk.constData(), size_t(chunk.size()))) > 0)
            written += count;
        ::close(end);
    });
    auto *reader = new PipeReader(pipe.takeReadEnd(), MaxBytes, 60000, this);
    QSignalSpy finished(reader, &PipeReader::finished);
    // Checked only after join(): a QVERIFY that returned here would destroy the object of a
    // running thread, which ends the program.
    const bool done = finished.wait(30000);
    endless.join(); // its writes fail once the reader closed its end
    QVERIFY(done);
    QCOMPARE(finished.constFirst().constFirst().toString(), QString(MaxBytes, u'x'));
    // Nothing more was read than what the pipe holds beyond the cut.
    QCOMPARE_LT(written.load(), MaxBytes + (1 << 20));
}

QTEST_GUILESS_MAIN(TestPipeTransfer)
#include "tst_pipetransfer.moc"

/*
 * Moves clipboard bytes through non-blocking pipes, driven by the event loop. Each object owns its
 * descriptor: when the pipe is ready, writeSome() or readSome() runs until the pipe would block,
 * and a member keeps the progress for the next call. Completion, failure and the deadline all end
 * in finish(), which closes the descriptor, emits the result and schedules the object's deletion,
 * so a pointer to it must not be used once control is back in the event loop.
 */
#include "PipeTransfer.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcWayland)

namespace {
// A reader that closes its end early must not end the program.
class IgnoredSigpipe
{
public:
    IgnoredSigpipe()
    {
        struct sigaction ignore = {};
        // With the signal ignored, write() to a pipe without a reader fails with EPIPE instead,
        // which writeSome() handles like other errors.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_previous, nullptr); }
    IgnoredSigpipe(const IgnoredSigpipe &) = delete;
    IgnoredSigpipe &operator=(const IgnoredSigpipe &) = delete;

private:
    struct sigaction m_previous = {};
};

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}
} // namespace

PipeWriter::PipeWriter(int fd, const QByteArray &data, int timeoutMs, QObject *parent)
    : QObject(parent), m_fd(fd), m_data(data), m_notifier(fd, QSocketNotifier::Write, this)
{
    setNonBlocking(fd);
    connect(&m_notifier, &QSocketNotifier::activated, this, &PipeWriter::writeSome);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qCDebug(lcWayland) << "a reader took" << m_written << "of" << m_data.size()
                           << "bytes in time";
        finish(false);
    });
    m_deadline.start(timeoutMs);
}

PipeWriter::~PipeWriter()
{
    // finish() leaves m_fd at -1, so this closes only a transfer destroyed midway, for which
    // finished() is not emitted.
    if (m_fd >= 0)
        ::close(m_fd);
}

void PipeWriter::writeSome()
{
    const IgnoredSigpipe ignoredSigpipe;
    // Empty data skips the loop and counts as written in full.
    while (m_written < m_data.size()) {
        const ssize_t count =
            ::write(m_fd, m_data.constData() + m_written, size_t(m_data.size() - m_written));
        if (count >= 0) {
            m_written += count;
        } else if (errno == EAGAIN) {
            return; // the notifier tells when there is room again
        } else if (errno != EINTR) {
            qCDebug(lcWayland) << "a reader took" << m_written << "of" << m_data.size() << "bytes";
            finish(false);
            return;
        }
    }
    finish(true);
}

void PipeWriter::finish(bool whole)
{
    if (m_fd < 0)
        return;
    // Stopped before the close, because the system may give the same descriptor number to another
    // file right after it.
    m_notifier.setEnabled(false);
    m_deadline.stop();
    ::close(std::exchange(m_fd, -1));
    emit finished(whole);
    // Deferred, because finish() can run inside a signal of the notifier or timer that this object
    // contains.
    deleteLater();
}

PipeReader::PipeReader(int fd, qsizetype maxBytes, int timeoutMs, QObject *parent)
    : QObject(parent), m_fd(fd), m_maxBytes(maxBytes), m_notifier(fd, QSocketNotifier::Read, this)
{
    setNonBlocking(fd);
    connect(&m_notifier, &QSocketNotifier::activated, this, &PipeReader::readSome);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { finish(QString()); });
    m_deadline.start(timeoutMs);
}

PipeReader::~PipeReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void PipeReader::readSome()
{
    char buffer[4096];
    while (m_data.size() < m_maxBytes) {
        // The request shrinks near the limit so that m_data never exceeds it: with m_maxBytes
        // 10000 and full reads, 4096, 4096 and then 1808 bytes.
        const ssize_t count = ::read(
            m_fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, m_maxBytes - m_data.size())));
        if (count > 0) {
            m_data.append(buffer, count);
        } else if (count == 0) {
            // Empty text is still text.
            const QString text = QString::fromUtf8(m_data);
            finish(text.isNull() ? QStringLiteral("") : text);
            return;
        } else if (errno == EAGAIN) {
            return;
        } else if (errno != EINTR) {
            // Bytes received so far are dropped; the null string tells a failure from an empty
            // text.
            finish(QString());
            return;
        }
    }
    qCDebug(lcWayland) << "a text was cut at" << m_maxBytes << "bytes";
    finish(QString::fromUtf8(m_data));
}

void PipeReader::finish(const QString &text)
{
    if (m_fd < 0)
        return;
    m_notifier.setEnabled(false);
    m_deadline.stop();
    ::close(std::exchange(m_fd, -1));
    emit finished(text);
    deleteLater();
}

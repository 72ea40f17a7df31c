#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

// The ends of pipes another program hands us through the compositor. Neither blocks: a
// notifier drives each, and a deadline ends it; the pipe is closed as soon as it is done.

// Writes a text into a reader's pipe.
class PipeWriter : public QObject
{
    Q_OBJECT

public:
    PipeWriter(int fd, const QByteArray &data, int timeoutMs, QObject *parent);
    ~PipeWriter() override;

signals:
    // Once, when all of it was written, the reader closed its end or the time ran out.
    void finished(bool whole);

private:
    void writeSome();
    void finish(bool whole);

    int m_fd;
    QByteArray m_data;
    qsizetype m_written = 0;
    QSocketNotifier m_notifier;
    QTimer m_deadline;
};

// Reads the text another program sends, up to maxBytes of it.
class PipeReader : public QObject
{
    Q_OBJECT

public:
    PipeReader(int fd, qsizetype maxBytes, int timeoutMs, QObject *parent);
    ~PipeReader() override;

signals:
    // Once: the text, cut at maxBytes when there is more; a null string when it failed or
    // the time ran out.
    void finished(const QString &text);

private:
    void readSome();
    void finish(const QString &text);

    int m_fd;
    qsizetype m_maxBytes;
    QByteArray m_data;
    QSocketNotifier m_notifier;
    QTimer m_deadline;
};

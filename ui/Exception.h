#pragma once

#include <QString>

// Errors of platform operations. A handler throws one; the event boundary
// (runHandler in TApplication.h) ends the handler and shows the error box.
class Exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)) {}
    virtual ~Exception() = default;

    const QString &Message() const { return m_message; }

private:
    QString m_message;
};

// A text that does not convert to an integer.
class EConvertError : public Exception
{
public:
    explicit EConvertError(const QString &text)
        : Exception(QStringLiteral("'%1' is not a valid integer value").arg(text))
    {}
};

// A file that cannot be created or opened for writing, and why.
class EFCreateError : public Exception
{
public:
    EFCreateError(const QString &path, const QString &reason)
        : Exception(QStringLiteral("Cannot create file %1: %2").arg(path, reason))
    {}
};

// A write that did not store all it was given, why, and what became of the file.
class EWriteError : public Exception
{
public:
    explicit EWriteError(const QString &reason)
        : Exception(QStringLiteral("Stream write error: %1").arg(reason))
    {}
};

// Text the window system would not let the program put on the clipboard.
class EClipboardError : public Exception
{
public:
    EClipboardError() : Exception(QStringLiteral("Не удалось поместить ссылку в буфер обмена.")) {}
};

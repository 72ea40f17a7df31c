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

// A file that cannot be created or opened for writing.
class EFCreateError : public Exception
{
public:
    explicit EFCreateError(const QString &path)
        : Exception(QStringLiteral("Cannot create file %1").arg(path))
    {}
};

// A write that did not store all it was given.
class EWriteError : public Exception
{
public:
    EWriteError() : Exception(QStringLiteral("Stream write error")) {}
};

// Text the window system would not let the program put on the clipboard.
class EClipboardError : public Exception
{
public:
    EClipboardError() : Exception(QStringLiteral("Не удалось поместить ссылку в буфер обмена.")) {}
};

#pragma once

#include "Exception.h"

#include <QStringList>

// A line of the list holds a character that Windows-1251 has no byte for.
class EEncodingError : public Exception
{
public:
    EEncodingError(qsizetype lineNumber, const QString &line, const QString &character);
};

// Writes the lines to the file at path in Windows-1251, each followed by CR LF.
// The file is replaced only once the whole text is written: on any error the old
// file stays as it was. Where its folder forbids a temporary file beside it, the
// file is written in place, and its old content put back when that fails.
// Throws EEncodingError, EFCreateError or EWriteError, whose messages say why and
// what became of the old file.
void SaveListToFile(const QString &path, const QStringList &lines);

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
// file stays as it was, unless its folder forbids a temporary file beside it and
// the file itself had to be written in place.
// Throws EEncodingError, EFCreateError or EWriteError.
void SaveListToFile(const QString &path, const QStringList &lines);

#pragma once

#include <QString>

#include <variant>

// The name that follows in the run: the counter of the name, plus one, written with
// at least as many digits as before.
struct NextName
{
    QString name;
    friend bool operator==(const NextName &, const NextName &) = default;
};

// The name has no "." and so no extension to find the counter by.
struct NoExtension
{
    friend bool operator==(const NoExtension &, const NoExtension &) = default;
};

// The counter is larger than a 32-bit signed integer holds.
struct ConversionFailure
{
    QString prefix; // what stands before the counter
    QString digits; // the counter as it is written in the name
    friend bool operator==(const ConversionFailure &, const ConversionFailure &) = default;
};

using NextFileNameOutcome = std::variant<NextName, NoExtension, ConversionFailure>;

// The counter is the number right before the extension: the last part of a split
// archive (file.7z.001), else the last number directly followed by a "." (file0012.rar,
// file.part01.rar), else the last number before the first "." (file12a.rar). A name
// with a "." and no counter is followed by itself.
NextFileNameOutcome NextFileName(const QString &name);

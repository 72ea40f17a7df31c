/*
 * Computes the name after a given one by raising a single run of digits by one and leaving the
 * text around it as it is. NextFileName finds the first dot, findCounter picks the run, and
 * counterValue turns it into a number or refuses it. The raised number is then joined back between
 * the two outer parts.
 */
#include "NextFileName.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>

namespace {

struct DigitRun
{
    qsizetype start;
    qsizetype end; // one past the last digit
};

// ASCII digits only; QChar::isDigit would also accept those of other scripts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The run of digits that ends just before position `end`.
std::optional<DigitRun> digitsEndingAt(QStringView name, qsizetype end)
{
    qsizetype start = end;
    while (start > 0 && isDigit(name[start - 1]))
        --start;
    if (start == end)
        return std::nullopt;
    return DigitRun{start, end};
}

std::optional<DigitRun> findCounter(QStringView name, qsizetype firstDot)
{
    const qsizetype lastDot = name.lastIndexOf(u'.');
    // The whole last part must be digits: 001 in file.7z.001 passes, the 7 in file.mp7 does not.
    if (const auto run = digitsEndingAt(name, name.size()); run && run->start == lastDot + 1)
        return run;

    for (qsizetype dot = name.size() - 1; dot > 0; --dot) {
        if (name[dot] == u'.') {
            if (const auto run = digitsEndingAt(name, dot))
                return run;
        }
    }

    for (qsizetype end = firstDot; end > 0; --end) {
        if (isDigit(name[end - 1]))
            return digitsEndingAt(name, end);
    }
    return std::nullopt;
}

// The value of a counter, when it fits a 32-bit signed integer; leading zeros are free.
std::optional<qint64> counterValue(QStringView digits)
{
    qsizetype firstSignificant = 0;
    // Stops before the last digit, so 000 still leaves one 0 to convert.
    while (firstSignificant < digits.size() - 1 && digits[firstSignificant] == u'0')
        ++firstSignificant;
    const QStringView significant = digits.sliced(firstSignificant);
    // 2147483647 has ten digits; longer numbers are refused here, before toLongLong could
    // overflow.
    if (significant.size() > 10)
        return std::nullopt;
    const qint64 value = significant.toLongLong();
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return value;
}

} // namespace

NextFileNameOutcome NextFileName(const QString &name)
{
    const qsizetype firstDot = name.indexOf(u'.');
    if (firstDot < 0)
        return NoExtension{};

    const auto counter = findCounter(name, firstDot);
    if (!counter)
        return NextName{name};

    const QStringView digits =
        QStringView(name).sliced(counter->start, counter->end - counter->start);
    const auto value = counterValue(digits);
    if (!value)
        return ConversionFailure{name.first(counter->start), digits.toString()};

    char number[16];
    const qsizetype length = std::to_chars(number, std::end(number), *value + 1).ptr - number;
    QString next;
    next.reserve(name.size() + 1);
    next.append(QStringView(name).first(counter->start));
    // Pads to the old width: 009 gives 10 plus one zero, so 010; 99 gives 100, where the
    // difference is negative and no zero is added.
    next.append(QString(std::max<qsizetype>(digits.size() - length, 0), u'0'));
    next.append(QLatin1StringView(number, length));
    next.append(QStringView(name).sliced(counter->end));
    return NextName{next};
}

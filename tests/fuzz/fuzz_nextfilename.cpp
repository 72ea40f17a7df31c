// libFuzzer target for NextFileName. Besides crashes and undefined behaviour it checks
// what the rest of the program relies on: the same name always gives the same outcome,
// and the next name differs from the name only in its counter, which grew by one.
//
// The first byte says how the rest becomes a name: UTF-8, raw UTF-16 (unpaired
// surrogates included), or one character of a small alphabet per byte, which reaches
// names made of digits, dots and odd characters far sooner than random bytes do.

#include "NextFileName.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// Whether the name holds a number right before its extension: the last part of a split
// archive, a number directly followed by a ".", or a number before the first ".".
bool hasCounter(QStringView name)
{
    const qsizetype firstDot = name.indexOf(u'.');
    if (firstDot < 0)
        return false;
    if (allDigits(name.sliced(name.lastIndexOf(u'.') + 1)))
        return true;
    for (qsizetype i = 1; i < name.size(); ++i) {
        if (name[i] == u'.' && isDigit(name[i - 1]))
            return true;
    }
    return std::any_of(name.begin(), name.begin() + firstDot, isDigit);
}

// Compares decimal numbers of any length written with ASCII digits.
int compareNumbers(QStringView a, QStringView b)
{
    const auto significant = [](QStringView digits) {
        while (digits.size() > 1 && digits.front() == u'0')
            digits = digits.sliced(1);
        return digits;
    };
    a = significant(a);
    b = significant(b);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// The number one larger, written with at least as many digits.
QString increment(QStringView digits)
{
    QString sum = digits.toString();
    qsizetype i = sum.size();
    while (i > 0 && sum[i - 1] == u'9')
        sum[--i] = u'0';
    if (i == 0)
        sum.prepend(u'1');
    else
        sum[i - 1] = QChar(sum[i - 1].unicode() + 1);
    return sum;
}

[[noreturn]] void fail(const char *what, const QString &name, const QString &detail = {})
{
    std::fprintf(stderr, "NextFileName: %s\n  name:   \"%s\" (%s)\n  result: \"%s\"\n", what,
                 qUtf8Printable(name), name.toUtf8().toHex(' ').constData(),
                 qUtf8Printable(detail));
    std::abort();
}

// The counter of `name` that `next` advanced, as the run of digits in `name` between the
// text that both share at the start and at the end.
struct Counter
{
    qsizetype start;
    qsizetype end;
};

Counter advancedCounter(QStringView name, QStringView next)
{
    const qsizetype shortest = std::min(name.size(), next.size());
    qsizetype head = 0;
    while (head < shortest && name[head] == next[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shortest - head && name[name.size() - 1 - tail] == next[next.size() - 1 - tail])
        ++tail;
    qsizetype start = head;
    while (start > 0 && isDigit(name[start - 1]))
        --start;
    qsizetype end = name.size() - tail;
    while (end < name.size() && isDigit(name[end]))
        ++end;
    return {start, std::max(start, end)};
}

void checkNextName(const QString &name, const QString &next)
{
    if (next == name) {
        if (hasCounter(name))
            fail("a name with a counter was followed by itself", name, next);
        return;
    }
    if (!hasCounter(name))
        fail("a name without a counter changed", name, next);

    const auto [start, end] = advancedCounter(name, next);
    const QStringView digits = QStringView(name).sliced(start, end - start);
    const QStringView tail = QStringView(name).sliced(end);
    if (digits.isEmpty() || !next.startsWith(QStringView(name).first(start)) ||
        !next.endsWith(tail))
        fail("the next name differs in more than one number", name, next);
    const QStringView nextDigits =
        QStringView(next).sliced(start, next.size() - start - tail.size());
    if (nextDigits != increment(digits))
        fail("the counter did not grow by one, keeping its width", name, next);
    if (compareNumbers(digits, u"2147483647") > 0)
        fail("a counter past the 32-bit range was advanced", name, next);

    // Pressing Copy again goes on with the same counter.
    const NextFileNameOutcome after = NextFileName(next);
    if (const auto *following = std::get_if<NextName>(&after)) {
        if (following->name == next ||
            !following->name.startsWith(QStringView(name).first(start)) ||
            !following->name.endsWith(tail))
            fail("the name after the next one moved to another counter", next, following->name);
    } else if (const auto *failure = std::get_if<ConversionFailure>(&after)) {
        if (failure->prefix != QStringView(name).first(start))
            fail("the name after the next one failed on another counter", next, failure->prefix);
    } else {
        fail("the next name lost its extension", name, next);
    }
}

void checkConversionFailure(const QString &name, const ConversionFailure &failure)
{
    const QString counted = failure.prefix + failure.digits;
    if (!allDigits(failure.digits) || !name.startsWith(counted))
        fail("the failure does not quote the counter of the name", name, counted);
    if (compareNumbers(failure.digits, u"2147483647") <= 0)
        fail("a counter within the 32-bit range failed to convert", name, failure.digits);
    if ((!failure.prefix.isEmpty() && isDigit(failure.prefix.back())) ||
        (counted.size() < name.size() && isDigit(name[counted.size()])))
        fail("the failure quotes only part of a number", name, counted);
}

QString decode(const uint8_t *data, size_t size)
{
    static constexpr char16_t alphabet[] = {u'0',
                                            u'1',
                                            u'2',
                                            u'7',
                                            u'8',
                                            u'9',
                                            u'.',
                                            u'.',
                                            u'a',
                                            u' ',
                                            u'/',
                                            u'Я',
                                            u'ё',
                                            u'\u0663' /* Arabic-Indic three */,
                                            u'\uff11' /* fullwidth one */,
                                            u'\0',
                                            u'\xd83d',
                                            u'\xde00' /* the halves of an emoji */};
    if (size == 0)
        return {};
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    switch (mode) {
    case 0:
        return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    case 1: {
        QString text(qsizetype(size / 2), Qt::Uninitialized);
        std::memcpy(text.data(), data, size / 2 * sizeof(char16_t));
        return text;
    }
    default: {
        QString text;
        text.reserve(qsizetype(size));
        for (size_t i = 0; i < size; ++i)
            text.append(QChar(alphabet[data[i] % std::size(alphabet)]));
        return text;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = decode(data, size);

    const NextFileNameOutcome outcome = NextFileName(name);
    if (NextFileName(QString(name.constData(), name.size())) != outcome)
        fail("two calls gave different outcomes", name);

    if (std::holds_alternative<NoExtension>(outcome) != !name.contains(u'.'))
        fail("no extension was told for a name with a \".\", or the other way round", name);
    if (const auto *next = std::get_if<NextName>(&outcome))
        checkNextName(name, next->name);
    else if (const auto *failure = std::get_if<ConversionFailure>(&outcome))
        checkConversionFailure(name, *failure);
    return 0;
}

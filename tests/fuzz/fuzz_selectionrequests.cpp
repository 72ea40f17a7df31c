// libFuzzer target for telling what readers' X11 selection requests ask for, from the targets
// and times that the readers choose. It plays requests of four readers with times that go on,
// stand still, go back or wrap around, and fails when a request is taken for more than its
// target is (the text in no text format, the formats for another target), when a request with
// no claim's time is refused, when a reader's request is refused but it names a claim older
// than one it asked for before (or the other way round), or when one reader's requests change
// what another's are taken for.

#include "SelectionRequests.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr quint32 Readers = 4;

// Reads the fuzzer's bytes in order; zeros once they run out.
class Bytes
{
public:
    Bytes(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
    quint32 next32()
    {
        return quint32(next()) << 24 | quint32(next()) << 16 | next() << 8 | next();
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

[[noreturn]] void fail(const char *what, quint32 reader, quint32 target, quint32 time)
{
    std::fprintf(stderr, "selection requests: %s\n  reader %u, target %u, time %u\n", what, reader,
                 target, time);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes bytes(data, size);
    const quint32 targetsAtom = 1 + bytes.next();
    QList<quint32> textAtoms;
    for (int count = 1 + bytes.next() % 4; count > 0; --count) {
        if (const quint32 atom = 1 + bytes.next(); atom != targetsAtom)
            textAtoms.append(atom);
    }

    SelectionRequests requests(targetsAtom, textAtoms);
    SelectionRequests alone[Readers]; // each fed its own reader's requests only
    std::fill(std::begin(alone), std::end(alone), requests);
    QHash<quint32, quint32> latest;    // each reader's latest time it was not refused with
    QHash<quint32, quint32> lastTimes; // ... and its latest time at all
    while (!bytes.atEnd()) {
        const quint32 reader = 1 + bytes.next() % Readers;
        const uint8_t choice = bytes.next();
        const quint32 target =
            choice % 4 == 0 ? targetsAtom
            : choice % 4 == 1
                ? textAtoms.value(choice / 4 % std::max(textAtoms.size(), qsizetype(1)))
            : choice % 4 == 2 ? bytes.next()
                              : 0;
        quint32 time = 0;
        switch (bytes.next() % 4) {
        case 0: // the current time, no claim's
            break;
        case 1: // near the reader's last time, before or after it
            time = lastTimes.value(reader) + quint32(qint32(int8_t(bytes.next())));
            break;
        case 2: // half the clock away
            time = lastTimes.value(reader) + (quint32(1) << 31) + bytes.next() - 128;
            break;
        default:
            time = bytes.next32();
        }
        if (time != 0)
            lastTimes.insert(reader, time);

        const SelectionTarget asked = requests.requested(reader, target, time);
        if (alone[reader - 1].requested(reader, target, time) != asked)
            fail("other readers' requests changed what this one is taken for", reader, target,
                 time);
        const SelectionTarget byTarget = target == targetsAtom        ? SelectionTarget::Formats
                                         : textAtoms.contains(target) ? SelectionTarget::Text
                                                                      : SelectionTarget::Other;
        const std::optional<quint32> before =
            latest.contains(reader) ? std::optional(latest.value(reader)) : std::nullopt;
        // Older: the latest time is at most half the clock ahead of this one.
        const bool older = time != 0 && before && *before != time && *before - time <= 1u << 31;
        if (asked != (older ? SelectionTarget::Other : byTarget))
            fail(older ? "a request for an older claim was not refused"
                       : "a request was taken for something else than its target asks",
                 reader, target, time);
        if (time != 0 && !older)
            latest.insert(reader, time);
    }
    return 0;
}

#include "SelectionRequests.h"

#include <utility>

namespace {
// The time X11 requests carry when they name no claim.
constexpr quint32 CurrentTime = 0;
} // namespace

SelectionRequests::SelectionRequests(quint32 targetsAtom, QList<quint32> textAtoms)
    : m_targetsAtom(targetsAtom), m_textAtoms(std::move(textAtoms))
{}

SelectionTarget SelectionRequests::requested(quint32 reader, quint32 target, quint32 time)
{
    // A reader that asks with an older time than it asked with before is still busy with an
    // earlier claim (a compositor's bridge asks for the formats of each new claim at once,
    // while a read of the one before may still be on its way). Qt refuses it the text: it
    // reads nothing of ours. Times wrap around after 49 days.
    if (time != CurrentTime) {
        const auto last = m_lastAskedWith.constFind(reader);
        if (last != m_lastAskedWith.cend() && qint32(time - last.value()) < 0)
            return SelectionTarget::Other;
        m_lastAskedWith.insert(reader, time);
    }
    if (target == m_targetsAtom)
        return SelectionTarget::Formats;
    if (m_textAtoms.contains(target))
        return SelectionTarget::Text;
    return SelectionTarget::Other;
}

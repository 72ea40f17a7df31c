#pragma once

#include <QHash>
#include <QList>

// What a selection request asks for: TARGETS, the text in a format Qt offers it in, or
// anything else.
enum class SelectionTarget { Formats, Text, Other };

// What each reader's selection requests ask for, told from their targets and times alone.
class SelectionRequests
{
public:
    SelectionRequests() = default;
    SelectionRequests(quint32 targetsAtom, QList<quint32> textAtoms);

    // A reader asks for target with the time of the claim it saw (0 for the current time).
    SelectionTarget requested(quint32 reader, quint32 target, quint32 time);

private:
    quint32 m_targetsAtom = 0;
    QList<quint32> m_textAtoms;
    QHash<quint32, quint32> m_lastAskedWith; // each reader's latest time of a request
};

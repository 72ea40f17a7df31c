#pragma once

#include <QChar>

// Whether the character would break a text out of its line: a control character (a line
// feed, a tab, an escape...) or a line or paragraph separator.
inline bool breaksLine(QChar character)
{
    switch (character.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

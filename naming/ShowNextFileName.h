#pragma once

class QString;
class TEdit;

// Shows in `next` the name that follows `current`. A name without extension is told
// in the message box and leaves `next` as it was; a counter too large to convert
// leaves only the part before it in `next` and throws EConvertError.
void ShowNextFileName(const QString &current, TEdit &next);

// libFuzzer target for reading a desktop file, which any program that may write into a
// folder of applications controls. Besides crashes, undefined behaviour and reads past the
// file's bytes it checks what the window relies on: the same file always tells the same,
// a name is plain text on one line of at most 40 characters taken from the file, and an
// executable is made of the file's characters in their order.

#include "ReaderNames.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QStringList NameKeys{u"Name[ru_RU]"_qs, u"Name[ru]"_qs, u"Name"_qs};

[[noreturn]] void fail(const char *what, QByteArrayView content, const QString &detail = {})
{
    std::fprintf(stderr, "desktop entry: %s\n  entry: %s\n  found: \"%s\"\n", what,
                 content.toByteArray().toHex(' ').constData(), qUtf8Printable(detail));
    std::abort();
}

// The text of the file with the escapes of its values (\s \n \t \r \\) replaced, read from
// the start; a value's escapes pair the same way, since a value starts after "=".
QString unescaped(const QString &text)
{
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const QChar next = text[++i];
        const char16_t replaced = next == u's'    ? u' '
                                  : next == u'n'  ? u'\n'
                                  : next == u't'  ? u'\t'
                                  : next == u'r'  ? u'\r'
                                  : next == u'\\' ? u'\\'
                                                  : u'\0';
        if (replaced == u'\0')
            result += u'\\', result += next;
        else
            result += QChar(replaced);
    }
    return result;
}

bool breaksTheLine(QChar character)
{
    const char16_t code = character.unicode();
    return character.category() == QChar::Other_Control ||
           character.category() == QChar::Separator_Line ||
           character.category() == QChar::Separator_Paragraph ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool isSubsequence(QStringView part, QStringView whole)
{
    qsizetype at = 0;
    for (const QChar character : part) {
        at = whole.indexOf(character, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

} // namespace

bool operator==(const ReaderNames::DesktopEntry &a, const ReaderNames::DesktopEntry &b)
{
    return a.name == b.name && a.shown == b.shown && a.executables == b.executables;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Not copied: AddressSanitizer catches a read past the file's last byte.
    const QByteArrayView content(reinterpret_cast<const char *>(data), qsizetype(size));

    const std::optional<ReaderNames::DesktopEntry> entry =
        ReaderNames::desktopEntryOf(content, NameKeys);
    if (ReaderNames::desktopEntryOf(content, NameKeys) != entry)
        fail("two readings told different things", content);
    if (!entry)
        return 0;

    const QString &name = entry->name;
    if (name.isEmpty() || name != name.simplified())
        fail("the name is empty or not simplified", content, name);
    if (name.toUcs4().size() > 40)
        fail("the name is longer than 40 characters", content, name);
    if (std::any_of(name.cbegin(), name.cend(), breaksTheLine))
        fail("the name holds a character that breaks its line or turns it", content, name);
    const QString text = unescaped(QString::fromUtf8(content));
    for (const QString &word : name.split(u' ')) {
        if (!text.contains(word))
            fail("a word of the name is not in the entry", content, word);
    }
    for (const QString &executable : entry->executables) {
        if (!isSubsequence(executable, text))
            fail("an executable is not made of the entry's characters", content, executable);
    }
    return 0;
}

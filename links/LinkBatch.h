#pragma once

#include "TClipboard.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <memory>

class QString;
class QWidget;

// One press of Copy, putting its links on the clipboard one after another.
//
// On X11 a clipboard watcher (a download manager, a clipboard history) fetches each text
// from us a few milliseconds after it sees it change; a link replaced before then never
// reaches it. So each link stays on offer until the readers that asked for it were
// served, and the window system is answered meanwhile. When nobody reads, nothing waits,
// and the window is repainted at the display's rate rather than once per link.
//
// From construction to destruction no user input reaches the window: it is dropped, not
// replayed afterwards. Input to another window, such as a box opened during the batch,
// works as usual. Escape stops the batch, and so does closing the window, which is then
// closed once the handler that runs the batch has returned.
class LinkBatch
{
public:
    explicit LinkBatch(QWidget &window);
    ~LinkBatch();

    LinkBatch(const LinkBatch &) = delete;
    LinkBatch &operator=(const LinkBatch &) = delete;

    // Puts the link on the clipboard and returns once the readers that asked for it were
    // served.
    void offer(const QString &link);

    // Escape was pressed or the window was closed.
    bool stopped() const;

private:
    class InputBlock;
    enum class Readers { Unknown, Present, Absent };

    void holdUntilServed();
    void keepResponsive();
    void onRequest(TClipboard::Request what);
    void onStop();

    QWidget &m_window;
    std::unique_ptr<InputBlock> m_input;
    TClipboard m_clipboard;
    QEventLoop m_holding;
    QTimer m_release;
    QElapsedTimer m_held;
    QElapsedTimer m_sinceEvents;
    // A reader seen in the last batch is expected in this one: a watcher busy for a moment
    // must not make the whole batch go by without waiting for it.
    static inline bool s_readerSeen = false;
    Readers m_readers = s_readerSeen ? Readers::Present : Readers::Unknown;
    bool m_asked = false;
    bool m_readBegun = false;
    int m_contentsReads = 0;
    int m_readsPerLink = 0; // the most reads of one link's text seen so far
};

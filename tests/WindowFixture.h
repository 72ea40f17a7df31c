#pragma once

#include "TMessageBox.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>

// The main window, shown and active, with its boxes recorded instead of shown.
class WindowFixture
{
public:
    WindowFixture()
    {
        TMessageBox::setRecording(true);
        form->show();
        form->activateWindow();
    }
    ~WindowFixture() { TMessageBox::setRecording(false); }

    bool isActive() { return QTest::qWaitForWindowActive(form.get()); }

    template <typename Control> Control *control(const char *name) const
    {
        return form->findChild<Control *>(QLatin1String(name));
    }

    // Types into a control that has the focus, as the keyboard would; text that
    // the test keyboard cannot type is pasted.
    void type(const char *name, const QString &text)
    {
        auto *edit = control<QLineEdit>(name);
        edit->setFocus(Qt::MouseFocusReason);
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
            QTest::keyClicks(edit, text);
        else
            edit->insert(text);
    }

    void pressTab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }

    static QList<TMessageBox::Shown> boxes() { return TMessageBox::takeRecorded(); }

    const std::unique_ptr<TForm1> form = std::make_unique<TForm1>();
};

inline TMessageBox::Shown message(const QString &text)
{
    return {TMessageBox::Kind::Message, text};
}

inline TMessageBox::Shown error(const QString &text)
{
    return {TMessageBox::Kind::Error, text};
}

#pragma once

#include "TMessageBox.h"
#include "Unit1.h"

#include <QTest>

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

    // Types into a control that has the focus, as the keyboard would.
    void type(const char *name, const QString &text)
    {
        QWidget *widget = control<QWidget>(name);
        widget->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(widget, text);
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

#pragma once

#include "TMessageBox.h"
#include "Unit1.h"

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <memory>
#include <source_location>
#include <utility>

// The main window, shown and active, with its boxes recorded instead of shown.
class WindowFixture
{
public:
    // The download managers are those this gives, the modules' by default (none beside a
    // test).
    explicit WindowFixture(TForm1::ManagersLoader loadManagers = loadDownloadManagers)
        : form(std::make_unique<TForm1>(nullptr, std::move(loadManagers)))
    {
        TMessageBox::setRecording(true);
        form->show();
        form->activateWindow();
    }
    ~WindowFixture() { TMessageBox::setRecording(false); }

    bool isActive() { return QTest::qWaitForWindowActive(form.get()); }

    // The window's control of that name and type. A name the window has no such control
    // for fails the test at the caller's line and hands back a stand-in off the window,
    // so that the rest of the test runs without crashing.
    template <typename Control>
    Control *control(const char *name,
                     std::source_location where = std::source_location::current()) const
    {
        if (auto *found = form->findChild<Control *>(QLatin1String(name)))
            return found;
        QTest::qFail(qPrintable(QStringLiteral("The window has no %1 named \"%2\"")
                                    .arg(QLatin1String(Control::staticMetaObject.className()),
                                         QLatin1String(name))),
                     where.file_name(), int(where.line()));
        return new Control(standIns.get());
    }

    // Types into a control that has the focus, as the keyboard would; text that
    // the test keyboard cannot type is pasted.
    void type(const char *name, const QString &text,
              std::source_location where = std::source_location::current())
    {
        auto *edit = control<QLineEdit>(name, where);
        edit->setFocus(Qt::MouseFocusReason);
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; }))
            QTest::keyClicks(edit, text);
        else
            edit->insert(text);
    }

    void pressTab() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }

    static QList<TMessageBox::Shown> boxes() { return TMessageBox::takeRecorded(); }

    const std::unique_ptr<TForm1> form;

private:
    // Parent of the controls handed out for names the window lacks; never shown.
    const std::unique_ptr<QWidget> standIns = std::make_unique<QWidget>();
};

inline TMessageBox::Shown message(const QString &text)
{
    return {TMessageBox::Kind::Message, text};
}

inline TMessageBox::Shown error(const QString &text)
{
    return {TMessageBox::Kind::Error, text};
}

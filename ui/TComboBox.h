#pragma once

#include <QComboBox>

#include <functional>

// A drop-down list of fixed entries. OnDropDown runs each time its list opens, before it
// shows, so that what the entries say can be brought up to date meanwhile. An entry that
// is disabled is shown but cannot be chosen, by the mouse or by typing.
class TComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void SetItem(int index, const QString &text, bool enabled);

    std::function<void()> OnDropDown;

protected:
    void showPopup() override;
    void changeEvent(QEvent *event) override;

private:
    bool m_listOpened = false;
    bool m_fontDue = false; // a font change the list is yet to be given
};

#include "TComboBox.h"

#include <QEvent>
#include <QStandardItemModel>

#include <utility>

void TComboBox::SetItem(int index, const QString &text, bool enabled)
{
    setItemText(index, text);
    if (auto *const items = qobject_cast<QStandardItemModel *>(model())) {
        if (QStandardItem *const item = items->item(index))
            item->setEnabled(enabled);
    }
}

void TComboBox::showPopup()
{
    if (OnDropDown)
        OnDropDown();
    if (!std::exchange(m_listOpened, true) && m_fontDue) {
        QEvent fontChange(QEvent::FontChange);
        QComboBox::changeEvent(&fontChange);
    }
    QComboBox::showPopup();
}

// QComboBox makes its list, a window of its own, to give it each new font: when the window
// fits its font at start that cost 1 % of the start. The list gets it when it first opens.
void TComboBox::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange && !m_listOpened) {
        m_fontDue = true;
        QWidget::changeEvent(event);
        return;
    }
    QComboBox::changeEvent(event);
}

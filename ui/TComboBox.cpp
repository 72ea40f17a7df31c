#include "TComboBox.h"

#include <QStandardItemModel>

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
    QComboBox::showPopup();
}

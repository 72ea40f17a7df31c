/*
 * Asks where to save through a file dialog, or takes the name waiting in s_nextFileName instead,
 * and keeps the choice in m_fileName, which the next dialog offers again.
 */
#include "TSaveDialog.h"

#include "FocusReturn.h"

#include <QFileDialog>
#include <QFileInfo>

#include <utility>

TSaveDialog::TSaveDialog(QObject *parent) : QObject(parent) {}

bool TSaveDialog::Execute()
{
    if (s_nextFileName) {
        const QString chosen = std::exchange(s_nextFileName, std::nullopt).value();
        // An empty prepared name acts as a cancel and, already taken out, is not used again.
        if (chosen.isEmpty())
            return false;
        m_fileName = chosen;
        return true;
    }

    const FocusReturn focus;
    QFileDialog dialog(qobject_cast<QWidget *>(parent()),
                       QStringLiteral("Сохранение списка созданных ссылок"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(
        {QStringLiteral("Текстовые файлы (*.txt)"), QStringLiteral("Все файлы (*)")});
    const QFileInfo offered(m_fileName);
    dialog.setDirectory(offered.absolutePath());
    dialog.selectFile(offered.fileName());

    // On a cancel m_fileName keeps its former value.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    m_fileName = dialog.selectedFiles().constFirst();
    return true;
}

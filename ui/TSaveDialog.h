#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The dialog that asks where the list of links goes. It offers "NoName.txt" at
// first and then the full path chosen last, and asks before replacing a file.
class TSaveDialog : public QObject
{
    Q_OBJECT

public:
    explicit TSaveDialog(QObject *parent);

    // Shows the dialog; returns whether the user chose a file.
    bool Execute();
    QString FileName() const { return m_fileName; }

    // For tests: the next Execute() shows no dialog and acts as if the user had
    // chosen path, or had cancelled when path is empty.
    static void setNextFileName(const QString &path) { s_nextFileName = path; }

private:
    QString m_fileName = QStringLiteral("NoName.txt");

    static inline std::optional<QString> s_nextFileName;
};

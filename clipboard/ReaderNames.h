#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

// The names a user knows the programs that read the clipboard by: the Name of the desktop
// entry installed for the program's executable, else the executable's file name. Names are
// plain text on one line.
class ReaderNames
{
public:
    // Names in the language of locale, by default the one the user reads messages in.
    explicit ReaderNames(const QLocale &locale = QLocale::system());

    // The program as the clipboard tells it: the path of its executable ("/usr/bin/copyq"),
    // only its process name when the executable cannot be read ("copyq"), or a client the X
    // server could not tell ("client 0x1a00000"). Never empty.
    // The installed applications are read on the first call, once; each program's name is
    // kept from its first call on.
    QString nameOf(const QString &program);
    // Whether the program bridges the X11 clipboard to the Wayland programs behind it:
    // Xwayland, or this session's Wayland compositor, whose own X11 client the bridge is
    // (wlroots, mutter).
    bool isWaylandBridge(const QString &program);
    // What the Wayland compositor's reads stand for when the program is a Wayland client.
    static QString waylandPrograms();

    // What a desktop file tells of the application it starts: its name, the first usable
    // one of nameKeys (Name[ru_RU], Name[ru], Name), whether it is shown in menus, and the
    // executables it is known by (TryExec's, and Exec's program; either may be empty).
    // Nothing when it starts no application or names it in no usable way.
    struct DesktopEntry
    {
        QString name;
        bool shown = true;
        QStringList executables;
    };
    static std::optional<DesktopEntry> desktopEntryOf(QByteArrayView content,
                                                      const QStringList &nameKeys);

private:
    // The desktop entry an executable is known by.
    struct Application
    {
        QString name;
        bool shown = true;              // not NoDisplay
        bool namedAfterProgram = false; // foot.desktop for foot, org.example.Tool for tool
        qsizetype order = 0;            // in the order of the data folders, earlier first
    };
    using Applications = QHash<QString, Application>;
    static bool ranksAbove(const Application &a, const Application &b);

    QString lookUp(const QString &program);
    std::optional<Application> applicationOf(const QString &executable) const;
    void readApplications();
    void readApplication(const QString &id, const QString &path, qsizetype order);
    void remember(const QString &executable, const QString &id, Application application);

    QStringList m_nameKeys; // Name[ru_RU], Name[ru], Name
    bool m_applicationsRead = false;
    Applications m_byPath;     // executable's absolute path
    Applications m_byFileName; // executable's file name
    QHash<QString, QString> m_names;
    std::optional<QString> m_compositor; // its executable, empty with none
};

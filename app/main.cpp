#include "TApplication.h"
#include "TClipboard.h"
#include "Unit1.h"

#include <QIcon>

int main(int argc, char *argv[])
{
    TClipboard::PreferX11();
    TApplication application(argc, argv);
    application.setTitle(QStringLiteral("Vantrel"));
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/org.vantrel.Vantrel.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));

    TForm1 form1;
    form1.show();
    return application.exec();
}

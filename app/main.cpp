#include "DisplayPlatform.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QIcon>

#include <cstdlib>

int main(int argc, char *argv[])
{
    if (!ChooseDisplayPlatform())
        return EXIT_FAILURE;
    TApplication application(argc, argv);
    application.setTitle(QStringLiteral("Vantrel"));
    application.setWindowIcon(QIcon(QStringLiteral(":/icons/org.vantrel.Vantrel.svg")));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));

    TForm1 form1;
    form1.show();
    return application.exec();
}

/*
 * Runs the main window until the event loop ends. The display platform is chosen before the
 * application object exists, and a failure there ends the program.
 */
#include "DisplayPlatform.h"
#include "TApplication.h"
#include "Unit1.h"

#include <cstdlib>

int main(int argc, char *argv[])
{
    if (!ChooseDisplayPlatform())
        return EXIT_FAILURE;
    TApplication application(argc, argv);
    application.setTitle(QStringLiteral("Vantrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));

    TForm1 form1;
    form1.show();
    application.setIconOnceDrawn(form1, QStringLiteral(":/icons/org.vantrel.Vantrel.svg"));
    return application.exec();
}

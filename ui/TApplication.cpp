#include "TApplication.h"

#include "Exception.h"
#include "TMessageBox.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool runHandler(const std::function<void()> &handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const Exception &error) {
        TMessageBox::ShowError(error.Message());
    } catch (const std::exception &error) {
        TMessageBox::ShowError(QString::fromLocal8Bit(error.what()));
    }
    return false;
}

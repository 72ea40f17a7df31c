/*
 * Turns the outcome of NextFileName into what the user sees, with one handler for each alternative
 * of the variant.
 */
#include "ShowNextFileName.h"

#include "Exception.h"
#include "NextFileName.h"
#include "TEdit.h"
#include "TMessageBox.h"

namespace {
// Joins the call operators of several lambdas into one overload set, so std::visit picks by type.
template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

void ShowNextFileName(const QString &current, TEdit &next)
{
    std::visit(Overloaded{
                   [&](const NextName &outcome) { next.setText(outcome.name); },
                   [](const NoExtension &) {
                       TMessageBox::ShowMessage(
                           QStringLiteral("Имя файла не содержит расширения!"));
                   },
                   [&](const ConversionFailure &outcome) {
                       // Set before the throw, which leaves the function at once.
                       next.setText(outcome.prefix);
                       throw EConvertError(outcome.digits);
                   },
               },
               NextFileName(current));
}

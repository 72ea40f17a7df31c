// The program's window made of Qt's own controls, with nothing behind them: no clipboard,
// no icon, no desktop entry. What start-up costs beyond this is the program's own.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStringListModel>
#include <QWidget>

namespace {
// The buddy ties the label to its control, for the keyboard and for assistive programs. It must
// exist first, which is why each control below is created before its label. The parent owns the
// label and deletes it.
QLabel *addLabel(QWidget &parent, const QString &text, const QRect &geometry, QWidget &buddy)
{
    auto *const label = new QLabel(text, &parent);
    label->setGeometry(geometry);
    label->setBuddy(&buddy);
    return label;
}

// A read-only field, unlike a disabled one, still takes the focus and lets its text be selected
// and copied.
QLineEdit *addEdit(QWidget &parent, const QRect &geometry, const QString &accessibleName,
                   bool readOnly = false)
{
    auto *const edit = new QLineEdit(&parent);
    edit->setGeometry(geometry);
    edit->setAccessibleName(accessibleName);
    edit->setReadOnly(readOnly);
    return edit;
}

QPushButton *addButton(QWidget &parent, const QString &text, const QRect &geometry)
{
    auto *const button = new QPushButton(text, &parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

// Making the widget the action's parent settles who deletes it; addAction is what puts it among
// the widget's actions and makes its shortcut work. Nothing is connected to the action, so
// triggering it has no effect.
void addAction(QWidget &widget, const QString &text, const QKeySequence &shortcut,
               Qt::ShortcutContext context)
{
    auto *const action = new QAction(text, &widget);
    action->setShortcut(shortcut);
    action->setShortcutContext(context);
    widget.addAction(action);
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);

    // CustomizeWindowHint turns off the default title bar hints, so each wanted one is named. The
    // maximize button is left out, in keeping with the fixed size.
    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                Qt::WindowCloseButtonHint);
    window.setWindowTitle(QStringLiteral("Vantrel"));
    QFont font = window.font();
    font.setPointSize(8);
    window.setFont(font);

    // There is no layout: each rectangle is x, y, width and height in the parent's coordinates, so
    // this field runs from 48 to 353.
    QLineEdit *const url = addEdit(window, {48, 8, 305, 21}, QStringLiteral("URL:"));
    addLabel(window, QStringLiteral("URL:"), {16, 12, 25, 13}, *url);
    QLineEdit *const name = addEdit(window, {128, 40, 193, 21}, QStringLiteral("Имя файла:"));
    addLabel(window, QStringLiteral("Имя файла:"), {40, 42, 60, 13}, *name);
    QLineEdit *const next =
        addEdit(window, {128, 68, 193, 21}, QStringLiteral("Следующее имя:"), true);
    addLabel(window, QStringLiteral("Следующее имя:"), {32, 72, 85, 13}, *next);

    auto *const mode = new QGroupBox(QStringLiteral("Помещать в буфер обмена"), &window);
    mode->setGeometry(8, 104, 233, 81);
    auto *const automatic = new QRadioButton(QStringLiteral("автоматически, по"), mode);
    automatic->setGeometry(8, 24, 121, 17);
    // Radio buttons with the same parent exclude each other, so checking the other one clears
    // this.
    automatic->setChecked(true);
    auto *const manual = new QRadioButton(QStringLiteral("вручную"), mode);
    manual->setGeometry(8, 48, 105, 17);
    auto *const count = new QSpinBox(mode);
    count->setGeometry(128, 21, 49, 22);
    count->setAccessibleName(QStringLiteral("автоматически, по ... ссылок"));
    // Set before the value, as a spin box starts with a range of 0 to 99. A step down from 10
    // would give 0 and is held at 1.
    count->setRange(1, 9999);
    count->setSingleStep(10);
    count->setValue(10);
    addLabel(*mode, QStringLiteral("ссылок"), {184, 24, 38, 13}, *count);

    addButton(window, QStringLiteral("Копировать"), {260, 113, 97, 25});
    QLineEdit *const clipboard =
        addEdit(window, {8, 344, 353, 21}, QStringLiteral("Содержимое буфера обмена:"), true);
    addLabel(window, QStringLiteral("Содержимое буфера обмена:"), {120, 324, 149, 13}, *clipboard);

    auto *const list = new QListView(&window);
    list->setGeometry(8, 216, 353, 97);
    // setModel does not take ownership; the list deletes the model because it is its parent. The
    // model stays empty.
    list->setModel(new QStringListModel(list));
    // Tab passes over the list, while a click gives it the focus, which the shortcuts of its own
    // actions need.
    list->setFocusPolicy(Qt::ClickFocus);
    list->setAccessibleName(QStringLiteral("Список созданных ссылок"));
    // The context menu is made of the list's actions in the order they are added, so the separator
    // must be added between the two groups.
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    addAction(*list, QStringLiteral("Копировать"), QKeySequence::Copy, Qt::WidgetShortcut);
    addAction(*list, QStringLiteral("Выделить все"), QKeySequence::SelectAll, Qt::WidgetShortcut);
    auto *const separator = new QAction(list);
    separator->setSeparator(true);
    list->addAction(separator);
    addAction(*list, QStringLiteral("Отправить выделенные ссылки ещё раз"),
              QKeySequence(QStringLiteral("Ctrl+R")), Qt::WidgetShortcut);
    addAction(*list, QStringLiteral("Отправить пропущенные ссылки ещё раз"),
              QKeySequence(QStringLiteral("Ctrl+Shift+R")), Qt::WidgetShortcut);
    // Placed in the window's coordinates, not the list's: the list is its buddy, not its parent.
    addLabel(window, QStringLiteral("Список созданных ссылок"), {128, 196, 136, 13}, *list);
    addAction(window, QStringLiteral("Список созданных ссылок"),
              QKeySequence(QStringLiteral("Ctrl+L")), Qt::WindowShortcut);

    addButton(window, QStringLiteral("Список в файл"), {260, 152, 97, 25})->setEnabled(false);

    auto *const summary = new QLabel(&window);
    summary->setGeometry(8, 370, 353, 13);
    summary->setAccessibleName(QStringLiteral("Итог"));
    summary->setTextFormat(Qt::PlainText);

    auto *const managers = new QComboBox(&window);
    managers->setGeometry(120, 392, 241, 22);
    managers->setAccessibleName(QStringLiteral("Менеджер загрузок:"));
    managers->addItems({QStringLiteral("нет"), QStringLiteral("aria2")});
    addLabel(window, QStringLiteral("Менеджер загрузок:"), {8, 396, 105, 13}, *managers);

    // The widest controls end at 361, which leaves 8 pixels at the right, the same as at the left.
    window.setFixedSize(369, 419);
    window.move(257, 136);
    // Asked for before the window is shown; Qt remembers it and gives the field the focus once the
    // window becomes active.
    url->setFocus();
    window.show();
    return application.exec();
}

#include "WindowFixture.h"

#include "TEdit.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

namespace {
QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x33));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    return dark;
}

// Relative luminance contrast of the most distinct pixel of an image against the pixel
// four device pixels in from its left edge, halfway down. In an edit that is just inside
// the frame where the text begins: at scale 1 it falls on the first letter, at scale 2 on
// the background before it, so the contrast is measured from the text's colour or from
// the background's.
double textContrast(const QImage &image)
{
    const auto luminance = [](QRgb rgb) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
               0.0722 * channel(qBlue(rgb));
    };
    const double background = luminance(image.pixel(4, image.height() / 2));
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double pixel = luminance(image.pixel(x, y));
            const double contrast =
                (std::max(pixel, background) + 0.05) / (std::min(pixel, background) + 0.05);
            best = std::max(best, contrast);
        }
    }
    return best;
}

// The style options a control paints itself with, as the control fills them in.
template <typename Control, typename Option> struct StyleOption : Control
{
    static Option of(const Control &control)
    {
        Option option;
        (control.*&StyleOption::initStyleOption)(&option);
        return option;
    }
};

// Whether the text, laid out in the room the style gives it, stays inside that room.
bool holds(const QRect &room, int alignment, const QFontMetrics &metrics, const QString &text)
{
    return room.contains(metrics.boundingRect(room, alignment | Qt::TextShowMnemonic, text));
}

// Each caption of the window that does not show whole, with where the style puts it.
QStringList cutCaptions(const QWidget &form)
{
    QStringList cut;
    const auto check = [&](const QWidget &control, const QString &text, const QRect &room,
                           int alignment) {
        if (!control.rect().contains(room) ||
            !holds(room, alignment, control.fontMetrics(), text)) {
            cut << QStringLiteral("%1 \"%2\" in %3x%4")
                       .arg(control.objectName(), text)
                       .arg(room.width())
                       .arg(room.height());
        }
    };
    for (const QLabel *label : form.findChildren<QLabel *>()) {
        const int margin = label->margin();
        check(*label, label->text(),
              label->contentsRect().adjusted(margin, margin, -margin, -margin),
              int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0));
    }
    for (const QPushButton *button : form.findChildren<QPushButton *>()) {
        const auto option = StyleOption<QPushButton, QStyleOptionButton>::of(*button);
        check(*button, button->text(),
              button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button),
              Qt::AlignCenter);
    }
    for (const QRadioButton *radio : form.findChildren<QRadioButton *>()) {
        const auto option = StyleOption<QRadioButton, QStyleOptionButton>::of(*radio);
        check(*radio, radio->text(),
              radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio),
              Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (const QGroupBox *group : form.findChildren<QGroupBox *>()) {
        const auto option = StyleOption<QGroupBox, QStyleOptionGroupBox>::of(*group);
        check(*group, group->title(),
              group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                             group),
              Qt::AlignLeft | Qt::AlignVCenter);
    }
    return cut;
}
} // namespace

// The window drawn with the desktop's light and dark palettes, at whatever scale the
// environment asks for (QT_SCALE_FACTOR): every caption fits its control and every
// field stays readable. The pictures are kept for a person to look at.
class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    void readableAndUncut_data();
    void readableAndUncut();
};

void TestAppearance::readableAndUncut_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addRow("light") << QApplication::palette();
    QTest::addRow("dark") << darkPalette();
}

void TestAppearance::readableAndUncut()
{
    QFETCH(QPalette, palette);
    const QPalette original = QApplication::palette();
    QApplication::setPalette(palette);
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });

    WindowFixture window;
    QVERIFY(window.isActive());
    window.control<TEdit>("Edit1")->setText("http://example.com/files/");
    window.control<TEdit>("Edit2")->setText("part007.rar");
    window.control<TEdit>("Edit3")->setText("part008.rar");
    window.control<TEdit>("Edit4")->setText("http://example.com/files/part007.rar");

    const QStringList cut = cutCaptions(*window.form);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));

    for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
        const QImage image = window.control<TEdit>(name)->grab().toImage();
        QVERIFY2(textContrast(image) >= 4.5, name);
    }

    const qreal scale = window.form->devicePixelRatioF();
    const QImage shot = window.form->grab().toImage();
    QCOMPARE(shot.size(), (QSizeF(369, 419) * scale).toSize());
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS", QDir::tempPath());
    QDir().mkpath(folder);
    shot.save(
        QStringLiteral("%1/window-%2-x%3.png").arg(folder, QTest::currentDataTag()).arg(scale));
}

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"

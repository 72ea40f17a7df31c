#include "WindowFixture.h"

#include "TEdit.h"

#include <QAbstractButton>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>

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

// Relative luminance contrast of the most distinct pixel of an image against its
// top-left corner, where an edit shows its bare background.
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

    for (const QLabel *label : window.form->findChildren<QLabel *>())
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
    for (const QAbstractButton *button : window.form->findChildren<QAbstractButton *>()) {
        const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(textWidth < button->width(), qPrintable(button->text()));
    }

    for (const char *name : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
        const QImage image = window.control<TEdit>(name)->grab().toImage();
        QVERIFY2(textContrast(image) >= 4.5, name);
    }

    const qreal scale = window.form->devicePixelRatioF();
    const QImage shot = window.form->grab().toImage();
    QCOMPARE(shot.size(), (QSizeF(369, 373) * scale).toSize());
    const QString folder = qEnvironmentVariable("VANTREL_SCREENSHOTS", QDir::tempPath());
    QDir().mkpath(folder);
    shot.save(
        QStringLiteral("%1/window-%2-x%3.png").arg(folder, QTest::currentDataTag()).arg(scale));
}

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"

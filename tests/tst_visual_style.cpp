// The visual style on a dark desktop: every text stays readable against what it is drawn on.

#include "app/playlist_model.h"
#include "app/playlist_window.h"
#include "app/properties_dialog.h"
#include "app/startup.h"
#include "program_fixture.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPalette>
#include <QSortFilterProxyModel>
#include <QStyleFactory>
#include <QTableView>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// A desktop's dark colour scheme, as Fusion's dark palette or a "darker" scheme gives it.
QPalette darkDesktopPalette()
{
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x2a, 0x2a, 0x2a);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, base);
    dark.setColor(QPalette::ToolTipText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Ink
{
    QRgb background = 0;
    QRgb ink = 0;
    double ratio = 1;
};

// What a piece of screen shows: its commonest colour is what the text is drawn on, and the
// pixel that stands out most from it is the text's ink (the core of a glyph's stem).
Ink inkOf(const QImage &shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    Ink found;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            found.background = it.key();
        }
    }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrast(it.key(), found.background);
        if (ratio > found.ratio) {
            found.ratio = ratio;
            found.ink = it.key();
        }
    }
    return found;
}

QString describe(const Ink &ink)
{
    return QStringLiteral("ink %1 on %2: %3:1")
        .arg(QColor(ink.ink).name(), QColor(ink.background).name())
        .arg(ink.ratio, 0, 'f', 2);
}

// The part of a window that a child covers, as the window paints it (backgrounds included).
QImage shotOf(QWidget *window, const QWidget *part, QRect area = {})
{
    if (area.isNull())
        area = part->rect();
    const QPixmap pixmap = window->grab(QRect(part->mapTo(window, area.topLeft()), area.size()));
    return pixmap.toImage();
}

} // namespace

class TestVisualStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textsStandOutOnADarkDesktop_data();
    void textsStandOutOnADarkDesktop();
    void statusPaneKeepsItsNavy();
};

void TestVisualStyle::initTestCase()
{
    // The desktop's style and colours come first; the program then applies its own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkDesktopPalette());
    RecordingReporter errors;
    QVERIFY(applyVisualStyle(*qApp, &errors));
    QVERIFY(errors.boxes.isEmpty());
}

// clang-format off
void TestVisualStyle::textsStandOutOnADarkDesktop_data()
{
    QTest::addColumn<QString>("part");
    QTest::newRow("menu bar") << "menu bar";
    QTest::newRow("Properties label") << "Properties label";
    QTest::newRow("current Play List row") << "current Play List row";
    QTest::newRow("Play List row") << "Play List row";
    QTest::newRow("tool button") << "tool button";
}
// clang-format on

void TestVisualStyle::textsStandOutOnADarkDesktop()
{
    QFETCH(QString, part);

    ProgramFixture fixture;
    fixture.writeFile(PlayListRunner::PlayListFileName, "5,First\r\n5,Second line\r\n5,Third\r\n");
    QVERIFY(fixture.start());
    MainWindow *window = fixture.window();

    QImage shot;
    if (part == u"menu bar") {
        shot = shotOf(window, window->menuBar());
    } else if (part == u"tool button") {
        shot = shotOf(window, fixture.startButton());
    } else if (part == u"Properties label") {
        PropertiesDialog *dialog = fixture.program->propertiesDialog();
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        const auto label = std::find_if(labels.begin(), labels.end(), [](const QLabel *candidate) {
            return candidate->text() == u"TCP/IP Address:";
        });
        QVERIFY(label != labels.end());
        shot = shotOf(dialog, *label);
        dialog->hide();
    } else {
        fixture.action("playListAction")->trigger();
        PlayListWindow *list = window->playListWindow();
        QVERIFY(list);
        QVERIFY(QTest::qWaitForWindowExposed(list));
        QTRY_COMPARE(list->model()->rowCount(), 3);
        list->model()->setPlayPosition(2, 3); // the second line is being played
        auto *table = list->findChild<QTableView *>(QStringLiteral("playListTable"));
        QVERIFY(table);
        const int row = part == u"current Play List row" ? 1 : 2;
        const QModelIndex text = table->model()->index(row, PlayListModel::TextColumn);
        shot = shotOf(list, table->viewport(), table->visualRect(text));
    }
    QVERIFY(!shot.isNull());
    const Ink ink = inkOf(shot);
    QVERIFY2(ink.ratio >= 4.5, qPrintable(describe(ink)));
}

// The colours the program gives its texts are kept on a dark desktop too.
void TestVisualStyle::statusPaneKeepsItsNavy()
{
    ProgramFixture fixture;
    QVERIFY(fixture.start());
    MainWindow *window = fixture.window();
    window->appendStatus(QStringLiteral("STATUS - Play List Started"));
    StatusPane *pane = fixture.statusPane();
    pane->clearFocus(); // no caret in the picture
    QTRY_VERIFY(!pane->repaintPending());
    const Ink paneInk = inkOf(shotOf(window, pane->viewport()));
    QCOMPARE(QColor(paneInk.background), QColor(Qt::white));
    QCOMPARE(QColor(paneInk.ink), QColor(0, 0, 128));
}

QTEST_MAIN(TestVisualStyle)
#include "tst_visual_style.moc"

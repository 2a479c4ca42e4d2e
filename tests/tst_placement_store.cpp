/*
 * Tests how a window's placement (geometry, pixel density and show state) is stored, judged
 * usable, fitted to the screen and restored. The pure rules are checked on made-up screens, while
 * the restore and store tests use real widgets on the primary screen. Test functions share one
 * temporary config folder, which is emptied before each run so that no row sees what another
 * stored. Most tests save through one temporary PlacementStore and load through another, so a
 * value can only come back by way of the storage.
 */
#include "app/placement_store.h"
#include "stored_placement.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using ShowState = WindowPlacement::ShowState;
// The data tables need this to hold a ShowState, since addColumn goes through Qt's meta type
// system. It has to stand outside any namespace and before the first use of the type there.
Q_DECLARE_METATYPE(WindowPlacement::ShowState)

namespace {

// Builds the value that the tests pass to save() or geometryUsable(). Rows that don't care about
// the show state get Normal.
WindowPlacement placement(const QRect &geometry, int pixelsPerInch,
                          ShowState state = ShowState::Normal)
{
    WindowPlacement result;
    result.geometry = geometry;
    result.pixelsPerInch = pixelsPerInch;
    result.showState = state;
    return result;
}

// Gives the density of the running screen as a whole number, so 96.2 counts as 96. It needs the
// application object, so call it only from inside a test, not from a static initializer.
int screenPixelsPerInch()
{
    return qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
}

} // namespace

// Qt Test pairs each function with the one named the same plus _data and runs it once per row.
// initTestCase() runs once at the start, init() before every row.
class TestPlacementStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void geometryUsable_data();
    void geometryUsable();
    void roundTrip_data();
    void roundTrip();
    void resavesOnlyWhatChanged_data();
    void resavesOnlyWhatChanged();
    void restore_data();
    void restore();
    void fitInto_data();
    void fitInto();
    void restoreFitsTheScreen_data();
    void restoreFitsTheScreen();
    void windowsNotSeenKeepWhatWasStored();
    void storeKeepsNormalGeometryOfMaximizedWindow();
    void followsConfigFolderOfTheMoment();

private:
    // Lives as long as the test object, so the folder outlasts all the tests and is deleted with
    // it.
    QTemporaryDir m_config;
};

void TestPlacementStore::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so none of them runs without a
    // folder of its own.
    QVERIFY(m_config.isValid());
    // Keep the user's own settings out of reach before the first QSettings is made.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestPlacementStore::init()
{
    // The registry on Windows (a private Wine prefix's under Wine), the file on Linux.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brevanto_DI"),
              QStringLiteral("Brevanto_DI"))
        .clear();
    // The temporary QSettings above has been destroyed by now and has written out its cleared
    // state, so the file goes last. Removing it first could let that write bring it back.
    QFile::remove(m_config.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf")));
    // Proves the clean start. If something could still be loaded, the test function would not be
    // run.
    QVERIFY(!PlacementStore().load());
}

// clang-format off
void TestPlacementStore::geometryUsable_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("pixelsPerInch");
    QTest::addColumn<bool>("usable");

    // Two screens side by side: 1280x800 at the origin, 1024x768 to its right.
    QTest::newRow("inside the first screen") << QRect(100, 100, 740, 463) << 96 << true;
    QTest::newRow("filling the first screen") << QRect(0, 0, 1280, 800) << 96 << true;
    QTest::newRow("other density") << QRect(100, 100, 740, 463) << 120 << false;
    QTest::newRow("left on right edge") << QRect(100, 100, 0, 463) << 96 << false;
    QTest::newRow("left past right edge") << QRect(100, 100, -50, 463) << 96 << false;
    QTest::newRow("top-left off screen") << QRect(-10, 100, 740, 463) << 96 << false;
    // The last row is 500 + 463 - 1 = 962, below the first screen's last row, 799.
    QTest::newRow("bottom-right below the screens") << QRect(100, 500, 740, 463) << 96 << false;
    QTest::newRow("on the second screen") << QRect(1400, 100, 740, 463) << 96 << true;
    // The corners may lie on different screens: the top-left at 1000 is on the first, the right
    // edge at 1000 + 740 - 1 = 1739 on the second, which spans 1280 to 2303.
    QTest::newRow("across both screens") << QRect(1000, 100, 740, 463) << 96 << true;
    // The bottom row is 400 + 390 - 1 = 789. That would fit the first screen, which ends at 799,
    // but the bottom-right corner is on the second, which ends at 767.
    QTest::newRow("bottom-right under the shorter screen") << QRect(1000, 400, 740, 390) << 96 << false;
    QTest::newRow("on a screen no longer present") << QRect(2400, 100, 740, 463) << 96 << false;
}
// clang-format on

void TestPlacementStore::geometryUsable()
{
    QFETCH(QRect, geometry);
    QFETCH(int, pixelsPerInch);
    QFETCH(bool, usable);

    const QList<QRect> screens{QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)};
    QCOMPARE(PlacementStore::geometryUsable(placement(geometry, pixelsPerInch), 96, screens),
             usable);
}

// clang-format off
void TestPlacementStore::roundTrip_data()
{
    QTest::addColumn<ShowState>("state");
    QTest::newRow("normal") << ShowState::Normal;
    QTest::newRow("minimized") << ShowState::Minimized;
    QTest::newRow("maximized") << ShowState::Maximized;
}
// clang-format on

void TestPlacementStore::roundTrip()
{
    QFETCH(ShowState, state);

    // The negative left edge and the density of 144 are kept as they are: save() and load() don't
    // judge whether a placement is usable, that is left to restoring.
    PlacementStore().save(placement(QRect(-20, 35, 740, 463), 144, state));
    const std::optional<WindowPlacement> loaded = PlacementStore().load();
    QVERIFY(loaded);
    QCOMPARE(loaded->showState, state);
    QCOMPARE(loaded->geometry, QRect(-20, 35, 740, 463));
    QCOMPARE(loaded->pixelsPerInch, 144);
    QVERIFY(StoredPlacement(m_config.path()).exists());
}

// clang-format off
void TestPlacementStore::resavesOnlyWhatChanged_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("pixelsPerInch");
    QTest::addColumn<ShowState>("state");
    QTest::addColumn<bool>("rewritten");

    // Each row below differs from the first placement saved by the test in one value at most, so a
    // rewrite can be traced to that value. A single pixel is enough, as in -20 to -21 or 463 to
    // 464.
    QTest::newRow("same placement") << QRect(-20, 35, 740, 463) << 96 << ShowState::Normal << false;
    QTest::newRow("moved") << QRect(-21, 35, 740, 463) << 96 << ShowState::Normal << true;
    QTest::newRow("resized") << QRect(-20, 35, 740, 464) << 96 << ShowState::Normal << true;
    QTest::newRow("other density") << QRect(-20, 35, 740, 463) << 120 << ShowState::Normal << true;
    QTest::newRow("maximized") << QRect(-20, 35, 740, 463) << 96 << ShowState::Maximized << true;
}
// clang-format on

void TestPlacementStore::resavesOnlyWhatChanged()
{
    QFETCH(QRect, geometry);
    QFETCH(int, pixelsPerInch);
    QFETCH(ShowState, state);
    QFETCH(bool, rewritten);

    StoredPlacement stored(m_config.path());
    PlacementStore().save(placement(QRect(-20, 35, 740, 463), 96));
    const QByteArray first = stored.content();
    QVERIFY(!first.isEmpty());
    // Has to come between the two saves: rewritten() below is meant to tell the second save from
    // the first.
    QVERIFY(stored.markOld());

    PlacementStore().save(placement(geometry, pixelsPerInch, state));
    QCOMPARE(stored.rewritten(), rewritten);
    const std::optional<WindowPlacement> loaded = PlacementStore().load();
    QVERIFY(loaded);
    QCOMPARE(loaded->geometry, geometry);
    QCOMPARE(loaded->pixelsPerInch, pixelsPerInch);
    QCOMPARE(loaded->showState, state);
    // Equal content is expected exactly when no rewrite is, so a changed placement must also
    // change what is stored.
    QCOMPARE(stored.content() == first, !rewritten);
}

// clang-format off
void TestPlacementStore::restore_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("densityOffset");
    QTest::addColumn<ShowState>("state");
    QTest::addColumn<bool>("applied");

    const QRect inside(40, 30, 300, 200);
    QTest::newRow("nothing stored") << false << inside << 0 << ShowState::Normal << false;
    QTest::newRow("usable, normal") << true << inside << 0 << ShowState::Normal << true;
    QTest::newRow("usable, maximized") << true << inside << 0 << ShowState::Maximized << true;
    // The show state is restored even when the geometry is refused. Here the density is 24 off, so
    // the window stays where it was designed but is still minimized.
    QTest::newRow("other density, minimized") << true << inside << 24 << ShowState::Minimized << false;
    QTest::newRow("off screen, maximized") << true << QRect(-5000, 30, 300, 200) << 0 << ShowState::Maximized << false;
}
// clang-format on

void TestPlacementStore::restore()
{
    QFETCH(bool, stored);
    QFETCH(QRect, geometry);
    QFETCH(int, densityOffset);
    QFETCH(ShowState, state);
    QFETCH(bool, applied);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The rows are relative to the screen's corner, so the usable ones stay on the primary screen
    // wherever it sits on the desktop.
    geometry.translate(screen.topLeft());
    if (stored)
        PlacementStore().save(placement(geometry, screenPixelsPerInch() + densityOffset, state));

    QWidget window;
    // Differs from every stored rectangle, so the final geometry shows which one won. The screen
    // has to offer at least 750x473 from its corner, because restore() also fits the window to it.
    const QRect designed(screen.topLeft() + QPoint(10, 10), QSize(740, 463));
    window.setGeometry(designed);
    QCOMPARE(PlacementStore().restore(&window), state);
    QCOMPARE(window.geometry(), applied ? geometry : designed);
    QCOMPARE(window.isMinimized(), state == ShowState::Minimized);
    QCOMPARE(window.isMaximized(), state == ShowState::Maximized);
}

// clang-format off
void TestPlacementStore::fitInto_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("fitted");

    const QRect screen(0, 0, 1280, 800);
    QTest::newRow("inside") << QRect(100, 100, 740, 463) << screen << QRect(100, 100, 740, 463);
    QTest::newRow("filling it") << screen << screen << screen;
    QTest::newRow("twice the size at 200 %") << QRect(0, 0, 1480, 964) << screen << screen;
    // Only the width is cut, from 1480 to 1280. The left edge then has to move from 50 to 0 for
    // the window to fit, while the top and height stay.
    QTest::newRow("too wide only") << QRect(50, 100, 1480, 400) << screen << QRect(0, 100, 1280, 400);
    // A window that is small enough is moved, not shrunk: 900 + 740 = 1640 is 360 past 1280, so
    // the left edge becomes 540.
    QTest::newRow("over the right edge") << QRect(900, 100, 740, 463) << screen << QRect(540, 100, 740, 463);
    QTest::newRow("over the bottom edge") << QRect(100, 700, 740, 463) << screen << QRect(100, 337, 740, 463);
    QTest::newRow("under a top panel") << QRect(100, 0, 740, 463) << QRect(0, 30, 1280, 770) << QRect(100, 30, 740, 463);
    // The area need not start at the origin. The height is cut from 900 to 768 and the top raised
    // to 0, while 1300 + 740 = 2040 is inside the right edge at 2304, so left and width stay.
    QTest::newRow("second screen") << QRect(1300, -20, 740, 900) << QRect(1280, 0, 1024, 768) << QRect(1300, 0, 740, 768);
    // An empty area leaves the geometry untouched rather than shrinking it to nothing.
    QTest::newRow("no screen at all") << QRect(10, 10, 740, 463) << QRect() << QRect(10, 10, 740, 463);
}
// clang-format on

void TestPlacementStore::fitInto()
{
    QFETCH(QRect, geometry);
    QFETCH(QRect, area);
    QFETCH(QRect, fitted);
    QCOMPARE(PlacementStore::fitInto(geometry, area), fitted);
}

// clang-format off
void TestPlacementStore::restoreFitsTheScreen_data()
{
    QTest::addColumn<bool>("stored");
    QTest::newRow("first start") << false;
    QTest::newRow("left at another scale") << true;
}
// clang-format on

void TestPlacementStore::restoreFitsTheScreen()
{
    QFETCH(bool, stored);

    // A window designed larger than the screen, as 740x463 is at 200 % on a 1280x800 screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // At half the density, say 48 against 96, the stored rectangle is not usable. Were it applied
    // all the same, the window would end at 300x200 and the size check would fail.
    if (stored)
        PlacementStore().save(
            placement(QRect(available.topLeft(), QSize(300, 200)), screenPixelsPerInch() / 2));
    QWidget window;
    // Too large in both directions, so both the width and the height must be cut.
    window.resize(available.size() + QSize(200, 100));
    PlacementStore().restore(&window);
    QCOMPARE(window.size(), available.size());
}

void TestPlacementStore::windowsNotSeenKeepWhatWasStored()
{
    // Where the window was left on the desktop; then a run under the offscreen platform, as an
    // unattended run has it, puts the window somewhere else on its made-up screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect left(screen.topLeft() + QPoint(30, 20), QSize(320, 240));
    PlacementStore().save(placement(left, screenPixelsPerInch()));
    // This test expects to run on a platform that doesn't show windows, such as offscreen, and
    // fails on a desktop one.
    QVERIFY(!PlacementStore::platformShowsWindows());
    // The setting is static and would outlast this test. The guard puts it back even when a failed
    // check returns early, since the next test needs store() to write.
    const auto seenAgain = qScopeGuard([] { PlacementStore::setWindowsSeen(true); });
    PlacementStore::setWindowsSeen(false);

    QWidget window;
    window.setGeometry(QRect(screen.topLeft() + QPoint(2, 2), QSize(300, 200)));
    PlacementStore().store(&window);
    std::optional<WindowPlacement> loaded = PlacementStore().load();
    QVERIFY(loaded);
    QCOMPARE(loaded->geometry, left);

    // A run that is seen stores where it was left.
    PlacementStore::setWindowsSeen(true);
    PlacementStore().store(&window);
    loaded = PlacementStore().load();
    QVERIFY(loaded);
    QCOMPARE(loaded->geometry, window.geometry());
}

void TestPlacementStore::storeKeepsNormalGeometryOfMaximizedWindow()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect normal(screen.topLeft() + QPoint(50, 40), QSize(320, 240));
    QWidget window;
    window.setGeometry(normal);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.showMaximized();
    QTRY_VERIFY(window.isMaximized());
    // Maximizing may take effect only after a while, and the state can change before the geometry
    // does. Without this wait, storing the current geometry instead of the normal one could pass
    // unnoticed.
    QTRY_VERIFY(window.geometry() != normal);

    PlacementStore().store(&window);
    const std::optional<WindowPlacement> loaded = PlacementStore().load();
    QVERIFY(loaded);
    QCOMPARE(loaded->showState, ShowState::Maximized);
    QCOMPARE(loaded->geometry, normal);
    QCOMPARE(loaded->pixelsPerInch, screenPixelsPerInch());
}

void TestPlacementStore::followsConfigFolderOfTheMoment()
{
    // Each start of the program in the tests has a config folder of its own; the placement
    // must go to the one in force, never to an earlier one that may have been removed.
    if (QSysInfo::productType() == QLatin1String("windows"))
        QSKIP("Windows keeps the placement in the registry, which has no configuration folder");
    PlacementStore().save(placement(QRect(1, 2, 300, 200), 96));
    {
        QTemporaryDir later;
        QVERIFY(later.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(later.path()));
        // Declared after the folder, so it is destroyed first: the variable points back to the
        // shared folder before this one is deleted, also after a failed check.
        const auto restore =
            qScopeGuard([this] { qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path())); });
        // The placement saved above is still in the shared folder, so finding nothing shows that
        // the new folder is the one being read.
        QVERIFY(!PlacementStore().load());
        PlacementStore().save(placement(QRect(5, 6, 320, 240), 96));
        QVERIFY(QFileInfo::exists(later.filePath(QStringLiteral("Brevanto_DI/Brevanto_DI.conf"))));
        const std::optional<WindowPlacement> loaded = PlacementStore().load();
        QVERIFY(loaded);
        QCOMPARE(loaded->geometry, QRect(5, 6, 320, 240));
    }
    // Back in the shared folder, the first placement must be intact, which shows that the save
    // inside the block didn't reach it.
    const std::optional<WindowPlacement> earlier = PlacementStore().load();
    QVERIFY(earlier);
    QCOMPARE(earlier->geometry, QRect(1, 2, 300, 200));
}

// Creates the application object that the widgets and the screen queries need, then runs the
// tests. The moc file is included below because the Q_OBJECT class is declared in this source
// file, not in a header.
QTEST_MAIN(TestPlacementStore)
#include "tst_placement_store.moc"

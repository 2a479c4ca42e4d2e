/*
 * Writes a window's state to a handful of settings keys and applies it again at the next start. On
 * the way out, store() reads the window and hands a WindowPlacement to save(), which writes to the
 * settings just when a stored text would differ. On the way in, showRestored() calls restore(),
 * which takes the placement from load(), checks it against the present screens and density and
 * applies what still holds. Settings are opened afresh by load() and save(), so a store object
 * keeps no more than its group name. The stores share one flag, windowsSeen, which has to be set
 * before the first store() it is meant to hold back.
 */
#include "placement_store.h"

#include "platform/user_settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <utility>

namespace {

// The store's keys, in one place.
constexpr QLatin1String Organisation("Brevanto_DI");
constexpr QLatin1String Application("Brevanto_DI");
// Renaming this key orphans the placements already stored: load() takes a group without it for one
// that was not saved yet.
constexpr QLatin1String KeyShowState("ShowState");
constexpr QLatin1String KeyLeft("Left");
constexpr QLatin1String KeyTop("Top");
constexpr QLatin1String KeyWidth("Width");
constexpr QLatin1String KeyHeight("Height");
constexpr QLatin1String KeyPixelsPerInch("PixelsPerInch");
constexpr QLatin1String KeyVersion("Version");
// save() compares and writes this number, load() does not read it. Raising it makes the next
// save() rewrite a placement whose other values are unchanged.
constexpr int LayoutVersion = 1;

constexpr QLatin1String StateNormal("Normal");
constexpr QLatin1String StateMinimized("Minimized");
constexpr QLatin1String StateMaximized("Maximized");

QString showStateText(WindowPlacement::ShowState state)
{
    // Normal leaves the switch for the return below, which also covers a value outside the enum.
    // The texts have to stay those that showStateFromText() knows.
    switch (state) {
    case WindowPlacement::ShowState::Minimized:
        return StateMinimized;
    case WindowPlacement::ShowState::Maximized:
        return StateMaximized;
    case WindowPlacement::ShowState::Normal:
        break;
    }
    return StateNormal;
}

WindowPlacement::ShowState showStateFromText(const QString &text)
{
    // The comparison is exact, case included. Text that matches neither constant, an empty one
    // too, counts as Normal, so a damaged entry still gives a window the user can see.
    if (text == StateMinimized)
        return WindowPlacement::ShowState::Minimized;
    if (text == StateMaximized)
        return WindowPlacement::ShowState::Maximized;
    return WindowPlacement::ShowState::Normal;
}

QSettings openSettings()
{
    // QSettings can be neither copied nor moved; handing it on works because the call's result is
    // built directly in the caller's variable.
    return openUserSettings(Organisation, Application);
}

// One density for the whole desktop, taken the same way when saving and restoring.
int currentPixelsPerInch()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Rounded to a whole number, so that the stored and the present density can be compared for
    // equality. Without a screen it is 0.
    return screen ? qRound(screen->logicalDotsPerInch()) : 0;
}

QList<QRect> screenGeometries()
{
    // Whole screens, panels included: a corner under a panel still counts as on the screen, and
    // fitInto() moves the window clear of the panel afterwards.
    QList<QRect> result;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        result.append(screen->geometry());
    return result;
}

// Shared by the stores of the whole process and not locked, hence the rule that it is used on the
// GUI thread.
bool windowsSeen = true;

// The free area of the desktop around point: the screens' areas without their panels.
QRect availableAreaAt(const QPoint &point)
{
    const QScreen *screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableVirtualGeometry() : QRect();
}

bool onSomeScreen(const QPoint &point, const QList<QRect> &screens)
{
    for (const QRect &screen : screens) {
        if (screen.contains(point))
            return true;
    }
    return false;
}

// The keys and the texts the file holds for them once a placement is stored.
QList<std::pair<QString, QString>> placementEntries(const WindowPlacement &placement)
{
    // Has to list the same keys and values as the setValue() calls in save(). A value missing here
    // could change without save() noticing, and the file would keep the old one.
    return {{KeyShowState, showStateText(placement.showState)},
            {KeyLeft, QString::number(placement.geometry.x())},
            {KeyTop, QString::number(placement.geometry.y())},
            {KeyWidth, QString::number(placement.geometry.width())},
            {KeyHeight, QString::number(placement.geometry.height())},
            {KeyPixelsPerInch, QString::number(placement.pixelsPerInch)},
            {KeyVersion, QString::number(LayoutVersion)}};
}

} // namespace

PlacementStore::PlacementStore(const QString &group) : m_group(group) {}

std::optional<WindowPlacement> PlacementStore::load() const
{
    QSettings settings = openSettings();
    settings.beginGroup(m_group);
    if (!settings.contains(KeyShowState))
        return std::nullopt;
    WindowPlacement placement;
    placement.showState = showStateFromText(settings.value(KeyShowState).toString());
    // A missing or unreadable number reads as 0. A width lost this way makes geometryUsable()
    // refuse the rectangle, while the show state is still restored.
    placement.geometry = QRect(settings.value(KeyLeft).toInt(), settings.value(KeyTop).toInt(),
                               settings.value(KeyWidth).toInt(), settings.value(KeyHeight).toInt());
    placement.pixelsPerInch = settings.value(KeyPixelsPerInch).toInt();
    return placement;
}

void PlacementStore::save(const WindowPlacement &placement)
{
    QSettings settings = openSettings();
    settings.beginGroup(m_group);
    const QList<std::pair<QString, QString>> entries = placementEntries(placement);
    // A window closed where it was opened is the usual case: writing the same texts again would
    // still lock, rewrite and flush the file (two waits for the disk) at every exit.
    // The ini file gives back texts, the registry the numbers it was given (DWORD values).
    const bool unchanged = std::all_of(entries.begin(), entries.end(), [&](const auto &entry) {
        // A missing key gives an invalid QVariant, whose type is none of those below, so a first
        // save does write.
        const QVariant stored = settings.value(entry.first);
        const int type = stored.typeId();
        const bool scalar = type == QMetaType::QString || type == QMetaType::Int ||
                            type == QMetaType::UInt || type == QMetaType::LongLong ||
                            type == QMetaType::ULongLong;
        return scalar && stored.toString() == entry.second;
    });
    if (unchanged)
        return;
    settings.setValue(KeyShowState, showStateText(placement.showState));
    settings.setValue(KeyLeft, placement.geometry.x());
    settings.setValue(KeyTop, placement.geometry.y());
    settings.setValue(KeyWidth, placement.geometry.width());
    settings.setValue(KeyHeight, placement.geometry.height());
    settings.setValue(KeyPixelsPerInch, placement.pixelsPerInch);
    settings.setValue(KeyVersion, LayoutVersion);
    settings.endGroup();
    settings.sync();
}

bool PlacementStore::geometryUsable(const WindowPlacement &placement, int currentPixelsPerInch,
                                    const QList<QRect> &screens)
{
    // QRect counts its last column as inside: x 1120 with width 800 ends at 1919 and fits a screen
    // 1920 wide that starts at 0, while x 1121 ends at 1920 and is off it. The two corners may lie
    // on different screens.
    const QRect &rect = placement.geometry;
    // The right edge is the first column past the window, so an empty width fails here.
    return placement.pixelsPerInch == currentPixelsPerInch && rect.x() < rect.x() + rect.width() &&
           onSomeScreen(rect.topLeft(), screens) && onSomeScreen(rect.bottomRight(), screens);
}

QRect PlacementStore::fitInto(const QRect &geometry, const QRect &area)
{
    // An empty area means that no screen was found; there is nothing to fit into.
    if (area.isEmpty())
        return geometry;
    // The size is cut first, since std::clamp needs its lower bound to be no greater than the
    // upper. With an area of 1280x680 at 0,0, a window of 1600x600 at 900,100 becomes 1280x600;
    // left is clamped to 0..0 and top to 0..80, which gives 0,80.
    QRect fitted(geometry.topLeft(), geometry.size().boundedTo(area.size()));
    fitted.moveLeft(std::clamp(fitted.left(), area.left(), area.right() - fitted.width() + 1));
    fitted.moveTop(std::clamp(fitted.top(), area.top(), area.bottom() - fitted.height() + 1));
    return fitted;
}

bool PlacementStore::platformShowsWindows()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
           platform != QLatin1String("minimalegl");
}

void PlacementStore::setWindowsSeen(bool seen)
{
    windowsSeen = seen;
}

WindowPlacement::ShowState PlacementStore::restore(QWidget *window) const
{
    const std::optional<WindowPlacement> placement = load();
    if (placement && geometryUsable(*placement, currentPixelsPerInch(), screenGeometries())) {
        window->setGeometry(
            fitInto(placement->geometry, availableAreaAt(placement->geometry.topLeft())));
    } else if (const QScreen *screen = window->screen()) {
        // Where the system places it, at the designed size as far as the screen allows.
        const QSize size = window->size().boundedTo(screen->availableGeometry().size());
        if (size != window->size())
            window->resize(size);
    }
    // The show state is applied even when the geometry was refused above, so a maximized window
    // comes back maximized after a change of screens.
    if (!placement)
        return WindowPlacement::ShowState::Normal;
    switch (placement->showState) {
    case WindowPlacement::ShowState::Minimized:
        window->setWindowState(Qt::WindowMinimized);
        break;
    case WindowPlacement::ShowState::Maximized:
        window->setWindowState(Qt::WindowMaximized);
        break;
    case WindowPlacement::ShowState::Normal:
        break;
    }
    return placement->showState;
}

void PlacementStore::store(const QWidget *window)
{
    if (!windowsSeen)
        return; // a run nobody saw leaves the desktop's placement as it was
    WindowPlacement placement;
    // A window can be minimized and maximized at once; asked in this order, it is stored as
    // Minimized.
    if (window->isMinimized())
        placement.showState = WindowPlacement::ShowState::Minimized;
    else if (window->isMaximized())
        placement.showState = WindowPlacement::ShowState::Maximized;
    // The normal geometry is the one to go back to from maximized; storing the maximized rectangle
    // instead would lose the user's own size.
    placement.geometry = window->normalGeometry();
    if (placement.geometry.isEmpty())
        placement.geometry = window->geometry();
    placement.pixelsPerInch = currentPixelsPerInch();
    save(placement);
}

void PlacementStore::showRestored(QWidget *window) const
{
    switch (restore(window)) {
    case WindowPlacement::ShowState::Minimized:
        window->showMinimized();
        break;
    case WindowPlacement::ShowState::Maximized:
        window->showMaximized();
        break;
    case WindowPlacement::ShowState::Normal:
        window->show();
        break;
    }
}

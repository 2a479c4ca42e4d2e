#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

// Where and how a window was left: show state, normal geometry and the screen density at
// the time.
struct WindowPlacement
{
    enum class ShowState { Normal, Minimized, Maximized };
    ShowState showState = ShowState::Normal;
    QRect geometry; // the normal (restored) frame-less geometry: position and size
    int pixelsPerInch = 0;
};

// Keeps one window's placement for the current user in an ini-format QSettings file, one group
// a window ("Brevanto_DI" for the main window), in $XDG_CONFIG_HOME/Brevanto_DI/Brevanto_DI.conf
// (as looked up at each load and save).
class PlacementStore
{
public:
    static inline const QString MainWindowGroup = QStringLiteral("Brevanto_DI");

    explicit PlacementStore(const QString &group = MainWindowGroup);

    std::optional<WindowPlacement> load() const;
    void save(const WindowPlacement &placement);

    // The stored size and position are used only when stored at the current density, the
    // left edge lies left of the right edge, and both the top-left and the bottom-right corner
    // lie on one of the screens present.
    static bool geometryUsable(const WindowPlacement &placement, int currentPixelsPerInch,
                               const QList<QRect> &screens);

    // A window's rectangle made to fit into area: no larger than it, then moved inside it.
    static QRect fitInto(const QRect &geometry, const QRect &area);

    // Applies a stored placement to a window about to be shown for the first time: geometry
    // only when usable, show state always. Returns the show state to use. A window that would
    // not fit into the screen's free area (a larger scale than the placement was left at)
    // is made to fit it.
    WindowPlacement::ShowState restore(QWidget *window) const;
    // restore(), then shows the window in the show state it returned.
    void showRestored(QWidget *window) const;
    // Stores the window's current placement, unless windows are not seen.
    void store(const QWidget *window);

    // Whether the platform shows windows to anybody: not so for the offscreen and minimal
    // platforms of unattended runs, whose made-up screen says nothing of the user's desktop.
    static bool platformShowsWindows();
    // While windows are not seen, store() keeps what was stored; the program says so for a
    // platform that shows nothing. Seen unless told otherwise; GUI thread only.
    static void setWindowsSeen(bool seen);

private:
    QString m_group;
};

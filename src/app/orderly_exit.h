#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

class TerminationRequests;
class QWidget;

// Ends the run the way File, Exit does, whatever is open at the time: modal boxes and popups
// are closed one after the other, then the main window, which saves its placement and ends
// the message loop. It keeps at it until the process ends, so a box opened later (a second
// box in a row, one from a timer, one during shutdown) is closed too; each step runs from the
// event loop, so a box's own loop serves as well as the main one. A run without a window has no
// boxes either: there the first step ends the event loop.
class OrderlyExit : public QObject
{
    Q_OBJECT
public:
    static constexpr int StepMs = 50;

    explicit OrderlyExit(QObject *parent = nullptr);
    ~OrderlyExit() override;

    // Routes the system's requests to end (SIGTERM, SIGINT and SIGHUP on Linux; console
    // events, log-off and shutdown on Windows) into begin(). Call early in main(), before any
    // application object: a request that comes before the event loop runs waits for it.
    static bool catchTerminationSignals();
    // Picks up the signals caught since; needs the application object.
    void watchTerminationSignals();

    void setMainWindow(QWidget *window) { m_window = window; }
    // No window will come: the orderly exit ends the application's event loop.
    void setWindowless() { m_windowless = true; }
    // --quit-after: begins after ms, counted from now.
    void beginAfter(qint64 ms);
    void begin();
    bool hasBegun() const { return m_closing.isActive(); }

Q_SIGNALS:
    // The exit has begun; once only.
    void begun();

private:
    void closeNext();

    QPointer<QWidget> m_window;
    QTimer m_after;
    QTimer m_closing;
    TerminationRequests *m_requests = nullptr;
    bool m_windowless = false;
};

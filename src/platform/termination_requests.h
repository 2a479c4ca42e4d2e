#pragma once

#include <QObject>

#include <memory>

// The system's requests that the program end, delivered as one signal on the GUI thread: on
// Linux SIGTERM, SIGINT and SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console for a
// headless run, and log-off or shutdown (WM_QUERYENDSESSION, WM_ENDSESSION) for the window.
class TerminationRequests : public QObject
{
    Q_OBJECT
public:
    // Starts catching the requests. Call early in main(), before any application object: a
    // request that comes before the event loop runs waits for it.
    static bool catchRequests();

    // Delivers the requests caught since catchRequests(), and later ones, as requested(); needs
    // the application object.
    explicit TerminationRequests(QObject *parent = nullptr);
    ~TerminationRequests() override;

Q_SIGNALS:
    void requested();

private:
    class Private;
    std::unique_ptr<Private> m_private;
};

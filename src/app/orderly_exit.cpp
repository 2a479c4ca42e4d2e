#include "orderly_exit.h"

#include "platform/termination_requests.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <limits>

OrderlyExit::OrderlyExit(QObject *parent) : QObject(parent)
{
    m_after.setSingleShot(true);
    m_after.setTimerType(Qt::PreciseTimer);
    connect(&m_after, &QTimer::timeout, this, &OrderlyExit::begin);
    connect(&m_closing, &QTimer::timeout, this, &OrderlyExit::closeNext);
}

OrderlyExit::~OrderlyExit() = default;

bool OrderlyExit::catchTerminationSignals()
{
    return TerminationRequests::catchRequests();
}

void OrderlyExit::watchTerminationSignals()
{
    if (m_requests)
        return;
    m_requests = new TerminationRequests(this);
    connect(m_requests, &TerminationRequests::requested, this, &OrderlyExit::begin);
}

void OrderlyExit::beginAfter(qint64 ms)
{
    m_after.start(int(std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max())));
}

void OrderlyExit::begin()
{
    if (m_closing.isActive())
        return;
    m_after.stop();
    // The first step runs at the next pass of whichever event loop is running, not inside
    // the caller.
    m_closing.start(0);
    Q_EMIT begun();
}

void OrderlyExit::closeNext()
{
    m_closing.setInterval(StepMs);
    if (m_windowless) {
        // Asked once more at each step, should the loop not be the application's own yet.
        QCoreApplication::quit();
        return;
    }
    if (QWidget *popup = QApplication::activePopupWidget()) {
        popup->close();
        return;
    }
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != m_window) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject(); // also ends a box that has no button for Escape
        else
            modal->close();
        return;
    }
    if (!m_window)
        return; // boxes before the main window exists: it is closed once it does
    if (m_window->isVisible()) {
        const QWindow *system = m_window->windowHandle();
        if (system && !system->handle()) {
            // The system could not make the window (Wine without a display): closing it would
            // do nothing, so it is closed here and the loop ended as its close would have.
            QCloseEvent event;
            QCoreApplication::sendEvent(m_window, &event);
            if (event.isAccepted()) {
                m_window->hide();
                QCoreApplication::quit();
            }
            return;
        }
        m_window->close();
        return;
    }
    // The main window is closed; windows of its own that outlive it would keep the loop
    // running.
    QApplication::closeAllWindows();
}

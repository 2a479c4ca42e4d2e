#pragma once

#include "platform/interval_timer.h"

#include <QColor>
#include <QLabel>

class ServerLink;

// The status bar's connection indicator. It asks the link on a timer whether it is connected:
// every second while it is not, every ten seconds while it is. Without a link it shows the
// server as not connected. Before the first check it is empty, in navy.
class ConnectionIndicator : public QLabel
{
    Q_OBJECT
public:
    static constexpr int ConnectedCheckMs = 10000;
    static constexpr int NotConnectedCheckMs = 1000;
    static inline const QColor Navy{0, 0, 128};
    static inline const QColor Red{255, 0, 0};

    explicit ConnectionIndicator(QWidget *parent = nullptr);

    void setLink(const ServerLink *link) { m_link = link; }

    // Shows the link's state in text and colour and sets the next check accordingly.
    void check();
    // Right after the link was switched: the text follows at once, the colour on the next
    // check, and while not connected that check comes within a second.
    void linkSwitched();

    int checkIntervalMs() const { return m_timer.interval(); }
    QColor colour() const { return m_colour; }

private:
    bool linkConnected() const;
    void show(const QString &text, const QColor &colour);

    IntervalTimer m_timer;
    const ServerLink *m_link = nullptr;
    QColor m_colour;
};

/*
 * Keeps a status label in step with a link by polling it on an interval timer: check sets text,
 * colour and next interval together, while linkSwitched corrects the text at once and leaves the
 * colour to the next check.
 */
#include "connection_indicator.h"

#include "app/app_phrases.h"
#include "link/server_link.h"

ConnectionIndicator::ConnectionIndicator(QWidget *parent)
    : QLabel(parent), m_timer(NotConnectedCheckMs)
{
    show(QString(), Navy);
    connect(&m_timer, &IntervalTimer::timeout, this, &ConnectionIndicator::check);
    m_timer.setEnabled(true);
}

bool ConnectionIndicator::linkConnected() const
{
    // m_link is null until setLink is called.
    return m_link && m_link->isConnected();
}

void ConnectionIndicator::show(const QString &text, const QColor &colour)
{
    setText(text);
    // A style sheet is re-parsed on every set: only when the colour really changes.
    if (colour != m_colour) {
        m_colour = colour;
        setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    }
}

void ConnectionIndicator::check()
{
    if (linkConnected()) {
        show(AppPhrases::IndicatorConnected.toString(), Navy);
        m_timer.setInterval(ConnectedCheckMs);
    } else {
        show(AppPhrases::IndicatorNotConnected.toString(), Red);
        m_timer.setInterval(NotConnectedCheckMs);
    }
}

void ConnectionIndicator::linkSwitched()
{
    // The interval stays as it is when connected, so a check already due within a second still
    // brings the colour soon.
    if (linkConnected()) {
        setText(AppPhrases::IndicatorConnected.toString());
    } else {
        setText(AppPhrases::IndicatorNotConnected.toString());
        m_timer.setInterval(NotConnectedCheckMs);
    }
}

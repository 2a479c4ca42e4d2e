#include "connection_indicator.h"

#include "link/server_link.h"

namespace {

constexpr QLatin1String ConnectedText("Brevanto DI Server Connected");
constexpr QLatin1String NotConnectedText("Brevanto DI Server NOT Connected");

} // namespace

ConnectionIndicator::ConnectionIndicator(QWidget *parent)
    : QLabel(parent), m_timer(NotConnectedCheckMs)
{
    show(QString(), Navy);
    connect(&m_timer, &IntervalTimer::timeout, this, &ConnectionIndicator::check);
    m_timer.setEnabled(true);
}

bool ConnectionIndicator::linkConnected() const
{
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
        show(ConnectedText, Navy);
        m_timer.setInterval(ConnectedCheckMs);
    } else {
        show(NotConnectedText, Red);
        m_timer.setInterval(NotConnectedCheckMs);
    }
}

void ConnectionIndicator::linkSwitched()
{
    if (linkConnected()) {
        setText(ConnectedText);
    } else {
        setText(NotConnectedText);
        m_timer.setInterval(NotConnectedCheckMs);
    }
}

/*
 * Holds the run's settings and announces changes. Each setter stores the new value before it
 * emits, so a directly connected slot that reads the object sees the new state, and one that sets
 * the same value again causes no further signal.
 */
#include "live_settings.h"

LiveSettings::LiveSettings(QObject *parent) : QObject(parent) {}

void LiveSettings::setAddress(const QString &address)
{
    if (address == m_address)
        return;
    m_address = address;
    Q_EMIT addressChanged(address);
}

void LiveSettings::setPort(int port)
{
    if (port == m_port)
        return;
    m_port = port;
    Q_EMIT portChanged(port);
}

void LiveSettings::setConnectionOn(bool on)
{
    if (on == m_connectionOn)
        return;
    m_connectionOn = on;
    Q_EMIT connectionOnChanged(on);
}

void LiveSettings::setIntervalSeconds(int seconds)
{
    if (seconds == m_intervalSeconds)
        return;
    m_intervalSeconds = seconds;
    Q_EMIT intervalSecondsChanged(seconds);
}

void LiveSettings::setWaitForAcknowledgement(bool wait)
{
    if (wait == m_waitForAcknowledgement)
        return;
    m_waitForAcknowledgement = wait;
    Q_EMIT waitForAcknowledgementChanged(wait);
}

void LiveSettings::applyConnection()
{
    // The signal carries no values, so the setters must run before it.
    Q_EMIT connectionApplied();
}

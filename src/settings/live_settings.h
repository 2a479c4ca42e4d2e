#pragma once

#include "settings/settings_keys.h"

#include <QObject>
#include <QString>

// The settings the run follows while it goes: the server's address and port, the connection
// switch, the play list interval and the acknowledgement mode. The Properties dialog edits
// them; the play list runner and the primary link read them. Before the dialog edits them
// they hold the settings file's defaults. A setter given the value already held emits nothing.
class LiveSettings : public QObject
{
    Q_OBJECT
public:
    explicit LiveSettings(QObject *parent = nullptr);

    QString address() const { return m_address; }
    void setAddress(const QString &address);
    int port() const { return m_port; }
    void setPort(int port);
    bool connectionOn() const { return m_connectionOn; }
    void setConnectionOn(bool on);
    int intervalSeconds() const { return m_intervalSeconds; }
    void setIntervalSeconds(int seconds);
    bool waitForAcknowledgement() const { return m_waitForAcknowledgement; }
    void setWaitForAcknowledgement(bool wait);

    // The link is to follow the address, port and switch as they are now, whether or not
    // one of them changed.
    void applyConnection();

Q_SIGNALS:
    void addressChanged(const QString &address);
    void portChanged(int port);
    void connectionOnChanged(bool on);
    void intervalSecondsChanged(int seconds);
    void waitForAcknowledgementChanged(bool wait);
    void connectionApplied();

private:
    QString m_address = SettingsKeys::DefaultIp;
    int m_port = SettingsKeys::DefaultPort;
    bool m_connectionOn = SettingsKeys::DefaultEnable;
    int m_intervalSeconds = SettingsKeys::DefaultInterval;
    bool m_waitForAcknowledgement = SettingsKeys::DefaultWaitAck;
};

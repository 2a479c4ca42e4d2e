#pragma once

#include "settings/settings_keys.h"

#include <QObject>
#include <QString>

// The settings the run follows while it goes: the server's address and port, the connection
// switch, the play list interval and the acknowledgement mode. The settings file and the
// Properties dialog set them; the play list runner and the primary link read them. Until the
// settings file is read they hold its defaults. Each is a property whose change signal fires
// only when the value changes: a setter given the value already held emits nothing. GUI
// thread.
class LiveSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool connectionOn READ connectionOn WRITE setConnectionOn NOTIFY connectionOnChanged)
    Q_PROPERTY(int intervalSeconds READ intervalSeconds WRITE setIntervalSeconds NOTIFY
                   intervalSecondsChanged)
    Q_PROPERTY(bool waitForAcknowledgement READ waitForAcknowledgement WRITE
                   setWaitForAcknowledgement NOTIFY waitForAcknowledgementChanged)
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

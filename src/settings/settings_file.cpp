/*
 * Moves the five settings between the settings file and the program. Reading goes through the
 * setters of LiveSettings in a fixed order, so listeners get a defined run of signals, and a file
 * that is too large yields a status text instead of an exception. Writing takes a plain struct and
 * refuses, with a Failure, a file that it could not read.
 */
#include "settings_file.h"

#include "address_text.h"
#include "live_settings.h"
#include "platform/failure.h"
#include "platform/ini_store.h"

#include <algorithm>

using namespace SettingsKeys;

namespace {

// How the limits read to an operator.
QString tooLargeReason()
{
    // Both limits come from the store, so the text follows them; the whole-number division drops
    // any part of a MiB.
    return QStringLiteral("over %1 MiB or %2 lines")
        .arg(IniStore::MaxFileBytes / (qint64(1024) * 1024))
        .arg(IniStore::MaxLines);
}

} // namespace

SettingsFile::SettingsFile(const QString &fileName, DiskWrites &disk)
    : m_fileName(fileName), m_disk(&disk)
{
}

QString SettingsFile::tooLargeStatus(const QString &fileName)
{
    return QStringLiteral("STATUS - Settings: ") + fileName +
           QStringLiteral(" is too large to be a settings file (") + tooLargeReason() +
           QStringLiteral("); it was not read and the default settings apply.");
}

QString SettingsFile::tooLargeToSave(const QString &fileName)
{
    return QStringLiteral("The settings were not saved: ") + fileName +
           QStringLiteral(" is too large to be a settings file (") + tooLargeReason() +
           QStringLiteral(") and is left as it is.");
}

QString SettingsFile::unreadableToSave(const QString &fileName, const QString &reason)
{
    return QStringLiteral("The settings were not saved: ") + fileName +
           QStringLiteral(" could not be read (") + reason +
           QStringLiteral(") and is left as it is.");
}

QString SettingsFile::readInto(LiveSettings *settings) const
{
    // The controls' design state first: a stored value equal to a field's first one changes
    // no field and must still reach the settings.
    settings->setAddress(QString());
    // On fresh settings the port goes from 8701 to 0 here and back to a stored 8701 below, so
    // portChanged fires twice.
    settings->setPort(MinPort);
    settings->setConnectionOn(false);
    settings->setIntervalSeconds(MinInterval);
    settings->setWaitForAcknowledgement(false);

    // What the check-box handler does to the settings when a box is ticked.
    auto boxTicked = [settings](bool connectionOn, bool waitForAcknowledgement) {
        // The trim happens only for a ticked box: with both off, the address keeps its outer
        // blanks and connectionApplied is not emitted.
        settings->setAddress(AddressText::trimmed(settings->address()));
        settings->setConnectionOn(connectionOn);
        settings->setWaitForAcknowledgement(waitForAcknowledgement);
        settings->applyConnection();
    };
    IniStore store(m_fileName);
    store.open();
    settings->setAddress(AddressText::taken(store.readString(ServerSection, IpKey, DefaultIp)));
    settings->setPort(
        std::clamp(store.readInteger(ServerSection, PortKey, DefaultPort), MinPort, MaxPort));
    const bool connectionOn = store.readBoolean(ServerSection, EnableKey, DefaultEnable);
    // The acknowledgement value is still unread, so this pass gives false. With both boxes on, the
    // connection is applied twice: first with (true, false), then, once the interval is set, with
    // (true, true).
    if (connectionOn)
        boxTicked(true, false);
    settings->setIntervalSeconds(
        std::clamp(store.readInteger(IntervalSection, IntervalKey, DefaultInterval), MinInterval,
                   MaxInterval));
    if (store.readBoolean(WaitAckSection, WaitAckKey, DefaultWaitAck))
        boxTicked(connectionOn, true);
    return store.openStatus() == WholeFile::Status::TooLarge ? tooLargeStatus(m_fileName)
                                                             : QString();
}

void SettingsFile::write(const StoredSettings &values) const
{
    IniStore store(m_fileName, *m_disk);
    store.open();
    // Not read, so not ours to replace; and it need not be unwritable, which the store would
    // say.
    if (store.openStatus() == WholeFile::Status::TooLarge)
        throw Failure(tooLargeToSave(m_fileName));
    // Both refusals come before the first value is handed to the store; any other status goes on
    // to the writes.
    if (store.openStatus() == WholeFile::Status::Failed)
        throw Failure(unreadableToSave(m_fileName, store.openProblem()));
    store.writeString(ServerSection, IpKey, values.address);
    store.writeInteger(ServerSection, PortKey, values.port);
    store.writeBoolean(ServerSection, EnableKey, values.connectionOn);
    store.writeInteger(IntervalSection, IntervalKey, values.intervalSeconds);
    store.writeBoolean(WaitAckSection, WaitAckKey, values.waitForAcknowledgement);
    store.close();
}

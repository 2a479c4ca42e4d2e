#pragma once

#include "platform/disk_writes.h"

#include <QString>

class LiveSettings;

// The five settings as the Properties dialog's fields hold them, for Save/Apply.
struct StoredSettings
{
    QString address;
    int port = 0;
    bool connectionOn = false;
    int intervalSeconds = 0;
    bool waitForAcknowledgement = false;
};

// The settings file Brevanto_DI.ini: read once at start-up into the live settings, written
// only by Save/Apply. Writing rewrites the file in place: the five keys take their new values
// where they stand (or are added), every other byte stays as it was. GUI thread; no widgets.
// Failures: a file that cannot be read gives the defaults (too large a file also a status
// line); one that cannot be written ends write() in a Failure for the general error report.
class SettingsFile
{
public:
    // disk: through which write() writes; it must outlive the object.
    explicit SettingsFile(const QString &fileName, DiskWrites &disk = DiskWrites::system());

    QString fileName() const { return m_fileName; }

    // Reads the file into the live settings the way the dialog's controls take it in from
    // their unticked design state: the address stripped as its field strips typed text, the
    // numbers held within the fields' limits, and the check-box handler replayed (trimming the
    // address and applying the connection) each time a box is ticked by it, at the same points
    // and with the same values. Returns the status pane's line when the file was there but too
    // large to read, else nothing.
    [[nodiscard]] QString readInto(LiveSettings *settings) const;

    // Save/Apply: the address as given (the caller has trimmed it), then the other four keys.
    // Throws Failure("Unable to write to " + fileName() + ".") when the file cannot be written.
    // A regular file that was there but could not be read is left alone, and the Failure says
    // why (tooLargeToSave, unreadableToSave) rather than calling it unwritable.
    void write(const StoredSettings &values) const;

    // The program's own texts for a settings file that could not be read.
    static QString tooLargeStatus(const QString &fileName);
    static QString tooLargeToSave(const QString &fileName);
    static QString unreadableToSave(const QString &fileName, const QString &reason);

private:
    QString m_fileName;
    DiskWrites *m_disk;
};

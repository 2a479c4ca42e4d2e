#pragma once

#include <QByteArray>
#include <QString>

class DiskWrites;

// Replaces fileName with bytes, or leaves the old file byte for byte as it was. The bytes go to
// a new file in the same folder, which is written, flushed to the disk and only then renamed
// over the old one; the folder is flushed after the rename. Every step is checked; on failure
// the new file is removed and errorString (when given) says which step failed and why. A link
// is kept: the file it points to is replaced. Something other than a regular file at fileName
// (a folder, a FIFO, a device) is never replaced, nor is a file the user may not write or one
// without any write permission (marked read-only), nor a file behind a link that
// mayFollowLink() refuses. An existing file keeps its permission bits. Temporary files of
// earlier safe writes of the same file that a crash left behind (older than a minute) are
// removed first.
bool writeFileSafely(const QString &fileName, const QByteArray &bytes,
                     QString *errorString = nullptr);
// The same, with the disk's calls made through disk.
bool writeFileSafely(const QString &fileName, const QByteArray &bytes, QString *errorString,
                     DiskWrites &disk);

// Whether writeFileSafely(fileName, ...) could begin now: something other than a regular file is
// not in the way, and a new file can be made in the folder (one is made and removed again).
// Checked at start-up, so that a run learns at once rather than at its end.
bool canWriteFileSafely(const QString &fileName, QString *errorString = nullptr);
// The same, with the disk's calls made through disk.
bool canWriteFileSafely(const QString &fileName, QString *errorString, DiskWrites &disk);

// Whether an output file may be opened through fileName when it is a symbolic link, by the
// rule the kernel applies with protected_symlinks: a link in a sticky folder that everyone may
// write to is followed only when it belongs to the user or to the folder's owner. Applied by
// the program itself, since it sometimes resolves a link before opening what it points to.
// True for anything that is not a link; errorString says why when false.
bool mayFollowLink(const QString &fileName, QString *errorString = nullptr);

// Lets a test make one step of the next safe write fail with a system error code (errno; a
// Windows error code on Windows), the way the system reports a full disk or an I/O error. The
// write step writes half of the bytes before it fails, as a short write on a filling disk does.
enum class SafeWriteStep { CreateTemporary, Write, Sync, Close, Rename, SyncFolder };
void failNextSafeWrite(SafeWriteStep step, int errorCode);

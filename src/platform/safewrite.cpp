/*
 * Writes through QSaveFile's temporary file, which commit() renames over the target.
 */
#include "safewrite.h"

#include <QSaveFile>

bool writeFileSafely(const QString &fileName, const QByteArray &bytes, QString *errorString)
{
    QSaveFile file(fileName);
    // A short write skips commit(), so the target stays untouched.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    if (errorString)
        *errorString = file.errorString();
    return false;
}

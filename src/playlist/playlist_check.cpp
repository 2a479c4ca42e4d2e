#include "playlist_check.h"

#include <QString>
#include <QTextStream>

int checkPlayListFile(const QString &fileName, bool json, QTextStream &out)
{
    Q_UNUSED(fileName);
    Q_UNUSED(json);
    Q_UNUSED(out);
    return 0;
}

#pragma once

#include <QByteArray>

class QFile;

// Reads the rest of an open file into one buffer. For large files it asks the system for
// huge pages where it can: filling a fresh buffer of many megabytes otherwise costs more in
// page faults than in reading. Throws Failure with the file's error when reading fails.
QByteArray readWholeFile(QFile &file);

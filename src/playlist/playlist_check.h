#pragma once

class QString;
class QTextStream;

// Reads a play list file exactly as Play would and reports what will change or stall on the
// wire, as text or (json) as one JSON object. Returns the exit status: 0 nothing to report,
// 1 warnings, 2 the file cannot be read.
int checkPlayListFile(const QString &fileName, bool json, QTextStream &out);

#pragma once

#include <QString>

// The follow-up rule: a line whose first comma-separated field is protocol 7 is followed by
// "200"; a protocol-8 line while a "200" is outstanding by "201".
namespace FollowUpRule {

// The first field of a line by the comma-text rules. Throws Failure when the line has none.
QString firstField(const QString &line);

// The protocol number of the first field; a field that is no 32-bit integer counts as 0.
// Throws Failure when the line has no first field.
int protocolOf(const QString &line);

// Returns the follow-up for a line ("", "200" or "201") and moves the outstanding state
// (either empty or "200"). Throws Failure, leaving the state alone, for a line without a
// first field.
QString followUp(const QString &line, QString &tarvexProtocol);

} // namespace FollowUpRule

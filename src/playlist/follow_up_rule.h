#pragma once

#include <QString>

// The follow-up rule: a line whose first comma-separated field is protocol 7 is followed by
// "200"; a protocol-8 line while a "200" is outstanding by "201". The runner, the play list
// check (and through its JSON the chaos soak) all take their answers from here.
namespace FollowUpRule {

// The first field of a line by the comma-text rules: leading codes 1 to 32 skipped, a quoted
// field up to its closing quote (doubled quotes read as one), else up to a comma or a code 0
// to 32. Throws Failure when the line has none (nothing but blanks and control characters).
QString firstField(const QString &line);

// The protocol number: the first field as a whole 32-bit integer (parseInteger: an optional
// sign, then decimal digits or a hexadecimal number after "$", "x", "X", "0x" or "0X"); any
// other field, or one out of range, counts as 0. Throws Failure when the line has no first
// field.
int protocolOf(const QString &line);

// The follow-up ("", "200" or "201") for a line of the given protocol; moves the outstanding
// state.
QString followUpFor(int protocol, bool &followUp200Outstanding);

// Both steps for one line. Throws Failure, leaving the state alone, for a line without a first
// field.
QString followUp(const QString &line, bool &followUp200Outstanding);

} // namespace FollowUpRule

"""The program's event-log phrases, read from the table that every build writes from the
program's phrase headers (log_phrases.txt in the build folder, or the file that
BREVANTO_PHRASE_TABLE names): the soak matches these and retypes none of them."""

import os
import re

TABLE = os.environ.get("BREVANTO_PHRASE_TABLE") or os.path.normpath(os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "log_phrases.txt"))
_HOLE = re.compile(r"\{(\w+)\}")
# Variable parts that stop before the rest of the phrase; any other runs to the line's end.
_BOUNDED = {"ip": r"[^;]*", "port": r"\d+", "seconds": r"\d+", "count": r"\d+"}


def load(path=TABLE):
    """{name: text} of the table; a malformed or repeated row is an error."""
    table = {}
    if not os.path.isfile(path):
        raise FileNotFoundError("%s: no phrase table; build the program first "
                                "(cmake --build build) or name the table in "
                                "BREVANTO_PHRASE_TABLE" % path)
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            name, tab, text = line.partition("\t")
            if not tab or not name or not text or name in table:
                raise ValueError("%s:%d: not a new 'name<TAB>text' row" % (path, number))
            table[name] = text
    return table


class Phrase:
    """One phrase: exact, or a prefix followed by variable parts."""

    def __init__(self, name, text):
        self.name = name
        self.text = text
        hole = _HOLE.search(text)
        self.exact = hole is None
        self.prefix = text if hole is None else text[:hole.start()]
        pattern, pos, open_ended = "", 0, []
        for m in _HOLE.finditer(text):
            pattern += re.escape(text[pos:m.start()])
            part = _BOUNDED.get(m.group(1))
            pattern += "(%s)" % part if part else "(.*)"
            open_ended.append(part is None)
            pos = m.end()
        if any(open_ended[:-1]) or (open_ended and open_ended[-1] and pos != len(text)):
            raise ValueError("%s: only the last part may run to the end of the line" % name)
        self.regex = re.compile(pattern + re.escape(text[pos:]) + r"\Z", re.S)

    def matches(self, line):
        return line == self.text if self.exact else self.regex.match(line) is not None

    def rest(self, line):
        """The last variable part of a matching line, else None."""
        m = self.regex.match(line)
        return m.group(m.lastindex) if m and m.lastindex else None


PHRASES = {name: Phrase(name, text) for name, text in load().items()}

TICK_SENT = PHRASES["tick_sent"].prefix
TICK_DOWN = PHRASES["tick_not_connected"].text
TICK_ERROR = PHRASES["tick_error"].prefix
PLAY_STARTED = PHRASES["play_started"].text
READ = PHRASES["read"].prefix
GOT_ACK = PHRASES["ack_received"].text
CONNECTED = PHRASES["connected"].prefix
CONNECTED_AFTER_FAILURE = PHRASES["connected_after_failure"]
DISCONNECTED = PHRASES["disconnected"].prefix
LINK_ERROR = PHRASES["link_error"].prefix
SENT_RE = PHRASES["command_sent"].regex
NOT_SENT_RE = PHRASES["command_not_sent"].regex
SEND_FAILURE = PHRASES["send_failure"].prefix
# Every phrase the table knows: a line that begins with none of them is something else.
KNOWN_PREFIXES = tuple(p.prefix for p in PHRASES.values())
NOT_READ_RE = PHRASES["command_not_read"].regex
STOPPED_READING = PHRASES["server_stopped_reading"].prefix
WRITE_EVENT_ERROR = PHRASES["write_event_error"].prefix

"""Soak the built Brevanto_DI against a misbehaving election server on 127.0.0.1.

The tool copies the executable into a fresh temporary application folder, writes a settings
file and a play list there, starts a server that goes through hostile phases (refusing,
resetting, closing mid-line, never or late acknowledging, glued acknowledgements, floods of
junk, well-behaved), runs the program with --play --quit-after, and afterwards checks the event
log against what the server received:

  * the process exits with status 0 within the quit bound;
  * every line handed over ("DATA SENT") and every follow-up ("200"/"201") has exactly one
    "Command Sent" or "NOT Sent" line; lines go out in play list order, none skipped or repeated;
  * log timestamps never go backwards and the last lines before the exit are present;
  * the play list timer is never late by more than --max-stall seconds (GUI thread stalls);
  * the program never listens on a socket;
  * each connection's received bytes are the logged commands of that connection, in order, and
    connections the server left alone lost nothing;
  * only a lone "*" counts as an acknowledgement, and in acknowledgement mode no line goes out
    before the previous one was acknowledged;
  * every phase met the program: a connection, its data or an attempt to connect.

Beside that cycle, fault scenarios (--scenarios) each plant one fault in a folder of their own
and print one PASS, FAIL or SKIP line; --required names those whose failure counts.

Only loopback traffic; every loop and wait is bounded. Exit status 0 when every required scenario
passes or skips, 1 when one fails, 2 when the soak could not be set up. Python 3 standard library
only.

Modules: phrases (the log phrases, from the table the build writes), playlist (play lists and the
follow-ups the program says they call for), servers (the hostile servers), harness (the program's
process and folder), oracle (what the event log and the wire must show), cycle (the server-phase
soak), scenarios (the fault scenarios), cli (the command line).
"""

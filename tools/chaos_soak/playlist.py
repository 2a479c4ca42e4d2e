"""Play lists for the soak, their bytes on the wire, and the follow-ups the program itself says
each line calls for (its --json --check FILE): the soak has no copy of the first-field rule."""

import json
import random
import re
import subprocess
import unicodedata

COUNTIES = ("Harbor County", "Pine Ridge", "Sankt Jørgen", "Lake Ősterby", "Marlow",
            "Cedar Falls", "Northgate", "Zoë Valley", "Ironwood", "Bellmare")
CANDIDATES = (("Alvarez (DEM)", "Brennan (REP)"), ("Okafor", "Lindqvist"),
              ("Zoë Müller", "Łukasz Nowak"), ("Dubois", "Hartmann"), ("Nakamura", "O'Neill"))
RACES = ("Governor", "Senate", "Mayor", "Measure 4", "District 12", "Assembly 3", "Treasurer")


def quote_field(text):
    if any(c in text for c in ' ,"'):
        return '"' + text.replace('"', '""') + '"'
    return text


def make_playlist(count, seed):
    """Realistic, pairwise different lines; protocols 7 and 8 among them."""
    rng = random.Random(seed)
    lines = []
    for number in range(1, count + 1):
        protocol = rng.choice((1, 2, 3, 5, 6, 7, 7, 8, 8))
        race = rng.choice(RACES)
        county = rng.choice(COUNTIES)
        first, second = rng.choice(CANDIDATES)
        votes = rng.randint(100, 2000000)
        fields = [str(protocol), "2026", "GEN", race, quote_field(county), "P%04d" % number,
                  quote_field(first), str(votes), quote_field(second),
                  str(rng.randint(100, 2000000))]
        if race == "Measure 4":
            fields[6:10] = [quote_field("Yes, retain"), str(votes), '"No"', str(votes // 2)]
        # First fields the program reads as 7 or 8 too; what follows them it says itself.
        if number % 37 == 0:
            fields[0] = " 07 "
        elif number % 41 == 0:
            fields[0] = "+$7"
        elif number % 43 == 0:
            fields[0] = '"8"'
        elif number % 47 == 0:
            fields[0] = "0x8"
        lines.append(",".join(fields))
    return lines


BEST_FIT = {"Ł": "L", "ł": "l", "Đ": "D", "đ": "d"}


def to_cp1252(text):
    """The bytes the program puts on the wire and into its log for a text."""
    out = bytearray()
    for ch in text:
        try:
            out += ch.encode("cp1252")
            continue
        except UnicodeEncodeError:
            pass
        base = "".join(c for c in unicodedata.normalize("NFD", ch)
                       if not unicodedata.combining(c))
        try:
            out += (BEST_FIT.get(ch) or base).encode("cp1252")
        except UnicodeEncodeError:
            out += b"?"
    return bytes(out)


def write_crlf(path, lines, encoding="ascii", bom=b""):
    with open(path, "wb") as f:
        f.write(bom + "".join(l + "\r\n" for l in lines).encode(encoding))


MARKER_RE = re.compile(rb"1,L(\d{6}),")


def fault_playlist(count, width, long_index=None, long_bytes=0):
    """ASCII lines of protocol 1 (no follow-ups) that start with a unique marker "1,Lnnnnnn,",
    so that the server's byte stream can be cut back into lines."""
    lines = []
    for i in range(count):
        head = "1,L%06d,2026,GEN,Governor,\"Harbor County\",P%04d,Alvarez,%d,Brennan,%d" % (
            i, i + 1, 1000 + 37 * i, 2000 + 11 * i)
        size = long_bytes if i == long_index else width
        filler = ",Note " + "abcdefghij" * (size // 10 + 1)
        lines.append((head + filler)[:max(size, len(head))])
    return lines


def follow_ups(exe, path, env, timeout=60):
    """The follow-up each line calls for, as the program works it out (--json --check FILE): for the
    first pass and for every later one, {0-based line index: "200" or "201"}. Raises
    RuntimeError when the program cannot tell."""
    try:
        done = subprocess.run([exe, "--json", "--check", path], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=timeout, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise RuntimeError("--check did not run: %s" % e) from e
    # 0: nothing to report, 1: warnings; 2: the file cannot be read.
    if done.returncode not in (0, 1):
        raise RuntimeError("--check ended with status %d: %r" % (done.returncode,
                                                                 done.stderr[:200]))
    try:
        passes = json.loads(done.stdout)["followUps"]
        tables = []
        for key in ("firstPass", "laterPasses"):
            table = {}
            for command in ("200", "201"):
                for number in passes[key]["lines"][command]:
                    table[int(number) - 1] = command
            tables.append(table)
    except (ValueError, KeyError, TypeError) as e:
        raise RuntimeError("--check --json gave no follow-up lines: %r" % e) from e
    return tables


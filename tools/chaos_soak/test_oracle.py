"""Unit tests of the soak's log oracle and phrase table: python3 -m unittest chaos_soak.test_oracle
(from tools/). Each test feeds recorded data to the oracle; none runs the program."""

import datetime
import os
import re
import tempfile
import unittest

from . import phrases
from .oracle import analyse_log, compare_streams, phase_traffic, read_event_log
from .servers import Conn

START = datetime.datetime(2026, 12, 30, 12, 0, 0)
SENT = "STATUS - sub_TD_send_to_server: Command Sent to Server; IP: 127.0.0.1; Port: 8702; Sent: "
NOT_SENT = ("ERROR - sub_TD_send_to_server: Command NOT Sent to Server as NOT ACTIVE; "
            "IP: 127.0.0.1; Port: 8702; NOT Sent: ")
HANDED = "STATUS - tmr_PlayList_IntervalTimer - DATA SENT: "
STARTED = "STATUS - Play List Started"
READ = "STATUS - skt_TD_TCP_Client_01Read: "
ACK = 'STATUS - sub_TCP_WAIT_FOR_ACK: Received ACK "*"'


def log(*timed):
    """Entries from (seconds after START, text) pairs."""
    from .oracle import Entry
    return [Entry(i, START + datetime.timedelta(seconds=s), t) for i, (s, t) in enumerate(timed)]


def play(lines, sends, interval=3):
    """A timed run: Started, then per hand-over its DATA SENT line and the outcome lines given."""
    timed, at = [(0.0, STARTED)], 1.0
    for line, outcomes in zip(lines, sends):
        timed.append((at, HANDED + line))
        timed += [(at, o) for o in outcomes]
        at += interval
    return log(*timed)


class AnalyseLog(unittest.TestCase):
    LIST = ["8,a", "7,b", "1,c"]
    # What the program answers for this list: no "201" for the first 8, one from the second pass.
    ANSWERS = [{1: "200"}, {0: "201", 1: "200"}]

    def analyse(self, entries, ack_mode=False):
        r, _sent = analyse_log(entries, [], self.LIST, self.ANSWERS, ack_mode, 3, 5.0)
        return r

    def test_every_hand_over_and_follow_up_answered(self):
        entries = play(self.LIST + self.LIST[:2],
                       [[SENT + "8,a"], [SENT + "7,b", SENT + "200"], [SENT + "1,c"],
                        [SENT + "8,a", SENT + "201"], [NOT_SENT + "7,b", NOT_SENT + "200"]])
        r = self.analyse(entries)
        self.assertEqual(r["failures"], [])
        self.assertEqual((r["lines_handed_over"], r["followups_expected"], r["commands_sent"],
                          r["commands_not_sent"]), (5, 3, 6, 2))

    def test_follow_up_of_a_later_pass_without_outcome_is_lost(self):
        entries = play(self.LIST + self.LIST[:1],
                       [[SENT + "8,a"], [SENT + "7,b", SENT + "200"], [SENT + "1,c"],
                        [SENT + "8,a"]])
        r = self.analyse(entries)
        self.assertEqual(r["lines_lost"], 1)
        self.assertIn("without an outcome", r["failures"][0])

    def test_follow_up_the_program_does_not_call_for_is_extra(self):
        entries = play(self.LIST[:1], [[SENT + "8,a", SENT + "201"]])
        r = self.analyse(entries)
        self.assertEqual(r["extra_outcomes"], 1)

    def test_skipped_line_is_an_order_error(self):
        entries = play(["8,a", "1,c"], [[SENT + "8,a"], [SENT + "1,c"]])
        r = self.analyse(entries)
        self.assertEqual(r["playlist_order_errors"], 1)

    def test_only_a_lone_star_is_an_acknowledgement(self):
        entries = play(["8,a"], [[SENT + "8,a"]])
        entries += log((1.5, READ + "*"), (1.5, ACK), (2.0, READ + "*x"), (2.0, ACK))
        for k, e in enumerate(entries):
            e.index = k
        r = self.analyse(entries)
        self.assertEqual(r["ack_recognition_errors"], 1)

    def test_late_tick_is_a_stall(self):
        entries = log((0.0, STARTED), (1.0, HANDED + "8,a"), (1.0, SENT + "8,a"),
                      (10.5, HANDED + "7,b"), (10.5, SENT + "7,b"), (10.5, SENT + "200"))
        r = self.analyse(entries)
        self.assertAlmostEqual(r["longest_tick_lateness_s"], 6.5)
        self.assertTrue(any("GUI thread stalled" in f for f in r["failures"]))

    def test_acknowledgement_mode_line_without_a_star(self):
        entries = log((0.0, STARTED), (1.0, HANDED + "8,a"), (1.0, SENT + "8,a"),
                      (4.0, HANDED + "7,b"), (4.0, SENT + "7,b"), (4.0, SENT + "200"))
        r = self.analyse(entries, ack_mode=True)
        self.assertEqual(r["ticks_without_ack"], 1)


class CompareStreams(unittest.TestCase):
    @staticmethod
    def conn(number, data, reason):
        c = Conn(number, None, 0.0, "normal")
        c.pieces = [(1.0, data)] if data else []
        c.end = (2.0, reason)
        return c

    def sent(self, *commands):
        return [(None, c) for c in commands]

    def test_logged_commands_arrive_in_order(self):
        r = compare_streams([self.conn(1, b"8,a7,b200", "client-eof")],
                            self.sent("8,a", "7,b", "200"))
        self.assertEqual((r["commands_matched"], r["mismatches"], r["lost_on_stayed_up"]),
                         (3, [], 0))

    def test_a_question_mark_stands_for_a_best_fit(self):
        r = compare_streams([self.conn(1, b"1,?ukasz", "client-eof")], self.sent("1,Lukasz"))
        self.assertEqual(r["commands_matched"], 1)

    def test_bytes_never_logged_are_a_mismatch(self):
        r = compare_streams([self.conn(1, b"9,zz", "client-eof")], self.sent("8,a"))
        self.assertEqual(len(r["mismatches"]), 1)

    def test_loss_counts_against_the_connection_that_stayed_up(self):
        r = compare_streams([self.conn(1, b"8,a", "client-eof"), self.conn(2, b"1,c", "reset")],
                            self.sent("8,a", "7,b", "1,c"))
        self.assertEqual((r["lost_on_stayed_up"], r["lost_after_server_kill"]), (1, 0))
        r = compare_streams([self.conn(1, b"8,a", "reset"), self.conn(2, b"1,c", "client-eof")],
                            self.sent("8,a", "7,b", "1,c"))
        self.assertEqual((r["lost_on_stayed_up"], r["lost_after_server_kill"]), (0, 1))


class PhaseTraffic(unittest.TestCase):
    def test_each_kind_of_phase_needs_its_own_traffic(self):
        read = Conn(1, None, 0.5, "normal")
        read.pieces = [(1.0, b"8,a")]
        read.end = (6.5, "reset")
        flooded = Conn(2, None, 20.0, "flood")
        flooded.answers = [(21.0, b"<junk 65536>")]
        log_ = [{"slot": 0, "phase": "normal", "start": 0.0, "met": 0.5, "end": 6.0},
                {"slot": 1, "phase": "reset", "start": 6.0, "met": 6.0, "end": 12.0},
                {"slot": 2, "phase": "refuse", "start": 12.0, "met": 12.0, "end": 19.0},
                {"slot": 3, "phase": "no_ack", "start": 19.0, "met": 20.0, "end": 25.0},
                {"slot": 4, "phase": "flood", "start": 25.0, "met": None, "end": 30.0}]
        phases, unmet = phase_traffic(log_, [read, flooded], [6.6, 14.0], 6)
        self.assertEqual([p["traffic"] for p in phases],
                         ["1 pieces read", "1 connections reset", "1 attempts refused", "", ""])
        # The flood came before its turn; slot 5 was never entered.
        self.assertEqual(unmet, [3, 4, 5])
        self.assertEqual(phases[3]["waited_s"], 1.0)

    def test_a_later_turn_of_a_slot_is_enough(self):
        late = Conn(1, None, 70.0, "normal")
        late.pieces = [(71.0, b"1,c")]
        log_ = [{"slot": 0, "phase": "normal", "start": 0.0, "met": None, "end": 66.0},
                {"slot": 0, "phase": "normal", "start": 66.0, "met": 70.0, "end": None}]
        self.assertEqual(phase_traffic(log_, [late], [], 1)[1], [])


class ReadEventLog(unittest.TestCase):
    def test_a_received_line_break_continues_the_entry(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "EventLog2026_12_30.txt"), "wb") as f:
                f.write(b"2026/12/30 - 12:00:01:000: " + READ.encode() + b"ab\r\ncd\r\n"
                        b"2026/12/30 - 12:00:02:500: " + STARTED.encode() + b"\r\n")
            names, entries, unstamped, bad = read_event_log(folder)
        self.assertEqual((names, bad), (["EventLog2026_12_30.txt"], 0))
        self.assertEqual([e.text for e in entries], [READ + "ab\r\ncd", STARTED])
        self.assertEqual(unstamped, [(0, "cd")])
        self.assertEqual(entries[1].time, START + datetime.timedelta(seconds=2.5))


class TornLine(unittest.TestCase):
    """What kill-flush judges: a torn last line must be ended before the next run's lines."""

    LINE = b"2026/12/30 - 12:00:00:000: STATUS - Play List Started, with a tail to tear\r\n"
    NEXT = b"2026/12/30 - 12:00:05:000: STATUS - Play List Started\r\n"

    def checks_after(self, ending):
        from .oracle import log_file_checks
        from .scenarios import plant_tear
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "EventLog2026_12_30.txt")
            with open(path, "wb") as f:
                f.write(self.LINE * 2)
            self.assertGreater(plant_tear(path), 0)
            with open(path, "ab") as f:
                f.write(ending + self.NEXT)
            return log_file_checks(folder)

    def test_a_torn_line_ended_first_is_whole(self):
        r = self.checks_after(b"\r\n")
        self.assertEqual((r["lines"], r["glued"], r["unstamped"], r["bad_endings"]), (3, 0, 0, 0))

    def test_the_next_line_run_on_from_a_torn_one_is_glued(self):
        self.assertEqual(self.checks_after(b"")["glued"], 1)


class PhraseTable(unittest.TestCase):
    def test_phrases_match_their_own_examples(self):
        self.assertTrue(phrases.PHRASES["command_sent"].matches(SENT + "7,b"))
        self.assertEqual(phrases.PHRASES["command_sent"].rest(SENT + "7,b; Sent: x"), "7,b; Sent: x")
        self.assertFalse(phrases.PHRASES["command_sent"].matches(NOT_SENT + "7,b"))
        self.assertTrue(phrases.PHRASES["tick_not_connected"].matches(phrases.TICK_DOWN))
        self.assertFalse(phrases.PHRASES["tick_not_connected"].matches(phrases.TICK_DOWN + "!"))

    def test_the_table_is_the_programs_and_each_phrase_matches_its_own_line(self):
        """The table comes from the build, and every phrase, with its variable parts filled in as
        the program fills them, matches that line, and one that ends in fixed text not the line
        cut short."""
        with open(phrases.TABLE, encoding="utf-8") as f:
            self.assertIn("Written by the build", f.read())
        sample = {"ip": "127.0.0.1", "port": "8702", "seconds": "12", "count": "3"}
        for name, phrase in phrases.PHRASES.items():
            line = re.sub(r"\{(\w+)\}", lambda m: sample.get(m.group(1), "7,b; x"), phrase.text)
            self.assertTrue(phrase.matches(line), "%s: %r" % (name, line))
            self.assertTrue(line.startswith(phrase.prefix), name)
            if not phrase.text.endswith("}"):
                self.assertFalse(phrase.matches(line[:-1]), "%s: %r" % (name, line[:-1]))


if __name__ == "__main__":
    unittest.main()

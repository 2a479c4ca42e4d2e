// The follow-up rule over any sequence of lines, against an oracle that parses nothing: lines
// are built around first fields whose protocol number is written down below, so what the rule
// must answer is known by construction. Lines of the fuzzer's own are checked for the state's
// invariants only.

#include "fuzz_support.h"

#include "platform/failure.h"
#include "playlist/follow_up_rule.h"

#include <cstdint>
#include <limits>

namespace {

struct FieldCase
{
    const char16_t *text;
    int protocol;
};

// First fields and their protocol numbers, as the rule reads them: the whole field a 32-bit
// integer, an optional sign, then decimal digits or hexadecimal after "$", "x", "X", "0x" or
// "0X"; anything else, or out of range, is 0.
constexpr FieldCase Fields[] = {
    {u"7", 7},
    {u"8", 8},
    {u"07", 7},
    {u"00000000008", 8},
    {u"+7", 7},
    {u"-7", -7},
    {u"+8", 8},
    {u"-8", -8},
    {u"$7", 7},
    {u"x7", 7},
    {u"X8", 8},
    {u"0x7", 7},
    {u"0X8", 8},
    {u"$0008", 8},
    {u"+$7", 7},
    {u"-$7", -7},
    {u"+0x8", 8},
    {u"-X8", -8},
    {u"$7f", 127},
    {u"$7F", 127},
    {u"2147483647", std::numeric_limits<int>::max()},
    {u"-2147483648", std::numeric_limits<int>::min()},
    {u"-$80000000", std::numeric_limits<int>::min()},
    {u"$7FFFFFFF", std::numeric_limits<int>::max()},
    // Out of range: a reader that wraps at 32 bits would find 7 or 8 in these.
    {u"2147483648", 0},
    {u"4294967303", 0},
    {u"$100000007", 0},
    {u"0x100000008", 0},
    {u"$FFFFFFFF", 0},
    {u"-2147483649", 0},
    // Not numbers.
    {u"", 0},
    {u"7abc", 0},
    {u"7.0", 0},
    {u"7e0", 0},
    {u"$", 0},
    {u"0x", 0},
    {u"+", 0},
    {u"-", 0},
    {u"$-7", 0},
    {u"0x+8", 0},
    {u"++7", 0},
    {u"+-7", 0},
    {u"7$", 0},
    {u"0x7G", 0},
    {u"$8g", 0},
    {u"\uFF17", 0},  // a full-width seven
    {u"\u0667", 0},  // an Arabic-Indic seven
    {u"7\u0301", 0}, // a seven with a combining accent
    // Only quoted: blanks, commas and quotes inside the field keep it from being a number.
    {u" 7", 0},
    {u"7 ", 0},
    {u"7,8", 0},
    {u"\"7\"", 0},
    {u"7\"", 0},
    {u"\t8", 0},
};
constexpr int FieldCount = int(sizeof Fields / sizeof Fields[0]);

bool canStandBare(const QString &field)
{
    if (field.isEmpty() || field.front() == u'"')
        return false;
    for (const QChar ch : field) {
        if (ch == u',' || ch.unicode() <= 32)
            return false;
    }
    return true;
}

// Characters with codes 1 to 32: what comes before the first field and is skipped.
QString leadingBlanks(Fuzz::Reader &reader)
{
    QString lead;
    const int count = reader.byte() % 4;
    for (int i = 0; i < count; ++i)
        lead += QChar(char16_t(1 + reader.byte() % 32));
    return lead;
}

// The field written into a line, bare when it can be, else quoted (closed or not) with its
// quotes doubled, followed by whatever the rest of the line is.
QString lineAround(const QString &field, Fuzz::Reader &reader)
{
    const uint8_t how = reader.byte();
    QString line = leadingBlanks(reader);
    const QString rest = reader.text(64);
    if (how % 3 == 0 && canStandBare(field)) {
        line += field;
        // The field ends at the line's end, a comma or a code 0 to 32.
        const uint8_t end = reader.byte() % 35;
        if (end == 34)
            return line;
        line += end == 33 ? QChar(u',') : QChar(char16_t(end));
        return line + rest;
    }
    QString quoted = field;
    quoted.replace(u'"', QStringLiteral("\"\""));
    line += u'"' + quoted;
    if (how % 3 == 1)
        return line; // no closing quote: the field runs to the end of the line
    line += u'"';
    // A quote right after the closing one would read as a doubled quote.
    if (!rest.startsWith(u'"'))
        line += rest;
    return line;
}

// What the rule must answer for a line of this protocol, and the state it leaves.
QString expectedFollowUp(int protocol, bool &outstanding)
{
    if (protocol == 7) {
        outstanding = true;
        return QStringLiteral("200");
    }
    if (protocol == 8 && outstanding) {
        outstanding = false;
        return QStringLiteral("201");
    }
    return QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Reader reader(data, size);
    bool outstanding = reader.byte() & 1;
    bool expectedOutstanding = outstanding;
    for (int step = 0; step < 256 && !reader.atEnd(); ++step) {
        const uint8_t kind = reader.byte() % 4;
        if (kind == 0 || kind == 1) {
            // A field from the table (the protocol is known) or the fuzzer's own (the field is).
            const bool known = kind == 0;
            const FieldCase &row = Fields[reader.byte() % FieldCount];
            const QString field = known ? QString::fromUtf16(row.text) : reader.text(32);
            const QString line = lineAround(field, reader);
            FUZZ_CHECK_EQ(FollowUpRule::firstField(line), field);
            const int protocol = FollowUpRule::protocolOf(line);
            if (known)
                FUZZ_CHECK_EQ(protocol, row.protocol);
            const QString result = FollowUpRule::followUp(line, outstanding);
            FUZZ_CHECK_EQ(result, expectedFollowUp(protocol, expectedOutstanding));
            FUZZ_CHECK_EQ(outstanding, expectedOutstanding);
        } else if (kind == 2) {
            // Nothing but blanks and control characters: no first field, the state stays.
            const QString line = leadingBlanks(reader);
            bool threw = false;
            try {
                FollowUpRule::followUp(line, outstanding);
            } catch (const Failure &) {
                threw = true;
            }
            FUZZ_CHECK(threw);
            FUZZ_CHECK_EQ(outstanding, expectedOutstanding);
        } else {
            // Any line: an answer of the three, the state moved only as that answer says.
            const QString line = reader.text(256);
            try {
                const QString result = FollowUpRule::followUp(line, outstanding);
                if (result == QLatin1String("200"))
                    FUZZ_CHECK(outstanding);
                else if (result == QLatin1String("201"))
                    FUZZ_CHECK(expectedOutstanding && !outstanding);
                else
                    FUZZ_CHECK(result.isEmpty() && outstanding == expectedOutstanding);
            } catch (const Failure &) {
                FUZZ_CHECK_EQ(outstanding, expectedOutstanding);
            }
            expectedOutstanding = outstanding;
        }
    }
    return 0;
}

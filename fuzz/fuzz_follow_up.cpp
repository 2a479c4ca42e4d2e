// The follow-up rule over any sequence of lines: its answers and the outstanding state must
// move exactly as the rule says, with the protocol number worked out here independently.

#include "fuzz_support.h"

#include "platform/failure.h"
#include "playlist/follow_up_rule.h"

namespace {

// The first field: skip codes 1..32; a quoted field runs to the closing quote (doubled quotes
// read as one), else the field ends at a comma or a code 0..32. Nothing left: no field.
std::optional<QString> referenceFirstField(const QString &line)
{
    qsizetype i = 0;
    while (i < line.size() && line[i].unicode() >= 1 && line[i].unicode() <= 32)
        ++i;
    if (i == line.size())
        return std::nullopt;
    QString field;
    if (line[i] == u'"') {
        for (++i; i < line.size(); ++i) {
            if (line[i] == u'"') {
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                    continue;
                }
                break;
            }
            field += line[i];
        }
        return field;
    }
    while (i < line.size() && line[i] != u',' && line[i].unicode() > 32)
        field += line[i++];
    return field;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Reader reader(data, size);
    // The state starts either empty or outstanding; the lines follow, FF-separated.
    QString state = reader.byte() & 1 ? QStringLiteral("200") : QString();
    while (!reader.atEnd()) {
        const QString line = reader.text();
        const std::optional<QString> field = referenceFirstField(line);
        const QString before = state;
        if (!field) {
            bool threw = false;
            try {
                FollowUpRule::followUp(line, state);
            } catch (const Failure &) {
                threw = true;
            }
            FUZZ_CHECK(threw);
            FUZZ_CHECK_EQ(state, before);
            continue;
        }
        FUZZ_CHECK_EQ(FollowUpRule::firstField(line), *field);
        const int protocol = Fuzz::referenceInt(*field).value_or(0);
        FUZZ_CHECK_EQ(FollowUpRule::protocolOf(line), protocol);

        const QString result = FollowUpRule::followUp(line, state);
        if (protocol == 7) {
            FUZZ_CHECK_EQ(result, QStringLiteral("200"));
            FUZZ_CHECK_EQ(state, QStringLiteral("200"));
        } else if (protocol == 8 && before == QLatin1String("200")) {
            FUZZ_CHECK_EQ(result, QStringLiteral("201"));
            FUZZ_CHECK_EQ(state, QString());
        } else {
            FUZZ_CHECK_EQ(result, QString());
            FUZZ_CHECK_EQ(state, before);
        }
        FUZZ_CHECK(state.isEmpty() || state == QLatin1String("200"));
    }
    return 0;
}

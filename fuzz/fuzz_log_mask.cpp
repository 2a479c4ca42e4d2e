// The clean-up's name test against a plain wildcard matcher of the mask "EventLog*.txt", both
// upper-cased as the clean-up does: any name is judged alike by both.

#include "fuzz_support.h"

#include "eventlog/log_search.h"

namespace {

// "*" any run of characters, "?" exactly one, anything else itself.
bool wildcardMatches(QStringView mask, QStringView name)
{
    // Positions after the latest "*" and the name position it was tried at.
    qsizetype m = 0;
    qsizetype n = 0;
    qsizetype star = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            star = ++m;
            starName = n;
        } else if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (star >= 0) {
            m = star;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::Reader reader(data, size);
    const QString name = reader.text(512);
    const bool expected =
        wildcardMatches(QStringLiteral("EventLog*.txt").toUpper(), name.toUpper());
    FUZZ_CHECK_EQ(LogSearch::matchesMask(name), expected);
    return 0;
}

#include "spin_field.h"

#include <optional>

namespace {

enum class Side { Below, Within, Above };

struct TypedNumber
{
    Side side = Side::Within;
    int value = 0;
};

// An optional sign and decimal digits, blanks around them allowed; a number too long for an
// int is still a number, beyond any limit.
std::optional<TypedNumber> typedNumber(QStringView text, int minimum, int maximum)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 magnitude = 0;
    for (const QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        magnitude = qMin<qint64>(magnitude * 10 + (ch.unicode() - u'0'), qint64(1) << 40);
    }
    const qint64 number = negative ? -magnitude : magnitude;
    if (number < minimum)
        return TypedNumber{Side::Below, minimum};
    if (number > maximum)
        return TypedNumber{Side::Above, maximum};
    return TypedNumber{Side::Within, int(number)};
}

} // namespace

SpinField::SpinField(QWidget *parent) : QSpinBox(parent) {}

int SpinField::settledValue(const QString &text) const
{
    const std::optional<TypedNumber> number = typedNumber(text, minimum(), maximum());
    return number ? number->value : minimum();
}

QValidator::State SpinField::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos);
    // Never Invalid: every keystroke is taken, and the text is settled when the field is left.
    const std::optional<TypedNumber> number = typedNumber(input, minimum(), maximum());
    return number && number->side == Side::Within ? QValidator::Acceptable
                                                  : QValidator::Intermediate;
}

void SpinField::fixup(QString &input) const
{
    input = textFromValue(settledValue(input));
}

int SpinField::valueFromText(const QString &text) const
{
    return settledValue(text);
}

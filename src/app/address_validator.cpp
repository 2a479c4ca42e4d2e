/*
 * Filters the address in place, closing the gaps, and calls the result Acceptable every time.
 */
#include "address_validator.h"

#include "settings/address_text.h"

AddressValidator::AddressValidator(QObject *parent) : QValidator(parent) {}

QValidator::State AddressValidator::validate(QString &input, int &pos) const
{
    qsizetype kept = 0;
    int newPos = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (AddressText::isStripped(input.at(i))) {
            // Cursor 3 after one dropped character at index 1 becomes 2.
            if (i < pos)
                --newPos;
            continue;
        }
        input[kept++] = input.at(i);
    }
    input.truncate(kept);
    pos = newPos;
    return Acceptable;
}

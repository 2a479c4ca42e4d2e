#include "address_validator.h"

AddressValidator::AddressValidator(QObject *parent) : QValidator(parent) {}

bool AddressValidator::isStripped(QChar ch)
{
    switch (ch.category()) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QValidator::State AddressValidator::validate(QString &input, int &pos) const
{
    qsizetype kept = 0;
    int newPos = pos;
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (isStripped(input.at(i))) {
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

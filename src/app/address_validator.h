#pragma once

#include <QValidator>

// Keeps what the address never holds (AddressText::isStripped: line breaks, tabs and the like,
// line or paragraph separators) out of the address field, whether typed, pasted or set by the
// program: the address is written into the settings file, where a line break would start a
// line of its own.
class AddressValidator : public QValidator
{
public:
    explicit AddressValidator(QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
};

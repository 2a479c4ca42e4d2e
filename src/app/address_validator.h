#pragma once

#include <QValidator>

// Keeps control characters (line breaks, tabs and the like) and line or paragraph separators
// out of the address field, whether typed, pasted or set by the program: the address is
// written into the settings file, where a line break would start a line of its own.
class AddressValidator : public QValidator
{
public:
    explicit AddressValidator(QObject *parent = nullptr);

    static bool isStripped(QChar ch);

    State validate(QString &input, int &pos) const override;
};

/*
 * Maps each command kind to a fixed prefix and appends only the fields that kind uses. The two
 * instance queries take a field from syntaxField(), whose empty result voids the whole command.
 */
#include "td_commands.h"

namespace {

// The three scene queries that carry the syntax number; other values have no text.
QString syntaxField(TdSyntaxNumber syntax)
{
    switch (syntax) {
    case TdSyntaxNumber::Syntax07:
        return QStringLiteral("7");
    case TdSyntaxNumber::Syntax40:
        return QStringLiteral("40");
    case TdSyntaxNumber::Syntax43:
        return QStringLiteral("43");
    case TdSyntaxNumber::None:
        // None and values outside the enum both end in the empty string that buildTdCommand()
        // tests for.
        break;
    }
    return QString();
}

} // namespace

QString buildTdCommand(const QString &command, TdCommandType type, TdSyntaxNumber syntax,
                       const QString &ownAddress, const QString &ownName)
{
    const QChar sep = QLatin1Char('|');
    switch (type) {
    case TdCommandType::SerialProtocol:
        // Address "a", name "b" and command "x" give "101|2|a|b|x".
        return QStringLiteral("101|2|") + ownAddress + sep + ownName + sep + command;
    case TdCommandType::ClearAll:
        return QStringLiteral("101|0|") + ownAddress + sep + ownName;
    case TdCommandType::Slide:
        return QStringLiteral("101|1|") + ownAddress + sep + ownName;
    case TdCommandType::HeartBeat:
        return QStringLiteral("100|2|?");
    case TdCommandType::GetSceneNames:
        return QStringLiteral("102|0|?");
    case TdCommandType::GetSceneInstances: {
        const QString field = syntaxField(syntax);
        return field.isEmpty() ? QString() : QStringLiteral("102|1|") + field;
    }
    case TdCommandType::GetSceneNameOfInstance: {
        const QString field = syntaxField(syntax);
        // Command "x" with Syntax40 gives "102|2|40|x"; with None the result is empty, not a text
        // with a blank field.
        return field.isEmpty() ? QString() : QStringLiteral("102|2|") + field + sep + command;
    }
    case TdCommandType::GetTickerNames:
        return QStringLiteral("102|3|?");
    }
    return QString();
}

#include "td_commands.h"

namespace {

// The three scene queries that carry the syntax number; other values have no text.
QString syntaxField(tTD_Syntax_Number syntax)
{
    switch (syntax) {
    case sn_07:
        return QStringLiteral("7");
    case sn_40:
        return QStringLiteral("40");
    case sn_43:
        return QStringLiteral("43");
    case sn_None:
        break;
    }
    return QString();
}

} // namespace

QString buildTdCommand(const QString &command, tTD_Command_Type type, tTD_Syntax_Number syntax,
                       const QString &ownAddress, const QString &ownName)
{
    const QChar sep = QLatin1Char('|');
    switch (type) {
    case td_serial_protocol:
        return QStringLiteral("101|2|") + ownAddress + sep + ownName + sep + command;
    case td_clear_all:
        return QStringLiteral("101|0|") + ownAddress + sep + ownName;
    case td_slide:
        return QStringLiteral("101|1|") + ownAddress + sep + ownName;
    case td_heart_beat:
        return QStringLiteral("100|2|?");
    case td_get_scene_names:
        return QStringLiteral("102|0|?");
    case td_get_scene_instances: {
        const QString field = syntaxField(syntax);
        return field.isEmpty() ? QString() : QStringLiteral("102|1|") + field;
    }
    case td_get_scene_name_of_instance: {
        const QString field = syntaxField(syntax);
        return field.isEmpty() ? QString() : QStringLiteral("102|2|") + field + sep + command;
    }
    case td_get_ticker_names:
        return QStringLiteral("102|3|?");
    }
    return QString();
}

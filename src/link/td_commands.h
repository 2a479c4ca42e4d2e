#pragma once

#include <QString>

// TD command kinds and syntax numbers; the ordinals are part of the interface.
// A fixed underlying type: callers may pass any int, which then gives an empty text.
enum tTD_Command_Type : int {
    td_serial_protocol = 0,
    td_clear_all = 1,
    td_slide = 2,
    td_heart_beat = 3,
    td_get_scene_names = 4,
    td_get_scene_instances = 5,
    td_get_scene_name_of_instance = 6,
    td_get_ticker_names = 7
};

enum tTD_Syntax_Number : int { sn_None = 0, sn_07 = 1, sn_40 = 2, sn_43 = 3 };

// Builds a TD command text ("|"-separated fields) from the command text, the own address
// and the own name, taken as they are. Unknown kinds or syntax numbers give an empty text.
QString buildTdCommand(const QString &command, tTD_Command_Type type, tTD_Syntax_Number syntax,
                       const QString &ownAddress, const QString &ownName);

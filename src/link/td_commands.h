#pragma once

#include <QString>

// TD command kinds and syntax numbers; the ordinals are part of the interface.
// A fixed underlying type: callers may pass any int, which then gives an empty text.
enum class TdCommandType : int {
    SerialProtocol = 0,
    ClearAll = 1,
    Slide = 2,
    HeartBeat = 3,
    GetSceneNames = 4,
    GetSceneInstances = 5,
    GetSceneNameOfInstance = 6,
    GetTickerNames = 7
};

enum class TdSyntaxNumber : int { None = 0, Syntax07 = 1, Syntax40 = 2, Syntax43 = 3 };

// Builds a TD command text ("|"-separated fields) from the command text, the own address
// and the own name, taken as they are. Unknown kinds or syntax numbers give an empty text.
// TdCommandSet builds with the identity of its link.
QString buildTdCommand(const QString &command, TdCommandType type, TdSyntaxNumber syntax,
                       const QString &ownAddress, const QString &ownName);

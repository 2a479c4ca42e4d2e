#pragma once

#include "link/td_commands.h"

#include <QString>

class ServerLink;

// The TD command set of a server link ("TD" is "TCP Data", the link module whose operations and
// log texts all carry the tag: sub_TD_send_to_server, tmr_TD_WAIT_FOR_SOCKET): the
// "|"-separated command texts that name this end with the own address and name of the link's
// last connect operation. Builds
// texts only; it sends nothing. Used by the tests only: nothing in the program sends TD
// commands.
class TdCommandSet
{
public:
    explicit TdCommandSet(const ServerLink &link) : m_link(link) {}

    // sub_TD_construct_data. Unknown kinds or syntax numbers give an empty text.
    QString build(const QString &command, TdCommandType type, TdSyntaxNumber syntax) const;

private:
    const ServerLink &m_link;
};

/*
 * Takes one identity from the link and passes both its fields to buildTdCommand().
 */
#include "td_command_set.h"

#include "link/server_link.h"

QString TdCommandSet::build(const QString &command, TdCommandType type, TdSyntaxNumber syntax) const
{
    const OwnIdentity identity = m_link.ownIdentity();
    return buildTdCommand(command, type, syntax, identity.address, identity.name);
}

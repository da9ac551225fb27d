/*
 * Builds the shared hub on first use and never destroys it.
 */
#include "platform/NotificationHub.h"

NotificationHub &NotificationHub::instance()
{
    static NotificationHub *hub = new NotificationHub;
    return *hub;
}

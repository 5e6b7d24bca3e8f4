/*
 * The functions behind pasynManager turn an asynUser into the connection state of its port. Each
 * call looks the port up through connectionOf and then lets that port's PortConnection do the
 * work; nothing is stored here. A user that belongs to no port gets asynError and a message in its
 * own buffer.
 */
#include <stdio.h>

#include "asynDriver.h"
#include "asynPortDriver.h"
#include "asynPortDriverImpl.h"

namespace {

/* The connection of the user's port; NULL, with the message in the user's buffer, for a user of
   no port. */
PortConnection* connectionOf(asynUser* pasynUser, const char* notConnected) {
    asynPortDriver* port = asynPortRegistry::portOfUser(pasynUser);
    if (port != nullptr) {
        return &port->impl()->connection;
    }
    // The size check also keeps a negative size from becoming a huge size_t in the cast below; a
    // user without a usable buffer just gets no text.
    if (pasynUser != nullptr && pasynUser->errorMessage != nullptr &&
        pasynUser->errorMessageSize > 0) {
        snprintf(pasynUser->errorMessage, static_cast<size_t>(pasynUser->errorMessageSize), "%s",
                 notConnected);
    }
    return nullptr;
}

asynStatus exceptionConnect(asynUser* pasynUser) {
    PortConnection* connection =
        connectionOf(pasynUser, "asynManager:exceptionConnect not connected to port/device");
    return connection != nullptr ? connection->exceptionConnect(pasynUser) : asynError;
}

asynStatus exceptionDisconnect(asynUser* pasynUser) {
    PortConnection* connection =
        connectionOf(pasynUser, "asynManager:exceptionDisconnect not connected");
    return connection != nullptr ? connection->exceptionDisconnect(pasynUser) : asynError;
}

asynStatus autoConnect(asynUser* pasynUser, int yesNo) {
    PortConnection* connection = connectionOf(pasynUser, "asynManager:autoConnect not connected");
    if (connection == nullptr) {
        return asynError;
    }
    connection->setAutoConnect(yesNo != 0);
    return asynSuccess;
}

asynStatus isConnected(asynUser* pasynUser, int* yesNo) {
    PortConnection* connection =
        connectionOf(pasynUser, "asynManager:isConnected asynUser not connected to device");
    // A null yesNo gives asynError too, but without a message, since the port was found.
    if (connection == nullptr || yesNo == nullptr) {
        return asynError;
    }
    *yesNo = connection->connected() ? 1 : 0;
    return asynSuccess;
}

// The initializers are positional, so their order must follow the members of asynManager; the
// first two have the same signature, and swapping them would still compile.
asynManager manager = {exceptionConnect, exceptionDisconnect, autoConnect, isConnected};

}  // namespace

asynManager* pasynManager = &manager;

#ifndef INC_asynPortDriverImpl_H
#define INC_asynPortDriverImpl_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asynPortDriverTest.h"
#include "callbackRegistry.h"
#include "epicsMutex.h"
#include "paramLibrary.h"
#include "portConnection.h"
#include "traceRegistry.h"

class asynPortDriverImpl {
  public:
    asynPortDriverImpl(asynPortDriver& port, const char* name, int listCount, int flags,
                       int autoConnectFlag)
        : portName(name != nullptr ? name : ""),
          asynFlags(flags),
          trace(std::make_shared<asynTraceRegistry::TraceTarget>(portName)),
          connection(port, portName, flags, autoConnectFlag != 0, trace),
          params(listCount) {}

    std::string portName;  // asynPortDriver::portName points into it
    const int asynFlags;
    std::shared_ptr<asynTraceRegistry::TraceTarget> trace;
    PortConnection connection;
    asynUser userSelf{};
    char selfErrorText[160] = {};  // userSelf's errorMessage
    bool registered = false;       // in the port registry under portName

    epicsMutex portLock;
    ParamLibrary params;  // guarded by portLock

    std::mutex timeStampMutex;
    epicsTimeStamp timeStamp{};  // guarded by timeStampMutex

    CallbackRegistry<asynTest::ParamListener> paramListeners;
    CallbackRegistry<asynTest::GenericPointerListener> pointerListeners;
};

/* The port registry behind findAsynPortDriver. */
namespace asynPortRegistry {
/* False, with an error message, when another port has the name. */
bool add(const std::string& name, asynPortDriver* port);
void remove(const std::string& name, asynPortDriver* port);
/* Every registered port, by name. */
std::vector<asynPortDriver*> all();
/* The users of a port (its own, its clients', its connect attempts'), for pasynManager. */
void addUser(const asynUser* pasynUser, asynPortDriver* port);
void removeUser(const asynUser* pasynUser);
/* NULL for a user of no port. */
asynPortDriver* portOfUser(const asynUser* pasynUser);
}  // namespace asynPortRegistry

#endif

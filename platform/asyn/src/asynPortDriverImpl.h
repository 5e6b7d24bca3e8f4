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
#include "traceRegistry.h"

class asynPortDriverImpl {
  public:
    asynPortDriverImpl(const char* name, int listCount)
        : portName(name != nullptr ? name : ""),
          trace(std::make_shared<asynTraceRegistry::TraceTarget>(portName)),
          params(listCount) {}

    std::string portName;  // asynPortDriver::portName points into it
    int asynFlags = 0;
    int autoConnect = 0;
    std::shared_ptr<asynTraceRegistry::TraceTarget> trace;
    asynUser userSelf{};
    bool registered = false;  // in the port registry under portName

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
}  // namespace asynPortRegistry

#endif

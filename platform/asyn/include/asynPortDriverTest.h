#ifndef INC_asynPortDriverTest_H
#define INC_asynPortDriverTest_H

#include <functional>
#include <string>

#include "asynPortDriver.h"

namespace asynTest {

struct ParamValue {
    int list;
    int index;
    asynParamType type;
    epicsInt32 ival;
    double dval;
    std::string sval;
    /* The parameter's status (setParamStatus), as asyn hands it to callbacks in auxStatus. */
    asynStatus status = asynSuccess;
};

using ParamListener = std::function<void(const ParamValue&)>;
/* Called from callParamCallbacks, for each value changed since the last call of that list, in
   index order, with the port lock held. Returns a handle, or -1 for a null port. */
int addParamListener(asynPortDriver* port, ParamListener l);
/* After it returns the listener is not called any more. */
void removeParamListener(asynPortDriver* port, int handle);

using GenericPointerListener = std::function<void(void* pointer)>;
/* Called from doCallbacksGenericPointer(pointer, reason, addr) in the caller's thread. */
int addGenericPointerListener(asynPortDriver* port, int reason, int addr, GenericPointerListener l);
void removeGenericPointerListener(asynPortDriver* port, int handle);

/* A client write as the asyn port thread makes it: port lock, the driver's method, unlock.
   The parameter is named by its drvInfo string. A port that is not connected refuses the call
   with asynDisconnected and "port NAME not connected", as asynManager's queueRequest does (it
   does not try to connect). */
asynStatus writeInt32(asynPortDriver* port, const char* drvInfo, epicsInt32 value, int addr = 0);
asynStatus writeFloat64(asynPortDriver* port, const char* drvInfo, epicsFloat64 value,
                        int addr = 0);
asynStatus writeOctet(asynPortDriver* port, const char* drvInfo, const std::string& value,
                      int addr = 0);
asynStatus readInt32(asynPortDriver* port, const char* drvInfo, epicsInt32* value, int addr = 0);
asynStatus readFloat64(asynPortDriver* port, const char* drvInfo, epicsFloat64* value,
                       int addr = 0);
asynStatus readOctet(asynPortDriver* port, const char* drvInfo, std::string* value, int addr = 0);
/* The text the port left in the client's errorMessage during this thread's last call above;
   empty when it left none. */
std::string lastErrorMessage();

/* The port's asynCommon connect and disconnect as a client calls them (an asyn record's CNCT):
   port lock, the driver's connect() or disconnect(), unlock. */
asynStatus connect(asynPortDriver* port);
asynStatus disconnect(asynPortDriver* port);
/* pasynManager->isConnected for the port. */
bool isConnected(asynPortDriver* port);
/* The pause between the connect attempts of autoConnect while connect() fails, 20 s as in asyn
   unless a test shortens it. */
void setSecondsBetweenPortConnect(asynPortDriver* port, double seconds);

int getTraceMask(asynPortDriver* port);
void setTraceMask(asynPortDriver* port, int mask);

using TraceListener = std::function<void(const char* portName, int reason, const char* file,
                                         int line, const char* message)>;
/* Called for every trace that passes the user's mask, with the formatted message. */
int addTraceListener(TraceListener l);
void removeTraceListener(int handle);
/* Echo of traces to stderr, on by default. */
void setTraceConsole(bool enabled);

}  // namespace asynTest

#endif

/*
 * Makes the driver available as an IOC shell command. The registrar adds TalvixGSConfig to the
 * shell; running that command unpacks its seven arguments for InitializeTalvixGS, which checks the
 * port name, constructs the driver and then calls init(). Failures are logged and returned as
 * asynError.
 */
#include <stddef.h>

#include <exception>

#include "VeraVARaruri.h"
#include "epicsExport.h"
#include "iocsh.h"
#include "utsDebug.h"

extern "C" int InitializeTalvixGS(const char* portName, int boardNumber, int boardFrameBuffers,
                                  int maxBuffers, size_t maxMemory, int priority, int stackSize) {
    if (portName == nullptr || portName[0] == '\0') {
        TVX_LOG(DbgCritical,
                "Can't initialize driver: no port name (TalvixGSConfig's first argument).");
        return asynError;
    }
    // Checked before construction, so a repeated TalvixGSConfig line leaves the existing driver
    // untouched.
    if (findAsynPortDriver(portName) != nullptr) {
        TVX_LOG(DbgCritical, "Can't initialize driver: port %s already exists.", portName);
        return asynError;
    }
    // Exceptions from the constructor or init() end here as a log line and asynError, rather than
    // unwinding into the shell that ran the command.
    try {
        tvx::VeraVARaruri* driver =
            new tvx::VeraVARaruri(portName, static_cast<unsigned int>(boardNumber),
                                  static_cast<unsigned int>(boardFrameBuffers), maxBuffers,
                                  maxMemory, priority, stackSize);
        driver->init();
        return 0;
    } catch (const std::exception& failure) {
        TVX_LOG(DbgCritical, "Can't initialize driver: %s", failure.what());
        return asynError;
    } catch (...) {
        TVX_LOG(DbgCritical, "Can't initialize driver: unknown failure.");
        return asynError;
    }
}

namespace {

const iocshArg configArg0 = {"Port name", iocshArgString};
const iocshArg configArg1 = {"Board number", iocshArgInt};
const iocshArg configArg2 = {"Board frame buffers", iocshArgInt};
const iocshArg configArg3 = {"maxBuffers", iocshArgInt};
const iocshArg configArg4 = {"maxMemory", iocshArgInt};
const iocshArg configArg5 = {"priority", iocshArgInt};
const iocshArg configArg6 = {"stackSize", iocshArgInt};
const iocshArg* const configArgs[] = {&configArg0, &configArg1, &configArg2, &configArg3,
                                      &configArg4, &configArg5, &configArg6};
// The 7 must equal the number of entries in configArgs, and their order must match the indexes
// read in configTalvixGSCallFunc.
const iocshFuncDef configTalvixGS = {"TalvixGSConfig", 7, configArgs, nullptr};

void configTalvixGSCallFunc(const iocshArgBuf* args) {
    InitializeTalvixGS(args[0].sval, args[1].ival, args[2].ival, args[3].ival,
                       static_cast<size_t>(args[4].ival), args[5].ival, args[6].ival);
}

void TalvixGSRegister() {
    iocshRegister(&configTalvixGS, configTalvixGSCallFunc);
}

}  // namespace

extern "C" {
// Exports the pvar_func_TalvixGSRegister pointer through which the IOC's start-up code calls the
// registrar.
epicsExportRegistrar(TalvixGSRegister);
}

#ifndef INC_asynShellCommands_H
#define INC_asynShellCommands_H

#ifdef __cplusplus
extern "C" {
#endif

/* The IOC shell commands of the same names (registrar asynRegister). A null or empty port name
   means every port (asynReport) or the base settings of users without a port (the masks). The
   stand-in keeps trace settings per port: addr is accepted and not used. Each returns 0, or -1
   for a port that does not exist. */
int asynReport(int level, const char* portName);
int asynSetTraceMask(const char* portName, int addr, int mask);
int asynSetTraceIOMask(const char* portName, int addr, int mask);
int asynSetTraceInfoMask(const char* portName, int addr, int mask);

#ifdef __cplusplus
}
#endif

#endif

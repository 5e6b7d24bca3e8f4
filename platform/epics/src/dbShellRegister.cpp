/*
 * Makes the database functions callable from the IOC shell. Constant tables describe the arguments
 * of each command, small adapters unpack the shell's argument buffer into a plain function call,
 * and dbLayerRegister ties each description to its adapter through iocshRegister.
 */
#include "dbLayer.h"
#include "epicsExport.h"
#include "iocsh.h"

namespace {

const iocshArg fileArg = {"file name", iocshArgString};
const iocshArg substitutionsArg = {"substitutions", iocshArgString};
const iocshArg recordTypeArg = {"record type", iocshArgString};
const iocshArg fieldsArg = {"fields", iocshArgString};
const iocshArg pvNameArg = {"pv name", iocshArgString};
const iocshArg valueArg = {"value", iocshArgString};
const iocshArg recordNameArg = {"record name", iocshArgString};
const iocshArg levelArg = {"interest level", iocshArgInt};

const iocshArg* const dbLoadRecordsArgs[] = {&fileArg, &substitutionsArg};
const iocshArg* const dblArgs[] = {&recordTypeArg, &fieldsArg};
const iocshArg* const dbpfArgs[] = {&pvNameArg, &valueArg};
const iocshArg* const dbgfArgs[] = {&pvNameArg};
const iocshArg* const dbprArgs[] = {&recordNameArg, &levelArg};

// The count must equal the length of the argument table, since the shell reads that many entries
// from it. The shell keeps a pointer to the definition, so the definition needs static storage.
const iocshFuncDef dbLoadRecordsDef = {"dbLoadRecords", 2, dbLoadRecordsArgs, nullptr};
const iocshFuncDef iocInitDef = {"iocInit", 0, nullptr, nullptr};
const iocshFuncDef dblDef = {"dbl", 2, dblArgs, nullptr};
const iocshFuncDef dbpfDef = {"dbpf", 2, dbpfArgs, nullptr};
const iocshFuncDef dbgfDef = {"dbgf", 1, dbgfArgs, nullptr};
const iocshFuncDef dbprDef = {"dbpr", 2, dbprArgs, nullptr};

void dbLoadRecordsCall(const iocshArgBuf* args) {
    dbLoadRecords(args[0].sval, args[1].sval);
}
void iocInitCall(const iocshArgBuf*) {
    iocInit();
}
// A word left out arrives as a null pointer, so a bare "dbl" calls dbl(nullptr, nullptr).
void dblCall(const iocshArgBuf* args) {
    dbl(args[0].sval, args[1].sval);
}
void dbpfCall(const iocshArgBuf* args) {
    dbpf(args[0].sval, args[1].sval);
}
void dbgfCall(const iocshArgBuf* args) {
    dbgf(args[0].sval);
}
// With the level left out ival is 0, so "dbpr X" calls dbpr("X", 0).
void dbprCall(const iocshArgBuf* args) {
    dbpr(args[0].sval, args[1].ival);
}

}  // namespace

extern "C" void dbLayerRegister(void) {
    iocshRegister(&dbLoadRecordsDef, dbLoadRecordsCall);
    iocshRegister(&iocInitDef, iocInitCall);
    iocshRegister(&dblDef, dblCall);
    iocshRegister(&dbpfDef, dbpfCall);
    iocshRegister(&dbgfDef, dbgfCall);
    iocshRegister(&dbprDef, dbprCall);
}

extern "C" {
epicsExportRegistrar(dbLayerRegister);
}

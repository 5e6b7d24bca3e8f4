#ifndef INC_iocsh_H
#define INC_iocsh_H

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    iocshArgInt,
    iocshArgDouble,
    iocshArgString,
    iocshArgPdbbase,
    iocshArgArgv,
    iocshArgPersistentString
} iocshArgType;

typedef union iocshArgBuf {
    int ival;
    double dval;
    char* sval;
    void* vval;
    struct {
        int ac;
        char** av;
    } aval;
} iocshArgBuf;

typedef struct iocshArg {
    const char* name;
    iocshArgType type;
} iocshArg;

typedef struct iocshFuncDef {
    const char* name;
    int nargs;
    const iocshArg* const* arg;
#ifdef __cplusplus
    /* Defaulted so that the usual three-member initialiser compiles without a warning. */
    const char* usage = nullptr;
#else
    const char* usage;
#endif
} iocshFuncDef;

typedef void (*iocshCallFunc)(const iocshArgBuf* argBuf);

void iocshRegister(const iocshFuncDef* piocshFuncDef, iocshCallFunc func);
/* Runs a script, or an interactive session when pathname is NULL. 0 on success. */
int iocsh(const char* pathname);
/* Runs one command line. 0 on success. */
int iocshCmd(const char* cmd);

#ifdef __cplusplus
}
#endif

#endif

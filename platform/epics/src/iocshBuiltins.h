#ifndef INC_iocshBuiltins_H
#define INC_iocshBuiltins_H

#include <vector>

#include "iocsh.h"

namespace iocshBuiltins {

struct Builtin {
    const iocshFuncDef* def;
    iocshCallFunc func;
};

/* help, exit, epicsEnvSet, epicsEnvShow, epicsThreadSleep. */
std::vector<Builtin> all();

/* Provided by the shell: ends the script or session running on the calling thread. */
void requestExit();
/* Provided by the shell: every registered command, by name. */
std::vector<const iocshFuncDef*> commands();

}  // namespace iocshBuiltins

#endif

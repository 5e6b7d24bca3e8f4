/* talvixIoc: the IOC shell with the camera driver, the file and array plug-ins and the records.
   Usage: talvixIoc [st.cmd]; an interactive session follows when stdin is a terminal. */

#include <stdlib.h>
#include <unistd.h>

#include "epicsExport.h"
#include "iocsh.h"

/* Both builds define them: the top of the installation and the database include path. */
#if !defined(TALVIX_TOP) || !defined(TALVIX_DB_PATH)
#error "TALVIX_TOP and TALVIX_DB_PATH must be defined"
#endif

#ifndef TALVIX_EPICS_BUILD
extern "C" {
extern REGISTRAR pvar_func_dbLayerRegister;
extern REGISTRAR pvar_func_devAsynRegister;
extern REGISTRAR pvar_func_TalvixGSRegister;
extern REGISTRAR pvar_func_NDFileTIFFRegister;
extern REGISTRAR pvar_func_NDStdArraysRegister;
}
#endif

namespace {

/* Registers the shell commands, record types and device supports. */
void registerSupport() {
#ifdef TALVIX_EPICS_BUILD
    /* The EPICS build generates the registration from the database definition. */
    iocshCmd("dbLoadDatabase(\"$(TOP)/dbd/talvixIoc.dbd\")");
    iocshCmd("talvixIoc_registerRecordDeviceDriver(pdbbase)");
#else
    const REGISTRAR registrars[] = {pvar_func_dbLayerRegister, pvar_func_devAsynRegister,
                                    pvar_func_TalvixGSRegister, pvar_func_NDFileTIFFRegister,
                                    pvar_func_NDStdArraysRegister};
    for (REGISTRAR registrar : registrars) {
        registrar();
    }
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    /* The caller's environment wins. */
    setenv("TOP", TALVIX_TOP, 0);
    setenv("EPICS_DB_INCLUDE_PATH", TALVIX_DB_PATH, 0);
    registerSupport();
    int status = 0;
    if (argc > 1) {
        status = iocsh(argv[1]);
    }
    if (isatty(STDIN_FILENO)) {
        iocsh(nullptr);
    }
    return status == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

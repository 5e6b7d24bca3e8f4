/* talvixIoc: the IOC shell with the camera driver, the file and array plug-ins and the records.
   Usage: talvixIoc [--help] [st.cmd]. As every IOC does, it runs the script, then reads commands
   from stdin (a terminal or not) until its end or exit. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "epicsExit.h"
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
extern REGISTRAR pvar_func_asynRegister;
extern REGISTRAR pvar_func_TalvixGSRegister;
extern REGISTRAR pvar_func_NDFileTIFFRegister;
extern REGISTRAR pvar_func_NDStdArraysRegister;
extern REGISTRAR pvar_func_tvxSimRegister;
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
    /* The stand-in build always runs the simulator: its rehearsal commands come too. */
    const REGISTRAR registrars[] = {pvar_func_dbLayerRegister,    pvar_func_devAsynRegister,
                                    pvar_func_asynRegister,       pvar_func_TalvixGSRegister,
                                    pvar_func_NDFileTIFFRegister, pvar_func_NDStdArraysRegister,
                                    pvar_func_tvxSimRegister};
    for (REGISTRAR registrar : registrars) {
        registrar();
    }
#endif
}

void printUsage(FILE* stream) {
    fprintf(stream,
            "Usage: talvixIoc [--help] [script]\n"
            "Runs the IOC shell with the Talvix GS camera driver: first the start-up script (for\n"
            "example iocBoot/iocTalvix/st.cmd), then the shell with the commands of standard\n"
            "input (a terminal or not), until its end or exit.\n"
            "Environment, set to these values when unset:\n"
            "  TOP                    %s\n"
            "  EPICS_DB_INCLUDE_PATH  %s\n",
            TALVIX_TOP, TALVIX_DB_PATH);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && argv[1][0] == '-') {
        const bool help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        if (!help) {
            fprintf(stderr, "talvixIoc: unknown option %s\n", argv[1]);
        }
        printUsage(help ? stdout : stderr);
        return help ? EXIT_SUCCESS : 2;
    }
    /* The caller's environment wins. */
    setenv("TOP", TALVIX_TOP, 0);
    setenv("EPICS_DB_INCLUDE_PATH", TALVIX_DB_PATH, 0);
    registerSupport();
    int status = 0;
    if (argc > 1) {
        status = iocsh(argv[1]);
    }
    iocsh(nullptr);
    epicsExit(status == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
    return EXIT_FAILURE;
}

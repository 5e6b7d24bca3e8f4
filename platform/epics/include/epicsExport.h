/*
 * Publishes objects and registrar functions through visible pointer variables whose names are
 * built from the macro arguments.
 */
#ifndef INC_epicsExport_H
#define INC_epicsExport_H

typedef void (*REGISTRAR)(void);

#define EPICS_EXPORT_VISIBLE __attribute__((visibility("default")))

/* epicsExportAddress(int, level) defines pvar_int_level, so typ must be a single identifier. */
#define epicsExportAddress(typ, obj) \
    EPICS_EXPORT_VISIBLE typ* pvar_##typ##_##obj = (typ*)(char*)&obj

#define epicsExportRegistrar(fun) \
    EPICS_EXPORT_VISIBLE REGISTRAR pvar_func_##fun = (REGISTRAR)(void*)&fun

#define epicsShareFunc EPICS_EXPORT_VISIBLE
#define epicsShareExtern extern EPICS_EXPORT_VISIBLE
#define epicsShareDef

#endif

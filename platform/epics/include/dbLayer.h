#ifndef INC_dbLayer_H
#define INC_dbLayer_H

/* The IOC database commands of the minimal record layer: records of the types the templates use,
   loaded from database files, linked to their devices at iocInit and read or written from the IOC
   shell. All print to stdout and return 0 on success, nonzero on failure. */

#ifdef __cplusplus
extern "C" {
#endif

/* Loads the records of a database file; substitutions is a macro list "P=A:,R=cam1:". Files and
   their includes are searched in the directory of the including file, then in the directories of
   EPICS_DB_INCLUDE_PATH (colon-separated). Refused after iocInit. */
long dbLoadRecords(const char* file, const char* substitutions);
/* Connects every record to its device, reads initial values, processes PINI records and starts
   the I/O Intr updates. Runs once. */
int iocInit(void);
/* Lists the record names, optionally of one record type and with the values of some fields
   (space-separated). */
long dbl(const char* recordTypeName, const char* fields);
/* Puts a value into a record's VAL (or another field); an output record writes it to its device. */
long dbpf(const char* pname, const char* pvalue);
/* Prints a field as "DBF_<type>: <value>"; pname is "record" or "record.FIELD". */
long dbgf(const char* pname);
/* Prints the fields of a record; interest level 0 shows the configured ones, 1 adds the alarm. */
long dbpr(const char* pname, int interestLevel);

/* The registrar of these commands. */
void dbLayerRegister(void);

#ifdef __cplusplus
}
#endif

#endif

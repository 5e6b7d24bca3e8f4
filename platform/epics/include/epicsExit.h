#ifndef INC_epicsExit_H
#define INC_epicsExit_H

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the process with status, after the error log and stdout are flushed. */
void epicsExit(int status);

#ifdef __cplusplus
}
#endif

#endif

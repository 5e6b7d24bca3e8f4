#ifndef INC_dbLayerTest_H
#define INC_dbLayerTest_H

#include <map>
#include <string>

/* Test access to the record layer. */
namespace dbTest {

/* The VAL (or field) of a record as text: numbers as dbgf prints them, an enumeration as its
   index, strings as they are. False when the record does not exist. */
bool getValue(const std::string& pname, std::string* value);
/* Waits until getValue(pname) equals expected; false at the deadline. */
bool waitForValue(const std::string& pname, const std::string& expected, double timeoutSeconds);
/* A loaded record's type ("longout", "waveform", ...) and its DTYP field (empty when unset). */
struct RecordKind {
    std::string type;
    std::string dtyp;
};
/* Every loaded record, by name. */
std::map<std::string, RecordKind> records();
/* Records whose device link could not be connected at iocInit. */
int unconnectedRecords();
/* Stops the I/O Intr updates and removes every record, so that the next test can load and run
   iocInit again. Call it before the ports the records use are destroyed. */
void reset();

}  // namespace dbTest

#endif

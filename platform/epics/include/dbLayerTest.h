#ifndef INC_dbLayerTest_H
#define INC_dbLayerTest_H

#include <functional>
#include <map>
#include <memory>
#include <string>

/* Test access to the record layer. */
namespace dbTest {

/* The VAL (or field) of a record as text: numbers as dbgf prints them, an enumeration as its
   index, strings as they are. False when the record does not exist. */
bool getValue(const std::string& pname, std::string* value);
/* Waits until getValue(pname) equals expected; false at the deadline. */
bool waitForValue(const std::string& pname, const std::string& expected, double timeoutSeconds);
/* Waits until ready(getValue(pname)) holds; false at the deadline. */
bool waitFor(const std::string& pname, const std::function<bool(const std::string&)>& ready,
             double timeoutSeconds);
/* A loaded record's type ("longout", "waveform", ...) and its DTYP field (empty when unset). */
struct RecordKind {
    std::string type;
    std::string dtyp;
};
/* Every loaded record, by name. */
std::map<std::string, RecordKind> records();
/* Whether a loaded record has the info item. */
bool hasInfo(const std::string& pname, const std::string& name);
/* The completion of a put with completion (startPut). */
class PutCompletion {
  public:
    virtual ~PutCompletion() = default;
    /* Waits until the put has completed; false at the deadline. */
    virtual bool wait(double timeoutSeconds) = 0;
    virtual bool done() const = 0;
};

/* A put with completion, as a Channel Access client's put with callback makes it: stores the
   value and processes the record, which completes when the processing it starts has, including
   every busy record it leaves at 1 going back to 0. Null, with the reason in *error, when the
   put itself fails. */
std::shared_ptr<PutCompletion> startPut(const std::string& pname, const std::string& value,
                                        std::string* error);
/* Stores the value as the record's VAL without processing it, as autosave restores a saved
   value (from an initHook, before the PINI records are processed). False, with the reason in
   *error, for an unknown record or a value it cannot hold. */
bool restoreValue(const std::string& pname, const std::string& value, std::string* error);
/* Records whose device or record links could not be connected at iocInit. */
int unconnectedRecords();
/* Stops the I/O Intr updates and removes every record, so that the next test can load and run
   iocInit again. Call it before the ports the records use are destroyed. */
void reset();

}  // namespace dbTest

#endif

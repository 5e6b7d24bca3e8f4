#ifndef INC_dbRecord_H
#define INC_dbRecord_H

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbCalcExpression.h"
#include "dbChangeSignal.h"
#include "dbDeviceSupport.h"
#include "dbPutNotify.h"
#include "dbRecordLink.h"
#include "dbRecordType.h"

namespace db {

class Record;
using RecordLookup = std::function<std::shared_ptr<Record>(const std::string& name)>;

/* One record: its configured fields, its value and, from iocInit on, its device and its links to
   other records. Processing follows the real record support where the templates depend on it:
   an output record writes VAL to its device, an input record reads it, a calc computes VAL from
   its inputs (a calcout also writes it through OUT), a busy record holds a put with completion
   while its VAL is 1; then the record processes its forward link (FLNK) and every record that
   monitors it (CP). */
class Record : public std::enable_shared_from_this<Record> {
  public:
    Record(std::string name, const RecordType& type, std::shared_ptr<ChangeSignal> changes);

    const std::string& name() const { return name_; }
    const RecordType& type() const { return type_; }

    /* While loading, before iocInit. */
    void setField(const std::string& field, const std::string& value);
    void setInfo(const std::string& name, const std::string& value);
    /* The configured text of a field; empty when unset. */
    std::string field(const std::string& field) const;
    const std::map<std::string, std::string>& fields() const { return fields_; }
    const std::map<std::string, std::string>& infos() const { return infos_; }
    /* Checks the configured fields and takes the initial VAL from them. */
    bool configure(std::string* error);

    /* iocInit: makes and connects the device link; false with the reason in *error. */
    bool connect(const DeviceSupport& support, std::string* error);
    bool hasDevice() const { return !field("DTYP").empty() && field("DTYP") != "Soft Channel"; }
    /* iocInit: finds the records that FLNK and the calc's links name. */
    bool linkRecords(const RecordLookup& lookup, std::string* error);
    /* iocInit, once every record is connected and linked: the I/O Intr and read-back updates
       start, then the initial read of the device: an output record takes the device's value as
       VAL when the device has one (a text output only with info(asyn:INITIAL_READBACK, "1")),
       otherwise it keeps the VAL of its fields. */
    void initialize();
    /* iocInit, after every record is initialized: processes a PINI record. */
    void processAtInit();
    /* The end of iocInit: from now on the device's updates reach the record (I/O Intr and
       read-backs); until then, as in the real IOC, they are dropped, so that what the PINI
       records write is what they held. The record takes the device's value once, as the real
       asyn publishes every parameter once then. */
    void acceptInterrupts();
    /* PHAS: PINI records are processed by rising phase. */
    int phase() const { return phase_; }
    /* Ends the I/O Intr and read-back updates. */
    void stop();
    /* The period of a periodic SCAN, in seconds; 0 for the other scans. */
    double scanPeriod() const { return scanPeriod_; }

    /* dbpf: stores the text as VAL and processes the record; with a notify, the put completes
       when the processing it starts has (see PutNotify). */
    bool put(const std::string& text, const std::shared_ptr<PutNotify>& notify, std::string* error);
    /* Stores the text as VAL without processing the record, as autosave restores a value. */
    bool restore(const std::string& text, std::string* error);
    /* Processing by a scan, a forward link or a PP link. */
    void process(const std::shared_ptr<PutNotify>& notify);
    /* "DBF_<type>: <value>" as dbgf prints it; false for an unknown field. */
    bool format(const std::string& field, std::string* line) const;
    /* The field's value as plain text (see dbLayerTest.h). */
    bool valueText(const std::string& field, std::string* text) const;
    /* A field as a number, as an input link reads it: VAL, or the LA to LL of a calc (its
       inputs at its last processing). */
    double number(const std::string& field = "VAL") const;
    bool linksNumber(const std::string& field) const;

  private:
    struct States {
        std::vector<std::string> names;
        std::vector<epicsInt32> values;
        /* Any state has a name or a nonzero value: VAL and the raw value are then translated
           through the states. Without, the raw value is VAL. */
        bool defined = false;
    };

    struct Calculation {
        RecordLink inputs[calcInputCount];
        CalcExpression expression;
        std::string outputOption;
        RecordLink output;
        std::weak_ptr<Record> sources[calcInputCount];
        std::weak_ptr<Record> target;
    };

    bool configureStates(std::string* error);
    bool configureCalculation(std::string* error);
    bool parseValue(const std::string& text, double* number, std::string* textValue,
                    std::string* error) const;
    DeviceValue toDevice();
    /* A value or status from the device: an Ok value becomes VAL, any other status leaves VAL as
       it is and sets the record's alarm. */
    void update(const DeviceValue& value, DeviceStatus status);
    void fromDevice(const DeviceValue& value);
    /* The alarm of a device status (see DeviceStatus), announced. */
    void deviceAlarm(DeviceStatus status);
    void setAlarm(const char* status, const char* severity);
    std::string stateName(double number) const;
    void writeDevice();
    void readDevice();
    void calculate(const std::shared_ptr<PutNotify>& notify);
    /* A busy record's part; true when the forward link is to be processed. */
    bool holdOrRelease(const std::shared_ptr<PutNotify>& notify);
    void putNumber(double value, bool process, const std::shared_ptr<PutNotify>& notify);
    /* A new VAL without alarm, announced; returns the VAL before. */
    double store(double number, const std::string& text);
    void processLinked(const std::shared_ptr<PutNotify>& notify);
    /* An output's read-back from the device: applied at once, or after the processing under
       way. */
    void readBack(const DeviceValue& value, DeviceStatus status);
    /* Applies the read-backs that wait, each processing the forward link, unless the record is
       processing: then that processing applies them when it ends. */
    void applyReadBacks();
    void announceChange();
    void addMonitor(const std::shared_ptr<Record>& record);

    const std::string name_;
    const RecordType& type_;
    const std::shared_ptr<ChangeSignal> changes_;

    /* Set while loading and at iocInit, in the shell thread, then constant. */
    std::map<std::string, std::string> fields_;
    std::map<std::string, std::string> infos_;
    States states_;
    Calculation calculation_;
    size_t elements_ = 1;
    bool ioIntr_ = false;
    bool readback_ = false;
    bool pini_ = false;
    std::atomic<bool> accepting_{false};
    int phase_ = 0;
    bool output_ = false;
    double scanPeriod_ = 0;
    DeviceValueType deviceType_ = DeviceValueType::Int32;
    std::unique_ptr<DeviceLink> link_;
    RecordLink forwardLink_;
    std::weak_ptr<Record> forward_;

    /* Set while the record processes: a record is not processed again meanwhile, and a
       read-back that arrives then waits until the processing has ended, as the real device
       support defers the read-backs of an output whose write is under way. */
    std::atomic<bool> processing_{false};

    /* Guards the value, the alarm, the raw value, the waiting puts, the monitors, the
       read-backs that wait and the status of the last write. */
    mutable std::mutex mutex_;
    double number_ = 0.0;
    std::string text_;
    epicsInt32 raw_ = 0;
    unsigned long updates_ = 0;
    const char* status_ = "UDF";
    const char* severity_ = "INVALID";
    std::vector<std::shared_ptr<PutNotify>> waiting_;
    std::vector<std::weak_ptr<Record>> monitors_;
    struct ReadBack {
        DeviceValue value;
        DeviceStatus status;
    };
    std::deque<ReadBack> readBacks_;
    /* The status of the last write to the device. */
    DeviceStatus written_ = DeviceStatus::Ok;
    /* LA to LL of a calc. */
    double lastInputs_[calcInputCount] = {};
};

}  // namespace db

#endif

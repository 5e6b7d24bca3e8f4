#ifndef INC_dbRecord_H
#define INC_dbRecord_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbChangeSignal.h"
#include "dbDeviceSupport.h"
#include "dbRecordType.h"

namespace db {

/* One record: its configured fields, its value and, from iocInit on, its device link. */
class Record : public std::enable_shared_from_this<Record> {
  public:
    Record(std::string name, const RecordType& type, std::shared_ptr<ChangeSignal> changes);

    const std::string& name() const { return name_; }
    const RecordType& type() const { return type_; }

    /* While loading, before iocInit. */
    void setField(const std::string& field, const std::string& value);
    /* The configured text of a field; empty when unset. */
    std::string field(const std::string& field) const;
    const std::map<std::string, std::string>& fields() const { return fields_; }
    /* Checks the configured fields and takes the initial VAL from them. */
    bool configure(std::string* error);

    /* iocInit: makes and connects the device link; false with the reason in *error. */
    bool connect(const DeviceSupport& support, std::string* error);
    bool hasDevice() const { return !field("DTYP").empty() && field("DTYP") != "Soft Channel"; }
    /* iocInit, once connected: I/O Intr updates, then the PINI write or the initial read. */
    void start();
    /* Ends the I/O Intr updates. */
    void stop();

    /* dbpf: stores the text as VAL and writes an output record's device. */
    bool put(const std::string& text, std::string* error);
    /* "DBF_<type>: <value>" as dbgf prints it; false for an unknown field. */
    bool format(const std::string& field, std::string* line) const;
    /* The field's value as plain text (see dbLayerTest.h). */
    bool valueText(const std::string& field, std::string* text) const;

  private:
    struct States {
        std::vector<std::string> names;
        std::vector<epicsInt32> values;
        bool hasValues = false;
    };

    bool parseValue(const std::string& text, double* number, std::string* textValue,
                    std::string* error) const;
    DeviceValue toDevice() const;
    void fromDevice(const DeviceValue& value);
    void setAlarm(const char* status, const char* severity);
    std::string stateName(double number) const;
    long writeDevice();

    const std::string name_;
    const RecordType& type_;
    const std::shared_ptr<ChangeSignal> changes_;

    /* Set while loading and at iocInit, in the shell thread, then constant. */
    std::map<std::string, std::string> fields_;
    States states_;
    size_t elements_ = 1;
    bool ioIntr_ = false;
    bool pini_ = false;
    bool output_ = false;
    DeviceValueType deviceType_ = DeviceValueType::Int32;
    std::unique_ptr<DeviceLink> link_;

    /* Guards the value and the alarm. */
    mutable std::mutex mutex_;
    double number_ = 0.0;
    std::string text_;
    unsigned long updates_ = 0;
    const char* status_ = "UDF";
    const char* severity_ = "INVALID";
};

}  // namespace db

#endif

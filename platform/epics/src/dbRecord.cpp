#include "dbRecord.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

#include "epicsTypes.h"
#include "errlog.h"

namespace db {
namespace {

/* The VAL of an mbbi whose raw value matches no state. */
const double illegalState = 65535;

bool parseLong(const std::string& text, long long* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    *value = strtoll(begin, &end, 0);
    while (end != begin && (*end == ' ' || *end == '\t')) {
        ++end;
    }
    return end != begin && *end == '\0' && errno == 0;
}

bool parseDouble(const std::string& text, double* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    *value = strtod(begin, &end);
    while (end != begin && (*end == ' ' || *end == '\t')) {
        ++end;
    }
    return end != begin && *end == '\0';
}

bool parseInt32(const std::string& text, epicsInt32* value) {
    long long number = 0;
    double real = 0;
    if (!parseLong(text, &number)) {
        if (!parseDouble(text, &real) || std::trunc(real) != real || std::fabs(real) > 4e9) {
            return false;
        }
        number = static_cast<long long>(real);
    }
    if (number < std::numeric_limits<epicsInt32>::min() ||
        number > std::numeric_limits<epicsInt32>::max()) {
        return false;
    }
    *value = static_cast<epicsInt32>(number);
    return true;
}

epicsInt32 saturatedInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<epicsInt32>::max())) {
        return std::numeric_limits<epicsInt32>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<epicsInt32>::min())) {
        return std::numeric_limits<epicsInt32>::min();
    }
    return static_cast<epicsInt32>(std::lround(value));
}

std::string doubleText(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string dbgfLine(const char* fieldType, const std::string& value) {
    char label[32];
    snprintf(label, sizeof label, "%s:", fieldType);
    char line[64];
    snprintf(line, sizeof line, "%-20s", label);
    return line + value;
}

const char* valueFieldType(ValueKind kind) {
    switch (kind) {
        case ValueKind::Double:
            return "DBF_DOUBLE";
        case ValueKind::Long:
            return "DBF_LONG";
        case ValueKind::Enum:
            return "DBF_ENUM";
        case ValueKind::String:
            return "DBF_STRING";
        case ValueKind::CharArray:
            return "DBF_CHAR";
    }
    return "DBF_NOACCESS";
}

bool serves(DeviceValueType device, ValueKind kind) {
    switch (kind) {
        case ValueKind::Double:
            return device == DeviceValueType::Int32 || device == DeviceValueType::Float64;
        case ValueKind::Long:
        case ValueKind::Enum:
            return device == DeviceValueType::Int32;
        case ValueKind::String:
        case ValueKind::CharArray:
            return device == DeviceValueType::Octet;
    }
    return false;
}

}  // namespace

Record::Record(std::string name, const RecordType& type, std::shared_ptr<ChangeSignal> changes)
    : name_(std::move(name)), type_(type), changes_(std::move(changes)) {}

void Record::setField(const std::string& field, const std::string& value) {
    fields_[field] = value;
}

std::string Record::field(const std::string& field) const {
    const auto found = fields_.find(field);
    return found == fields_.end() ? std::string() : found->second;
}

bool Record::configure(std::string* error) {
    const std::string scan = field("SCAN");
    if (scan == "I/O Intr") {
        ioIntr_ = true;
    } else if (!scan.empty() && scan != "Passive" && scan != "Event") {
        *error = "SCAN \"" + scan + "\" is not supported (Passive, Event, I/O Intr)";
        return false;
    }
    const std::string pini = field("PINI");
    if (pini == "YES" || pini == "RUN" || pini == "1") {
        pini_ = true;
    } else if (!pini.empty() && pini != "NO" && pini != "0") {
        *error = "bad PINI \"" + pini + "\"";
        return false;
    }
    if (type_.kind == ValueKind::CharArray) {
        const std::string ftvl = field("FTVL");
        if (ftvl != "CHAR" && ftvl != "UCHAR") {
            *error = "waveform FTVL \"" + ftvl + "\" is not supported (CHAR, UCHAR)";
            return false;
        }
        epicsInt32 elements = 1;
        if (!field("NELM").empty() && (!parseInt32(field("NELM"), &elements) || elements < 1)) {
            *error = "bad NELM \"" + field("NELM") + "\"";
            return false;
        }
        elements_ = static_cast<size_t>(elements);
    }
    if (type_.kind == ValueKind::Enum) {
        if (type_.binary) {
            states_.names = {field("ZNAM"), field("ONAM")};
        }
        for (int state = 0; !type_.binary && state < mbbStateCount; ++state) {
            states_.names.push_back(field(mbbStateNameFields[state]));
            epicsInt32 value = 0;
            const std::string text = field(mbbStateValueFields[state]);
            if (!text.empty() && !parseInt32(text, &value)) {
                *error = std::string("bad ") + mbbStateValueFields[state] + " \"" + text + "\"";
                return false;
            }
            states_.values.push_back(value);
            states_.hasValues = states_.hasValues || value != 0;
        }
    }
    output_ = type_.output;
    if (field("VAL").empty()) {
        return true;
    }
    double number = 0;
    std::string text;
    if (!parseValue(field("VAL"), &number, &text, error)) {
        *error = "VAL: " + *error;
        return false;
    }
    number_ = number;
    text_ = text;
    setAlarm("NO_ALARM", "NO_ALARM");
    return true;
}

bool Record::connect(const DeviceSupport& support, std::string* error) {
    bool ok = true;
    if (type_.kind == ValueKind::CharArray) {
        output_ = support.direction == DeviceDirection::Output;
    } else if ((support.direction == DeviceDirection::Input && type_.output) ||
               (support.direction == DeviceDirection::Output && !type_.output)) {
        *error = "DTYP " + field("DTYP") + " cannot serve a record of type " + type_.name;
        ok = false;
    }
    if (ok && !serves(support.valueType, type_.kind)) {
        *error = "DTYP " + field("DTYP") + " cannot serve a record of type " + type_.name;
        ok = false;
    }
    const std::string linkField = type_.output ? "OUT" : "INP";
    if (ok && field(linkField).empty()) {
        *error = "no " + linkField + " link";
        ok = false;
    }
    std::unique_ptr<DeviceLink> link;
    if (ok) {
        link = support.create(field(linkField), error);
        ok = link && link->connect(error);
    }
    if (!ok) {
        setAlarm("LINK", "INVALID");
        return false;
    }
    deviceType_ = support.valueType;
    link_ = std::move(link);
    return true;
}

void Record::start() {
    if (!link_) {
        return;
    }
    if (ioIntr_ && !output_) {
        std::shared_ptr<Record> self = shared_from_this();
        link_->subscribe([self](const DeviceValue& value) { self->fromDevice(value); });
    }
    if (output_ && pini_) {
        if (writeDevice() != 0) {
            errlogPrintf("iocInit: %s: PINI write failed\n", name_.c_str());
        }
        return;
    }
    unsigned long updatesBefore = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        updatesBefore = updates_;
    }
    DeviceValue value;
    if (link_->read(&value) != 0) {
        return;
    }
    bool updated = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        updated = updates_ != updatesBefore;
    }
    /* A value that came through the I/O Intr updates meanwhile is newer than the one read. */
    if (!updated) {
        fromDevice(value);
    }
}

void Record::stop() {
    if (link_ && ioIntr_ && !output_) {
        link_->unsubscribe();
    }
}

bool Record::put(const std::string& text, std::string* error) {
    double number = 0;
    std::string textValue;
    if (!parseValue(text, &number, &textValue, error)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        number_ = number;
        text_ = textValue;
        ++updates_;
        status_ = "NO_ALARM";
        severity_ = "NO_ALARM";
    }
    changes_->notify();
    if (!output_ || !hasDevice()) {
        return true;
    }
    if (!link_) {
        setAlarm("LINK", "INVALID");
        *error = "not connected to its device";
        return false;
    }
    const long status = writeDevice();
    if (status != 0) {
        *error = "device write failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

long Record::writeDevice() {
    const long status = link_->write(toDevice());
    if (status != 0) {
        setAlarm("WRITE", "INVALID");
    }
    return status;
}

bool Record::parseValue(const std::string& text, double* number, std::string* textValue,
                        std::string* error) const {
    switch (type_.kind) {
        case ValueKind::Double:
            if (!parseDouble(text, number)) {
                *error = "\"" + text + "\" is not a number";
                return false;
            }
            return true;
        case ValueKind::Long: {
            epicsInt32 value = 0;
            if (!parseInt32(text, &value)) {
                *error = "\"" + text + "\" is not a 32-bit integer";
                return false;
            }
            *number = value;
            return true;
        }
        case ValueKind::Enum: {
            for (size_t state = 0; state < states_.names.size(); ++state) {
                if (!states_.names[state].empty() && states_.names[state] == text) {
                    *number = static_cast<double>(state);
                    return true;
                }
            }
            epicsInt32 value = 0;
            if (!parseInt32(text, &value) || value < 0 ||
                (!type_.binary && value >= mbbStateCount)) {
                *error = "\"" + text + "\" is not a state of this record";
                return false;
            }
            *number = type_.binary ? (value != 0) : value;
            return true;
        }
        case ValueKind::String:
            *textValue = text.substr(0, MAX_STRING_SIZE - 1);
            return true;
        case ValueKind::CharArray:
            *textValue = text.substr(0, elements_);
            return true;
    }
    return false;
}

DeviceValue Record::toDevice() const {
    std::lock_guard<std::mutex> guard(mutex_);
    DeviceValue value;
    value.dval = number_;
    value.sval = text_;
    value.ival = saturatedInt32(number_);
    if (type_.kind == ValueKind::Enum && states_.hasValues && value.ival >= 0 &&
        value.ival < mbbStateCount) {
        value.ival = states_.values[static_cast<size_t>(value.ival)];
    }
    return value;
}

void Record::fromDevice(const DeviceValue& value) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        status_ = "NO_ALARM";
        severity_ = "NO_ALARM";
        if (deviceType_ == DeviceValueType::Octet) {
            text_ = value.sval.substr(
                0, type_.kind == ValueKind::String ? MAX_STRING_SIZE - 1 : elements_);
        } else if (deviceType_ == DeviceValueType::Float64) {
            number_ = value.dval;
        } else if (type_.kind != ValueKind::Enum) {
            number_ = value.ival;
        } else if (type_.binary) {
            number_ = value.ival != 0;
        } else if (!states_.hasValues) {
            number_ = value.ival;
        } else {
            number_ = illegalState;
            status_ = "STATE";
            severity_ = "MAJOR";
            for (size_t state = 0; state < states_.values.size(); ++state) {
                if (states_.values[state] == value.ival) {
                    number_ = static_cast<double>(state);
                    status_ = "NO_ALARM";
                    severity_ = "NO_ALARM";
                    break;
                }
            }
        }
        ++updates_;
    }
    changes_->notify();
}

void Record::setAlarm(const char* status, const char* severity) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
    severity_ = severity;
}

std::string Record::stateName(double number) const {
    const size_t state = static_cast<size_t>(number);
    if (number >= 0 && state < states_.names.size() && !states_.names[state].empty()) {
        return states_.names[state];
    }
    return doubleText(number);
}

bool Record::format(const std::string& field, std::string* line) const {
    std::string text;
    if (!valueText(field, &text)) {
        return false;
    }
    if (field.empty() || field == "VAL") {
        const ValueKind kind = type_.kind;
        if (kind == ValueKind::Enum) {
            text = stateName(strtod(text.c_str(), nullptr));
        } else if (kind == ValueKind::String || kind == ValueKind::CharArray) {
            text = quoted(text);
        }
        *line = dbgfLine(valueFieldType(kind), text);
    } else if (field == "NORD") {
        *line = dbgfLine("DBF_LONG", text);
    } else if (field == "UDF") {
        *line = dbgfLine("DBF_UCHAR", text);
    } else if (field == "STAT" || field == "SEVR") {
        *line = dbgfLine("DBF_MENU", quoted(text));
    } else {
        *line = dbgfLine("DBF_STRING", quoted(text));
    }
    return true;
}

bool Record::valueText(const std::string& field, std::string* text) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (field.empty() || field == "VAL") {
        const bool isText = type_.kind == ValueKind::String || type_.kind == ValueKind::CharArray;
        *text = isText ? text_ : doubleText(number_);
    } else if (field == "NAME") {
        *text = name_;
    } else if (field == "RTYP") {
        *text = type_.name;
    } else if (field == "STAT") {
        *text = status_;
    } else if (field == "SEVR") {
        *text = severity_;
    } else if (field == "UDF") {
        *text = updates_ == 0 && fields_.count("VAL") == 0 ? "1" : "0";
    } else if (field == "NORD" && type_.kind == ValueKind::CharArray) {
        *text = std::to_string(text_.size());
    } else if (isField(type_, field)) {
        const auto found = fields_.find(field);
        *text = found == fields_.end() ? std::string() : found->second;
    } else {
        return false;
    }
    return true;
}

}  // namespace db

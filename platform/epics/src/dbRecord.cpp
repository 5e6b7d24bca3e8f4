/*
 * Takes one record from its field texts to its device and back. configure() turns the texts into
 * settings, connect() and linkRecords() attach the device and the neighbouring records, and
 * initialize() and acceptInterrupts() then let values flow, in that order. Values arrive by put(),
 * by links or from the device, are stored under mutex_ by store() or fromDevice(), and are
 * announced to waiters and monitors once the mutex is released. The flag processing_ admits one
 * pass of processing at a time; read-backs that arrive during a pass queue in readBacks_ until it
 * ends.
 */
#include "dbRecord.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "epicsTypes.h"

namespace db {
namespace {

/* The VAL of an mbbi whose raw value matches no state. */
const double illegalState = 65535;

// Base 0 makes "0x10" 16 and "010" 8. Trailing blanks are accepted, other trailing text is not.
// Empty text fails because strtoll then leaves end at begin, and an overflow fails through errno,
// which has to be cleared first.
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

// Takes whole numbers written as reals too: "1e3" stops parseLong at the "e", then parses as 1000,
// while "2.5" is refused.
bool parseInt32(const std::string& text, epicsInt32* value) {
    long long number = 0;
    double real = 0;
    if (!parseLong(text, &number)) {
        // The bound keeps the cast to long long in range and refuses infinity; NaN fails the trunc
        // comparison, as it never equals itself.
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

// The limits are tested before rounding, so the final cast cannot overflow. Halves round away from
// zero: 2.5 gives 3 and -2.5 gives -3.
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

// Fifteen digits keep decimal input readable: 0.1 prints as 0.1, where seventeen would show
// 0.10000000000000001.
std::string doubleText(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The label is padded to 20 columns so that values line up: "DBF_LONG:" gets 11 blanks. The value
// is appended outside the fixed buffers, so its length is not limited by them.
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

// A Double record can use an integer or a floating point support; Long and Enum need integers, and
// both text kinds need Octet.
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

/* The alarm condition of a device status (INVALID severity), null for none. */
const char* alarmCondition(DeviceStatus status, bool output) {
    switch (status) {
        case DeviceStatus::Ok:
        // A skipped transfer is not a failure and raises no alarm.
        case DeviceStatus::Skipped:
            return nullptr;
        case DeviceStatus::Error:
            return output ? "WRITE" : "READ";
        case DeviceStatus::Timeout:
            return "TIMEOUT";
        case DeviceStatus::Overflow:
            return "HWLIMIT";
        case DeviceStatus::Disconnected:
            return "COMM";
        case DeviceStatus::Disabled:
            return "DISABLE";
    }
    return output ? "WRITE" : "READ";
}

/* "<seconds> second" of the real scan menu, in seconds; 0 for any other text. */
double periodOf(const std::string& scan) {
    // The text must match a menu entry exactly; strtod then stops at the blank, so ".1 second"
    // gives 0.1.
    for (const char* periodic : periodicScans) {
        if (scan == periodic) {
            return strtod(periodic, nullptr);
        }
    }
    return 0;
}

bool isPassive(const std::string& scan) {
    return scan.empty() || scan == "Passive";
}

const char* const outputOptions[] = {"Every Time",         "On Change",
                                     "When Zero",          "When Non-zero",
                                     "Transition To Zero", "Transition To Non-zero"};

/* Whether a calcout with this OOPT writes its new value after the previous one. */
bool writesOutput(const std::string& option, double previous, double value) {
    if (option == "On Change") {
        return value != previous;
    }
    if (option == "When Zero") {
        return value == 0;
    }
    if (option == "When Non-zero") {
        return value != 0;
    }
    if (option == "Transition To Zero") {
        return previous != 0 && value == 0;
    }
    if (option == "Transition To Non-zero") {
        return previous == 0 && value != 0;
    }
    // "Every Time" ends here; configureCalculation() has already refused texts outside
    // outputOptions.
    return true;
}

/* The index of LA to LL, or -1 for another field. */
int lastInputIndex(const RecordType& type, const std::string& field) {
    // For a calculation record "LC" gives 2. The upper bound follows calcInputCount, so the result
    // can index lastInputs_ directly.
    if (type.processing != Processing::Calculation || field.size() != 2 || field[0] != 'L' ||
        field[1] < 'A' || field[1] >= 'A' + calcInputCount) {
        return -1;
    }
    return field[1] - 'A';
}

}  // namespace

Record::Record(std::string name, const RecordType& type, std::shared_ptr<ChangeSignal> changes)
    : name_(std::move(name)), type_(type), changes_(std::move(changes)) {}

// configure() derives the settings from these texts, so fields have to be set before it runs.
// Setting a field twice keeps the later value.
void Record::setField(const std::string& field, const std::string& value) {
    fields_[field] = value;
}

void Record::setInfo(const std::string& name, const std::string& value) {
    infos_[name] = value;
}

// A field that was not set reads as empty text, which the callers take as its default.
std::string Record::field(const std::string& field) const {
    const auto found = fields_.find(field);
    return found == fields_.end() ? std::string() : found->second;
}

// Stops at the first bad field with *error set. It has to run before connect() and linkRecords(),
// which use the links, the element count and output_ derived here.
bool Record::configure(std::string* error) {
    const std::string scan = field("SCAN");
    scanPeriod_ = periodOf(scan);
    if (scan == "I/O Intr") {
        ioIntr_ = true;
    } else if (scanPeriod_ == 0 && !isPassive(scan) && scan != "Event") {
        *error = "SCAN \"" + scan +
                 "\" is not supported (Passive, Event, I/O Intr, 10 second to "
                 ".1 second)";
        return false;
    }
    const std::string pini = field("PINI");
    if (pini == "YES" || pini == "RUN" || pini == "1") {
        pini_ = true;
    } else if (!pini.empty() && pini != "NO" && pini != "0") {
        *error = "bad PINI \"" + pini + "\"";
        return false;
    }
    // PHAS has the range of a 16-bit integer and stays 0 when not given.
    epicsInt32 phase = 0;
    if (!field("PHAS").empty() &&
        (!parseInt32(field("PHAS"), &phase) || phase < -32768 || phase > 32767)) {
        *error = "bad PHAS \"" + field("PHAS") + "\"";
        return false;
    }
    phase_ = static_cast<int>(phase);
    // FTVL has no default here, so a waveform without it is refused. NELM defaults to 1, which
    // would cut the text to a single character.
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
    if (!configureStates(error) || !configureCalculation(error) ||
        !parseRecordLink(field("FLNK"), &forwardLink_, error)) {
        return false;
    }
    // For a CharArray this is provisional: connect() replaces output_ by the direction of the
    // device support.
    output_ = type_.output;
    readback_ = output_ && infos_.count("asyn:READBACK") != 0 && infos_.at("asyn:READBACK") == "1";
    if (field("VAL").empty()) {
        return true;
    }
    double number = 0;
    std::string text;
    // This has to follow configureStates() and the NELM step: an Enum VAL may be a state name, and
    // a waveform text is cut to elements_.
    if (!parseValue(field("VAL"), &number, &text, error)) {
        *error = "VAL: " + *error;
        return false;
    }
    // Set directly rather than through store(), so updates_ stays 0 and nobody is notified. UDF
    // still reads 0, because valueText() also looks for a VAL field.
    number_ = number;
    text_ = text;
    setAlarm("NO_ALARM", "NO_ALARM");
    return true;
}

bool Record::configureStates(std::string* error) {
    if (type_.kind != ValueKind::Enum) {
        return true;
    }
    // The position in names is the state: ZNAM is 0 and ONAM is 1. Binary records need no raw
    // values, since any nonzero raw value means 1.
    if (type_.binary) {
        states_.names = {field("ZNAM"), field("ONAM")};
        return true;
    }
    for (int state = 0; state < mbbStateCount; ++state) {
        states_.names.push_back(field(mbbStateNameFields[state]));
        epicsInt32 value = 0;
        const std::string text = field(mbbStateValueFields[state]);
        if (!text.empty() && !parseInt32(text, &value)) {
            *error = std::string("bad ") + mbbStateValueFields[state] + " \"" + text + "\"";
            return false;
        }
        states_.values.push_back(value);
        // One nonzero value or one name is enough to make the states defined. While none is, VAL
        // and the raw value are the same number and no translation takes place.
        states_.defined = states_.defined || value != 0 || !states_.names.back().empty();
    }
    return true;
}

bool Record::configureCalculation(std::string* error) {
    if (type_.processing != Processing::Calculation) {
        return true;
    }
    Calculation& calc = calculation_;
    for (int i = 0; i < calcInputCount; ++i) {
        if (!parseRecordLink(field(calcInputFields[i]), &calc.inputs[i], error)) {
            return false;
        }
    }
    if (!calc.expression.parse(field("CALC"), error)) {
        return false;
    }
    // Without an output the OOPT, DOPT, ODLY and OUT fields are not looked at.
    if (!type_.output) {
        return true;
    }
    calc.outputOption = field("OOPT").empty() ? "Every Time" : field("OOPT");
    // Checked here because writesOutput() treats a text it does not know as "Every Time".
    if (std::find(std::begin(outputOptions), std::end(outputOptions), calc.outputOption) ==
        std::end(outputOptions)) {
        *error = "bad OOPT \"" + calc.outputOption + "\"";
        return false;
    }
    if (!field("DOPT").empty() && field("DOPT") != "Use CALC") {
        *error = "DOPT \"" + field("DOPT") + "\" is not supported (Use CALC)";
        return false;
    }
    if (!field("ODLY").empty() && strtod(field("ODLY").c_str(), nullptr) != 0) {
        *error = "ODLY is not supported";
        return false;
    }
    return parseRecordLink(field("OUT"), &calc.output, error);
}

// Each later check runs only while ok holds, so *error keeps the first reason. On failure link_
// stays empty and the record stays in a LINK alarm, which put() and process() test for through
// link_.
bool Record::connect(const DeviceSupport& support, std::string* error) {
    bool ok = true;
    if (type_.kind == ValueKind::CharArray) {
        // A CharArray record has no direction of its own and takes that of its device support.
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
    // The field follows the record type and not output_, so a CharArray uses the same link field
    // whichever direction its support has.
    const std::string linkField = type_.output ? "OUT" : "INP";
    if (ok && field(linkField).empty()) {
        *error = "no " + linkField + " link";
        ok = false;
    }
    std::unique_ptr<DeviceLink> link;
    if (ok) {
        link = support.create(name_, field(linkField), error);
        ok = link && link->connect(error);
    }
    if (!ok) {
        setAlarm("LINK", "INVALID");
        return false;
    }
    // link_ is set only after connect() succeeded, so a non-null link_ means a connected device.
    deviceType_ = support.valueType;
    link_ = std::move(link);
    return true;
}

// Sources and targets are held by weak pointers, so records that link to each other in a ring do
// not keep each other alive. The first link that fails ends the search and puts the record into a
// LINK alarm; links found before it stay in place.
bool Record::linkRecords(const RecordLookup& lookup, std::string* error) {
    const auto find = [&](const RecordLink& link, std::weak_ptr<Record>* record, bool input) {
        // No target means a constant or an unset link. That is no error: calculate() then falls
        // back on the constant of the input.
        if (link.target.empty()) {
            return true;
        }
        std::shared_ptr<Record> target = lookup(link.target);
        if (!target) {
            *error = "no record " + link.target + " for the link \"" + link.target + "\"";
            return false;
        }
        // Inputs may read what number() can deliver: VAL, SEVR and, on a calculation record, LA to
        // LL. Forward and output links accept VAL alone.
        if (input ? !target->linksNumber(link.field) : link.field != "VAL") {
            *error = "the link to " + link.target + "." + link.field +
                     " is not supported (VAL, and the LA to LL of a calc as an input)";
            return false;
        }
        *record = target;
        if (link.monitor) {
            // From now on each change of the target processes this record.
            target->addMonitor(shared_from_this());
        }
        return true;
    };
    bool ok = find(forwardLink_, &forward_, false);
    if (type_.processing == Processing::Calculation) {
        for (int i = 0; ok && i < calcInputCount; ++i) {
            ok = find(calculation_.inputs[i], &calculation_.sources[i], true);
        }
        ok = ok && find(calculation_.output, &calculation_.target, false);
    }
    if (!ok) {
        setAlarm("LINK", "INVALID");
    }
    return ok;
}

void Record::addMonitor(const std::shared_ptr<Record>& record) {
    std::lock_guard<std::mutex> guard(mutex_);
    monitors_.push_back(record);
}

// Subscribes before the first read, so that a change between the two is not lost once updates are
// accepted. A record without a device link has nothing to do here.
void Record::initialize() {
    if (!link_) {
        return;
    }
    // The callbacks hold a weak pointer: the subscription does not keep the record alive, and a
    // call after its end does nothing.
    std::weak_ptr<Record> weak = shared_from_this();
    if (ioIntr_ && !output_) {
        link_->subscribe([weak](const DeviceValue& value, DeviceStatus status) {
            std::shared_ptr<Record> self = weak.lock();
            // Updates are dropped until acceptInterrupts() sets the flag.
            if (self && self->accepting_) {
                self->update(value, status);
                self->processLinked(nullptr);
            }
        });
    } else if (readback_) {
        link_->subscribe([weak](const DeviceValue& value, DeviceStatus status) {
            std::shared_ptr<Record> self = weak.lock();
            if (self && self->accepting_) {
                self->readBack(value, status);
            }
        });
    }
    /* Text outputs start from the device's value only with asyn:INITIAL_READBACK. */
    const auto initialReadback = infos_.find("asyn:INITIAL_READBACK");
    if (output_ && deviceType_ == DeviceValueType::Octet &&
        (initialReadback == infos_.end() || initialReadback->second != "1")) {
        return;
    }
    unsigned long updatesBefore = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The count is taken before the read, which runs without the mutex. If it was 3 and is 4
        // afterwards, store() or fromDevice() ran meanwhile and the value read is discarded.
        updatesBefore = updates_;
    }
    DeviceValue value;
    // A failed first read leaves value and alarm as they were.
    if (link_->read(&value) != DeviceStatus::Ok) {
        return;
    }
    bool updated = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        updated = updates_ != updatesBefore;
    }
    /* A value that came through the updates meanwhile is newer than the one read. */
    if (!updated) {
        fromDevice(value);
    }
}

void Record::processAtInit() {
    if (pini_) {
        process(nullptr);
    }
}

void Record::acceptInterrupts() {
    // The flag goes up before sendCurrent(), because the callbacks set in initialize() drop
    // whatever reaches them while it is down.
    accepting_ = true;
    if (link_ && ((ioIntr_ && !output_) || readback_)) {
        link_->sendCurrent();
    }
}

void Record::stop() {
    if (link_ && (ioIntr_ || readback_)) {
        link_->unsubscribe();
    }
}

// Stores the value first, so it stays in the record even when the device write then fails. Text
// that cannot be parsed changes nothing.
bool Record::put(const std::string& text, const std::shared_ptr<PutNotify>& notify,
                 std::string* error) {
    double number = 0;
    std::string textValue;
    if (!parseValue(text, &number, &textValue, error)) {
        return false;
    }
    store(number, textValue);
    if (output_ && hasDevice() && !link_) {
        setAlarm("LINK", "INVALID");
        *error = "not connected to its device";
        return false;
    }
    // A put to a device input replaces its value and runs the forward link. Processing it would
    // read the device and overwrite the value just put.
    if (!output_ && type_.processing == Processing::Device) {
        processLinked(notify);
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Cleared so that the check below does not report the failure of an earlier write when
        // this processing makes none, as with a calculation record.
        written_ = DeviceStatus::Ok;
    }
    process(notify);
    std::lock_guard<std::mutex> guard(mutex_);
    if (written_ != DeviceStatus::Ok && written_ != DeviceStatus::Skipped) {
        *error = std::string("device write failed (") + alarmCondition(written_, true) + ")";
        return false;
    }
    return true;
}

// Stores without processing, so nothing is written to the record's own device and its forward link
// does not run. Records that monitor it are still processed, through store().
bool Record::restore(const std::string& text, std::string* error) {
    double number = 0;
    std::string textValue;
    if (!parseValue(text, &number, &textValue, error)) {
        return false;
    }
    store(number, textValue);
    return true;
}

void Record::process(const std::shared_ptr<PutNotify>& notify) {
    // A second entry returns at once instead of waiting. This stops a ring of links, A to B and
    // back to A, and keeps two threads from processing the record together.
    if (processing_.exchange(true)) {
        return;
    }
    bool forward = true;
    switch (type_.processing) {
        case Processing::Device:
            if (link_) {
                output_ ? writeDevice() : readDevice();
            }
            break;
        case Processing::Calculation:
            calculate(notify);
            break;
        case Processing::Busy:
            if (link_) {
                writeDevice();
            }
            // A busy record runs its forward link only once its value is 0.
            forward = holdOrRelease(notify);
            break;
    }
    if (forward) {
        processLinked(notify);
    }
    // Has to be cleared before applyReadBacks(), which takes the same flag and would otherwise
    // leave the queue untouched.
    processing_ = false;
    if (readback_) {
        applyReadBacks();
    }
}

// Queues first and then tries to apply. If the record is processing at that moment, process()
// empties the queue when it is done, so the callback does not block on the processing.
void Record::readBack(const DeviceValue& value, DeviceStatus status) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        readBacks_.push_back(ReadBack{value, status});
    }
    applyReadBacks();
}

// Applies one queued value per turn, in order of arrival, while holding processing_. If another
// thread has the flag, the loop ends and the holder takes over: a read-back that comes during a
// device write is queued, and process() applies it after clearing the flag.
void Record::applyReadBacks() {
    while (!processing_.exchange(true)) {
        ReadBack next{DeviceValue(), DeviceStatus::Ok};
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            waiting = !readBacks_.empty();
            if (waiting) {
                next = readBacks_.front();
                readBacks_.pop_front();
            }
        }
        if (waiting) {
            update(next.value, next.status);
            // No put belongs to a read-back, so there is no completion to pass on.
            processLinked(nullptr);
        }
        processing_ = false;
        /* Read-backs that came meanwhile found the record processing and left their work here. */
        std::lock_guard<std::mutex> guard(mutex_);
        if (readBacks_.empty()) {
            return;
        }
    }
}

void Record::processLinked(const std::shared_ptr<PutNotify>& notify) {
    std::shared_ptr<Record> next = forward_.lock();
    // Only a passive record is run by the link; others follow their own scan. The completion
    // travels along, so a busy record further down the chain can hold the put.
    if (next && isPassive(next->field("SCAN"))) {
        next->process(notify);
    }
}

// Returns whether the forward link may run. Example: a put of 1 raises the holders from 1 to 2 and
// the caller's release leaves 1; a later put of 0 releases that one too, and the first put
// completes.
bool Record::holdOrRelease(const std::shared_ptr<PutNotify>& notify) {
    std::vector<std::shared_ptr<PutNotify>> released;
    bool busy = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        busy = number_ != 0;
        if (!busy) {
            // The list is swapped out so that the completions are released after the mutex.
            released.swap(waiting_);
        } else if (notify) {
            notify->hold();
            waiting_.push_back(notify);
        }
    }
    for (const std::shared_ptr<PutNotify>& waiting : released) {
        waiting->release();
    }
    return !busy;
}

// Reads the inputs, evaluates, stores the result and, if OOPT allows, passes it to the output
// link.
void Record::calculate(const std::shared_ptr<PutNotify>& notify) {
    Calculation& calc = calculation_;
    double inputs[calcInputCount];
    for (int i = 0; i < calcInputCount; ++i) {
        std::shared_ptr<Record> source = calc.sources[i].lock();
        // A source that no longer exists is replaced by the constant of its link.
        inputs[i] = source ? source->number(calc.inputs[i].field) : calc.inputs[i].constant;
    }
    const double value = calc.expression.evaluate(inputs);
    // store() returns the old value from the same locked step that sets the new one, which gives
    // OOPT its pair: with "Transition To Non-zero", 0 to 5 writes and 5 to 7 does not.
    const double previous = store(value, doubleText(value));
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Kept for LA to LL, which number() and valueText() serve.
        std::copy(std::begin(inputs), std::end(inputs), std::begin(lastInputs_));
    }
    std::shared_ptr<Record> target = calc.target.lock();
    if (target && writesOutput(calc.outputOption, previous, value)) {
        target->putNumber(value, calc.output.process, notify);
    }
}

// An Enum takes whole states: 5 becomes 1 on a binary record, and 2.7 becomes 2 on a multi-state
// one. The text is stored as well, so a text record receives the number in print.
void Record::putNumber(double value, bool process, const std::shared_ptr<PutNotify>& notify) {
    if (type_.kind == ValueKind::Enum) {
        value = type_.binary ? (value != 0) : std::trunc(value);
    }
    store(value, doubleText(value));
    // Without the process flag of the link, or on a record that is not passive, the value is just
    // stored.
    if (process && isPassive(field("SCAN"))) {
        this->process(notify);
    }
}

// Value, text, update count and cleared alarm change under one lock, so a reader never sees a new
// value with the old alarm. Returns the value before.
double Record::store(double number, const std::string& text) {
    double previous = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        previous = number_;
        number_ = number;
        text_ = text;
        ++updates_;
        status_ = "NO_ALARM";
        severity_ = "NO_ALARM";
    }
    // Called with the mutex released: the monitors read this record back through number(), which
    // locks it, and std::mutex is not recursive.
    announceChange();
    return previous;
}

void Record::announceChange() {
    changes_->notify();
    std::vector<std::weak_ptr<Record>> monitors;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Copied so that the monitors can be processed without holding the mutex.
        monitors = monitors_;
    }
    for (const std::weak_ptr<Record>& weak : monitors) {
        if (std::shared_ptr<Record> monitor = weak.lock()) {
            // Monitors are processed whatever their SCAN says, and without a completion.
            monitor->process(nullptr);
        }
    }
}

void Record::writeDevice() {
    // toDevice() has released the mutex when write() starts, so a slow device does not block
    // readers of the record.
    const DeviceStatus status = link_->write(toDevice());
    {
        std::lock_guard<std::mutex> guard(mutex_);
        written_ = status;
    }
    // Ok leaves the alarm alone, so a SOFT alarm set by toDevice() survives. Skipped passes
    // through deviceAlarm(), which resets the alarm to none.
    if (status != DeviceStatus::Ok) {
        deviceAlarm(status);
    }
}

void Record::readDevice() {
    DeviceValue value;
    // update() takes the value by reference, so it sees what read() filled in although both stand
    // in one call.
    update(value, link_->read(&value));
}

// SEVR is given as its place in the menu, so MAJOR is 2. A field that is neither SEVR nor a last
// input reads as VAL; linksNumber() keeps other names away.
double Record::number(const std::string& field) const {
    const int last = lastInputIndex(type_, field);
    std::lock_guard<std::mutex> guard(mutex_);
    if (field == "SEVR") {
        /* The menu's order: NO_ALARM, MINOR, MAJOR, INVALID. */
        const char* const severities[] = {"NO_ALARM", "MINOR", "MAJOR", "INVALID"};
        const auto found =
            std::find_if(std::begin(severities), std::end(severities),
                         [&](const char* name) { return strcmp(severity_, name) == 0; });
        return static_cast<double>(found - std::begin(severities));
    }
    return last >= 0 ? lastInputs_[last] : number_;
}

// Has to agree with number(): a field allowed here but not handled there would silently deliver
// VAL.
bool Record::linksNumber(const std::string& field) const {
    return field == "VAL" || field == "SEVR" || lastInputIndex(type_, field) >= 0;
}

// Fills either *number or *textValue, depending on the kind, and leaves the other as the caller
// set it. Nothing in the record changes, so a refused text has no effect.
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
            // Names are compared before numbers, so a state called "1" wins over state number 1.
            // Unnamed states are passed over, otherwise empty text would select one.
            for (size_t state = 0; state < states_.names.size(); ++state) {
                if (!states_.names[state].empty() && states_.names[state] == text) {
                    *number = static_cast<double>(state);
                    return true;
                }
            }
            // With no name matching, the text must be a number from 0 up. A binary record turns 5
            // into 1; a multi-state record needs a number below mbbStateCount.
            epicsInt32 value = 0;
            if (!parseInt32(text, &value) || value < 0 ||
                (!type_.binary && value >= mbbStateCount)) {
                *error = "\"" + text + "\" is not a state of this record";
                return false;
            }
            *number = type_.binary ? (value != 0) : value;
            return true;
        }
        // One place is left for the terminating null of an EPICS string.
        case ValueKind::String:
            *textValue = text.substr(0, MAX_STRING_SIZE - 1);
            return true;
        case ValueKind::CharArray:
            *textValue = text.substr(0, elements_);
            return true;
    }
    return false;
}

// Fills the number, text and integer forms alike, so the link can take the one its device needs.
// For a multi-state record the integer is the raw value: with state values 0, 4 and 8, VAL 2
// writes 8.
DeviceValue Record::toDevice() {
    std::lock_guard<std::mutex> guard(mutex_);
    DeviceValue value;
    value.dval = number_;
    value.sval = text_;
    value.ival = saturatedInt32(number_);
    if (type_.kind == ValueKind::Enum && !type_.binary && states_.defined) {
        /* A VAL outside the states (after a raw value no state has) writes the raw value
           again, in a SOFT alarm. */
        if (value.ival >= 0 && value.ival < mbbStateCount) {
            // Remembered so that a later VAL outside the states can write it again.
            raw_ = states_.values[static_cast<size_t>(value.ival)];
        } else {
            status_ = "SOFT";
            severity_ = "INVALID";
        }
        value.ival = raw_;
    }
    return value;
}

// The reverse of toDevice(), chosen by the value type of the support. With state values 0, 4 and
// 8, raw 4 gives VAL 1 and raw 5 matches no state.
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
            // Any nonzero raw value counts as state 1.
            number_ = value.ival != 0;
        } else if (!states_.defined) {
            // Without defined states the raw value itself becomes VAL.
            raw_ = value.ival;
            number_ = value.ival;
        } else {
            /* A raw value of no state: VAL 65535, in the alarm of UNSV (none by default). */
            raw_ = value.ival;
            number_ = illegalState;
            // The first match wins when states share a value. States without a value field hold 0,
            // so raw 0 selects the first of them if no earlier state has 0.
            const auto state = std::find(states_.values.begin(), states_.values.end(), raw_);
            if (state != states_.values.end()) {
                number_ = static_cast<double>(state - states_.values.begin());
            } else if (!field("UNSV").empty() && field("UNSV") != "NO_ALARM") {
                status_ = "STATE";
                // severity_ keeps a pointer, so it must point into the text stored in fields_;
                // field() returns a copy that would be gone after this statement.
                severity_ = fields_.at("UNSV").c_str();
            }
        }
        ++updates_;
    }
    announceChange();
}

// A failed transfer keeps the last value and changes the alarm alone.
void Record::update(const DeviceValue& value, DeviceStatus status) {
    if (status == DeviceStatus::Ok) {
        fromDevice(value);
    } else {
        deviceAlarm(status);
    }
}

// Leaves updates_ as it is, so a record that never had a value still reads UDF 1. The change is
// announced because monitors may read SEVR.
void Record::deviceAlarm(DeviceStatus status) {
    const char* condition = alarmCondition(status, output_);
    setAlarm(condition != nullptr ? condition : "NO_ALARM",
             condition != nullptr ? "INVALID" : "NO_ALARM");
    announceChange();
}

void Record::setAlarm(const char* status, const char* severity) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_ = status;
    severity_ = severity;
}

// With defined states a number outside them, such as 65535, reads "Illegal Value", and an unnamed
// state reads as empty text. Without them an unnamed state falls back to its number, so 1 prints
// as "1".
std::string Record::stateName(double number) const {
    const size_t state = static_cast<size_t>(number);
    if (states_.defined) {
        return number >= 0 && state < states_.names.size() ? states_.names[state] : "Illegal Value";
    }
    if (number >= 0 && state < states_.names.size() && !states_.names[state].empty()) {
        return states_.names[state];
    }
    return doubleText(number);
}
// Builds on valueText(), so both know the same fields; for an unknown one *line stays untouched.
// Text and menu values are quoted, numbers and state names are not.
bool Record::format(const std::string& field, std::string* line) const {
    std::string text;
    if (!valueText(field, &text)) {
        return false;
    }
    if (field.empty() || field == "VAL") {
        const ValueKind kind = type_.kind;
        if (kind == ValueKind::Enum) {
            // valueText() gives the state as a number in print, which is turned back here to look
            // up its name.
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

// Fields that change at run time are tested first, and the stored definition is the last resort. A
// field the type has but the file did not set gives empty text and true; only a field the type
// lacks gives false.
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
    } else if (lastInputIndex(type_, field) >= 0) {
        *text = doubleText(lastInputs_[lastInputIndex(type_, field)]);
    } else if (isField(type_, field)) {
        const auto found = fields_.find(field);
        *text = found == fields_.end() ? std::string() : found->second;
    } else {
        return false;
    }
    return true;
}

}  // namespace db

/*
 * Keeps the loaded records and the registered device supports, and runs the steps of iocInit over
 * them. load merges a file's definitions into records; init connects, initializes and processes
 * them and sets up the periodic scans; reset empties the database so that the cycle can start
 * again. mutex_ guards the lists and flags, but init and reset call into the records without
 * holding it, since linking records comes back through find. A device support has to be registered
 * before load, which refuses a DTYP it does not know.
 */
#include "dbDatabase.h"

#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "dbMacros.h"
#include "dbParser.h"
#include "errlog.h"
#include "initHooks.h"
#include "neverDestroyed.h"

namespace db {

namespace {

void stopScansAtExit() {
    Database::instance().stopScans();
}

}  // namespace

/* Never destroyed, as the real IOC's database is not: ports kept in objects of static storage
   may still call back into its records at exit. */
Database& Database::instance() {
    static NeverDestroyed<Database> database;
    return database.get();
}

// Takes no lock itself, since load calls it with mutex_ held and a std::mutex cannot be locked
// again by its owner.
bool Database::knownDeviceSupport(const std::string& dtyp) const {
    return dtyp.empty() || dtyp == "Soft Channel" || supports_.count(dtyp) != 0;
}

bool Database::load(const std::string& file, const std::string& substitutions, std::string* error) {
    MacroTable macros;
    std::vector<RecordDefinition> definitions;
    if (!parseMacroDefinitions(substitutions, &macros, error) ||
        !readDatabaseFile(file, macros, &definitions, error)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    if (running_) {
        *error = "records cannot be loaded after iocInit";
        return false;
    }
    /* A record defined again keeps its place and type and takes the new fields. */
    std::vector<std::shared_ptr<Record>> loaded;
    std::map<std::string, size_t> loadedByName;
    for (const RecordDefinition& definition : definitions) {
        const std::string where = definition.where + ": record " + definition.name + ": ";
        const RecordType* type = findRecordType(definition.type);
        if (type == nullptr) {
            *error = where + "record type " + definition.type + " is not supported";
            return false;
        }
        std::shared_ptr<Record> previous;
        const auto inFile = loadedByName.find(definition.name);
        const auto inDatabase = byName_.find(definition.name);
        // An earlier definition in this file goes before the database's record, as it has already
        // taken over that record's fields.
        if (inFile != loadedByName.end()) {
            previous = loaded[inFile->second];
        } else if (inDatabase != byName_.end()) {
            previous = records_[inDatabase->second];
        }
        if (previous && previous->type().name != type->name) {
            *error = where + "already defined as " + previous->type().name;
            return false;
        }
        // A new Record is built even for a known name, so that an error in a later definition
        // leaves the database as it was; records_ changes in the loop at the end.
        auto record = std::make_shared<Record>(definition.name, *type, changes_);
        if (previous) {
            for (const auto& field : previous->fields()) {
                record->setField(field.first, field.second);
            }
        }
        if (previous) {
            for (const auto& info : previous->infos()) {
                record->setInfo(info.first, info.second);
            }
        }
        for (const auto& field : definition.fields) {
            if (!isField(*type, field.first)) {
                *error = where + "no field " + field.first + " in record type " + type->name;
                return false;
            }
            record->setField(field.first, field.second);
        }
        for (const auto& info : definition.infos) {
            record->setInfo(info.first, info.second);
        }
        // Checked after the merge, since the DTYP may come from the earlier definition.
        if (!knownDeviceSupport(record->field("DTYP"))) {
            *error = where + "no device support " + record->field("DTYP");
            return false;
        }
        if (!record->configure(error)) {
            *error = where + *error;
            return false;
        }
        if (inFile != loadedByName.end()) {
            loaded[inFile->second] = record;
        } else {
            loadedByName[definition.name] = loaded.size();
            loaded.push_back(record);
        }
    }
    // Nothing is refused from here on. A replaced record keeps its index in records_, so byName_
    // stays right and the load order does not change.
    for (const std::shared_ptr<Record>& record : loaded) {
        const auto existing = byName_.find(record->name());
        if (existing != byName_.end()) {
            records_[existing->second] = record;
        } else {
            byName_[record->name()] = records_.size();
            records_.push_back(record);
        }
    }
    return true;
}

bool Database::init(std::string* error) {
    std::vector<std::shared_ptr<Record>> records;
    std::map<std::string, DeviceSupport> supports;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (running_) {
            *error = "iocInit can only be called once";
            return false;
        }
        // Set before the work starts, so that load and a second init are refused once the lock is
        // released. It stays set when records fail to connect, until reset.
        running_ = true;
        records = records_;
        supports = supports_;
    }
    printf("Starting iocInit\n");
    initHookAnnounce(initHookAfterInitDevSup);
    int unconnected = 0;
    // find locks mutex_, which is why the lists are copied above and the lock is released before
    // this is used.
    const RecordLookup lookup = [this](const std::string& name) { return find(name); };
    for (const std::shared_ptr<Record>& record : records) {
        std::string reason;
        // A record whose device fails to connect is not linked to other records and counts once.
        // Failures are logged and do not stop iocInit.
        if ((record->hasDevice() &&
             !record->connect(supports.at(record->field("DTYP")), &reason)) ||
            !record->linkRecords(lookup, &reason)) {
            errlogPrintf("iocInit: %s: %s\n", record->name().c_str(), reason.c_str());
            ++unconnected;
        }
    }
    for (const std::shared_ptr<Record>& record : records) {
        record->initialize();
    }
    initHookAnnounce(initHookAfterInitDatabase);
    /* As the real iocInit: phase after phase, in each the record types in the order of their
       definition, the records of a type in the order they were loaded. */
    std::vector<std::shared_ptr<Record>> initialOrder = records;
    // The stable sort keeps the load order among equals. Records loaded as phase 1 order 2, phase
    // 0 order 5 and phase 0 order 2 are processed third, second, first.
    std::stable_sort(initialOrder.begin(), initialOrder.end(),
                     [](const std::shared_ptr<Record>& a, const std::shared_ptr<Record>& b) {
                         if (a->phase() != b->phase()) {
                             return a->phase() < b->phase();
                         }
                         return a->type().definitionOrder < b->type().definitionOrder;
                     });
    for (const std::shared_ptr<Record>& record : initialOrder) {
        record->processAtInit();
    }
    initHookAnnounce(initHookAfterInitialProcess);
    // Records with the same period share one scan: periods 1, 0.1 and 1 make two scans. A period
    // of 0 or less gets none.
    std::map<double, std::vector<std::shared_ptr<Record>>> byPeriod;
    for (const std::shared_ptr<Record>& record : records) {
        if (record->scanPeriod() > 0) {
            byPeriod[record->scanPeriod()].push_back(record);
        }
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        unconnected_ = unconnected;
        for (auto& period : byPeriod) {
            scans_.push_back(
                std::make_unique<PeriodicScan>(period.first, std::move(period.second)));
        }
    }
    /* The real IOC stops its scan tasks at exit; so do these, before the objects of static
       storage built before iocInit are destroyed. */
    static std::once_flag atExit;
    // init can run again in the same process after reset, so the handler is registered once for
    // all runs; with no scans left it does nothing.
    std::call_once(atExit, [] { std::atexit(stopScansAtExit); });
    for (const std::shared_ptr<Record>& record : records) {
        record->acceptInterrupts();
    }
    initHookAnnounce(initHookAfterIocRunning);
    return true;
}

// The shared pointer keeps the record alive for the caller even if reset removes it meanwhile.
// Null for an unknown name.
std::shared_ptr<Record> Database::find(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : records_[found->second];
}

std::vector<std::shared_ptr<Record>> Database::records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
}

int Database::unconnected() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return unconnected_;
}

// init works on a copy of supports_, so a replacement made after that copy does not reach the
// records being connected.
void Database::registerDeviceSupport(const std::string& dtyp, DeviceSupport support) {
    std::lock_guard<std::mutex> guard(mutex_);
    supports_[dtyp] = std::move(support);
}

void Database::stopScans() {
    std::vector<std::unique_ptr<PeriodicScan>> scans;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The swapped-out scans are destroyed when the function returns, after the guard is gone,
        // so that ending a scan does not hold mutex_ against a record that needs find.
        scans.swap(scans_);
    }
}

void Database::reset() {
    std::vector<std::shared_ptr<Record>> records;
    // Scans go before the records they process. supports_ is kept, so the next load needs no new
    // registration.
    stopScans();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        records.swap(records_);
        byName_.clear();
        running_ = false;
        unconnected_ = 0;
    }
    for (const std::shared_ptr<Record>& record : records) {
        record->stop();
    }
}

void registerDeviceSupport(const std::string& dtyp, DeviceSupport support) {
    Database::instance().registerDeviceSupport(dtyp, std::move(support));
}

}  // namespace db

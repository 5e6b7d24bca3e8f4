#ifndef INC_dbDatabase_H
#define INC_dbDatabase_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbChangeSignal.h"
#include "dbDeviceSupport.h"
#include "dbPeriodicScan.h"
#include "dbRecord.h"

namespace db {

/* The records of the IOC and the registered device supports. */
class Database {
  public:
    static Database& instance();

    /* Loads a file; all of its records or, on an error, none. Refused after init. */
    bool load(const std::string& file, const std::string& substitutions, std::string* error);
    /* Connects the records to their devices and to each other, initializes them, processes the
       PINI records and starts the periodic scans; a record that cannot be connected is reported
       and stays without device or link. False only when init ran before. */
    bool init(std::string* error);
    std::shared_ptr<Record> find(const std::string& name) const;
    /* In load order. */
    std::vector<std::shared_ptr<Record>> records() const;
    int unconnected() const;
    const std::shared_ptr<ChangeSignal>& changes() const { return changes_; }
    void registerDeviceSupport(const std::string& dtyp, DeviceSupport support);
    /* Stops and joins the periodic scans. */
    void stopScans();
    /* Stops the periodic scans and the updates, then forgets every record. */
    void reset();

  private:
    bool knownDeviceSupport(const std::string& dtyp) const;

    const std::shared_ptr<ChangeSignal> changes_ = std::make_shared<ChangeSignal>();

    /* Guards the members below. */
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Record>> records_;
    std::map<std::string, size_t> byName_;
    std::map<std::string, DeviceSupport> supports_;
    bool running_ = false;
    int unconnected_ = 0;
    std::vector<std::unique_ptr<PeriodicScan>> scans_;
};

}  // namespace db

#endif

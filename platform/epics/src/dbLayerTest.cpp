/*
 * Lets tests drive the record database by name: start a put, restore or read a value, and wait for
 * one to appear. Each call looks the record up in the single Database instance, so no state is
 * kept here. Waiting goes through the change signal that the records notify after each stored
 * value or device alarm.
 */
#include "dbLayerTest.h"

#include "dbDatabase.h"
#include "dbPutNotify.h"

namespace dbTest {
namespace {

// A name without a dot leaves the field empty, which valueText() takes as VAL. "cam1:Gain.SEVR"
// looks up "cam1:Gain" and reads SEVR. An unknown record or field gives false.
bool readValue(const std::string& pname, std::string* value) {
    const size_t dot = pname.find('.');
    std::shared_ptr<db::Record> record = db::Database::instance().find(pname.substr(0, dot));
    const std::string field = dot == std::string::npos ? std::string() : pname.substr(dot + 1);
    return record && record->valueText(field, value);
}

class NotifyCompletion : public PutCompletion {
  public:
    explicit NotifyCompletion(std::shared_ptr<db::PutNotify> notify) : notify_(std::move(notify)) {}
    bool wait(double timeoutSeconds) override { return notify_->wait(timeoutSeconds); }
    bool done() const override { return notify_->done(); }

  private:
    const std::shared_ptr<db::PutNotify> notify_;
};

}  // namespace

std::shared_ptr<PutCompletion> startPut(const std::string& pname, const std::string& value,
                                        std::string* error) {
    // The name is not split at a dot here, so it must be a bare record name.
    std::shared_ptr<db::Record> record = db::Database::instance().find(pname);
    if (!record) {
        *error = "no record " + pname;
        return nullptr;
    }
    auto notify = std::make_shared<db::PutNotify>();
    const bool ok = record->put(value, notify, error);
    // A new PutNotify counts one holder, which keeps it from completing while put() still runs.
    // Dropping it here leaves just the busy records that took hold during the processing.
    notify->release();
    return ok ? std::make_shared<NotifyCompletion>(notify) : nullptr;
}

bool restoreValue(const std::string& pname, const std::string& value, std::string* error) {
    std::shared_ptr<db::Record> record = db::Database::instance().find(pname);
    if (!record) {
        *error = "no record " + pname;
        return false;
    }
    return record->restore(value, error);
}

bool hasInfo(const std::string& pname, const std::string& name) {
    std::shared_ptr<db::Record> record = db::Database::instance().find(pname);
    return record && record->infos().count(name) != 0;
}

bool getValue(const std::string& pname, std::string* value) {
    return readValue(pname, value);
}

bool waitForValue(const std::string& pname, const std::string& expected, double timeoutSeconds) {
    return waitFor(
        pname, [&](const std::string& value) { return value == expected; }, timeoutSeconds);
}

bool waitFor(const std::string& pname, const std::function<bool(const std::string&)>& ready,
             double timeoutSeconds) {
    // A record that does not exist counts as not ready, so the wait then lasts until the timeout.
    return db::Database::instance().changes()->waitUntil(timeoutSeconds, [&] {
        std::string value;
        return readValue(pname, &value) && ready(value);
    });
}

std::map<std::string, RecordKind> records() {
    std::map<std::string, RecordKind> kinds;
    for (const std::shared_ptr<db::Record>& record : db::Database::instance().records()) {
        // DTYP is an empty string for a record that sets none.
        kinds[record->name()] = RecordKind{record->type().name, record->field("DTYP")};
    }
    return kinds;
}

int unconnectedRecords() {
    return db::Database::instance().unconnected();
}

void reset() {
    db::Database::instance().reset();
}

}  // namespace dbTest

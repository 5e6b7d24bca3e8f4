#ifndef INC_callbackRegistry_H
#define INC_callbackRegistry_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/* Listeners with a (reason, addr) key, called in registration order in the caller's thread
   without the registry's lock held. Once remove() returns, the listener is not running in another
   thread and will not be called again (a listener may remove itself). */
template <typename Fn>
class CallbackRegistry {
  public:
    int add(Fn fn, int reason = 0, int addr = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = std::make_shared<Entry>();
        entry->handle = nextHandle_++;
        entry->reason = reason;
        entry->addr = addr;
        entry->fn = std::move(fn);
        entries_.push_back(entry);
        count_.store(entries_.size());
        return entry->handle;
    }

    void remove(int handle) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [handle](const auto& e) { return e->handle == handle; });
        if (found == entries_.end()) {
            return;
        }
        std::shared_ptr<Entry> entry = *found;
        entries_.erase(found);
        count_.store(entries_.size());
        entry->removed = true;
        const auto& running = runningHere();
        const long ownCalls = std::count(running.begin(), running.end(), entry.get());
        idle_.wait(lock, [&] { return entry->active == ownCalls; });
    }

    bool empty() const { return count_.load() == 0; }

    /* Calls every listener; with a key, only those registered for it. */
    template <typename... Args>
    void callAll(const Args&... args) {
        dispatch([](const Entry&) { return true; }, args...);
    }
    template <typename... Args>
    void callFor(int reason, int addr, const Args&... args) {
        dispatch([&](const Entry& e) { return e.reason == reason && e.addr == addr; }, args...);
    }

  private:
    struct Entry {
        int handle = 0;
        int reason = 0;
        int addr = 0;
        Fn fn;
        long active = 0;       // calls in progress; guarded by mutex_
        bool removed = false;  // guarded by mutex_
    };

    static std::vector<const Entry*>& runningHere() {
        thread_local std::vector<const Entry*> running;
        return running;
    }

    template <typename Match, typename... Args>
    void dispatch(Match match, const Args&... args) {
        if (empty()) {
            return;
        }
        std::vector<std::shared_ptr<Entry>> selected;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& entry : entries_) {
                if (match(*entry)) {
                    selected.push_back(entry);
                }
            }
        }
        for (const auto& entry : selected) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (entry->removed) {
                    continue;
                }
                ++entry->active;
            }
            runningHere().push_back(entry.get());
            entry->fn(args...);
            runningHere().pop_back();
            std::lock_guard<std::mutex> lock(mutex_);
            --entry->active;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
    std::atomic<size_t> count_{0};
    int nextHandle_ = 1;  // guarded by mutex_
};

#endif

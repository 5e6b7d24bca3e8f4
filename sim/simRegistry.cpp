#include <utility>

#include "simState.h"

namespace tvxsim {

namespace {

/* Joins every frame source at unload; the registry itself stays usable for objects destroyed
   later in the exit sequence. */
struct ExitJoiner {
    ~ExitJoiner() {
        std::vector<std::thread> threads;
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            for (auto& entry : r.boards) {
                threads.push_back(stopProducer(*entry.second));
            }
            notifyAllBoards();
        }
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
};

ExitJoiner exitJoiner;

}  // namespace

Registry& registry() {
    // Never deleted, so destructors that run late in the exit sequence can still lock it.
    static Registry* instance = new Registry;
    return *instance;
}

std::condition_variable& boardChanged(int number) {
    return registry().boardSignals[number];
}

void notifyBoard(int number) {
    boardChanged(number).notify_all();
}

void notifyAllBoards() {
    for (auto& entry : registry().boardSignals) {
        entry.second.notify_all();
    }
}

// Any number yields a camera, a new one if needed, so callers with a limited range must check it
// first.
Camera& cameraAt(int channel) {
    Registry& r = registry();
    auto found = r.cameras.find(channel);
    if (found == r.cameras.end()) {
        found = r.cameras.emplace(channel, std::make_unique<Camera>()).first;
    }
    return *found->second;
}

Board& boardAt(int number) {
    Registry& r = registry();
    auto found = r.boards.find(number);
    if (found == r.boards.end()) {
        found = r.boards.emplace(number, std::make_unique<Board>(number)).first;
    }
    return *found->second;
}

Camera* cameraOfBoard(int board) {
    Registry& r = registry();
    int channel = board;
    auto cabled = r.cabling.find(board);
    if (cabled != r.cabling.end()) {
        channel = cabled->second;
    } else {
        // Without an entry of its own the board would take the channel of its number, but not if
        // another board already has that channel.
        for (const auto& entry : r.cabling) {
            if (entry.second == board) {
                return nullptr;
            }
        }
    }
    if (channel < 0) {
        return nullptr;
    }
    return &cameraAt(channel);
}

void reset() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        std::vector<std::thread> threads;
        for (auto& entry : r.boards) {
            std::thread thread = stopProducer(*entry.second);
            if (thread.joinable()) {
                threads.push_back(std::move(thread));
            }
        }
        if (threads.empty()) {
            break;
        }
        notifyAllBoards();
        lock.unlock();
        for (std::thread& thread : threads) {
            thread.join();
        }
        lock.lock();
    }
    r.cameraSessions.clear();
    r.grabberSessions.clear();
    r.runtimeHandles.clear();
    r.cameras.clear();
    r.boards.clear();
    r.cabling.clear();
    r.faults.clear();
    r.log.clear();
    r.logEnabled = true;
    notifyAllBoards();
}

void cable(int channel, int board) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& entry : r.cabling) {
        if (entry.second == channel) {
            entry.second = -1;
        }
    }
    /* A board that took its own number's channel by default loses it. */
    if (r.cabling.find(channel) == r.cabling.end() && channel != board) {
        r.cabling[channel] = -1;
    }
    if (board >= 0) {
        r.cabling[board] = channel;
    }
    notifyAllBoards();
}

CameraHead camera(int channel) {
    return CameraHead(channel);
}

GrabberBoard board(int number) {
    return GrabberBoard(number);
}

Counters counters(int board) {
    return GrabberBoard(board).counters();
}

}  // namespace tvxsim

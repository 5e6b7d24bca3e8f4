#include "simState.h"

namespace tvxsim {

namespace {

// Returns a copy, so nothing refers to the board once the lock is gone. The function passed in
// must not call another accessor, as the mutex is not recursive.
template <typename Result, typename Read>
Result readBoard(int number, Read read) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return read(boardAt(number));
}

template <typename Change>
void changeBoard(int number, Change change) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    change(boardAt(number));
    notifyBoard(number);
}

}  // namespace

void GrabberBoard::setBufManagerFlag(int flag) {
    changeBoard(_number, [&](Board& b) { b.bufManagerFlag = flag; });
}

void GrabberBoard::stallDma(bool stalled) {
    changeBoard(_number, [&](Board& b) { b.stalled = stalled; });
}

void GrabberBoard::slowDma(uint64_t extraNanoseconds) {
    changeBoard(_number, [&](Board& b) { b.extraDelayNs = extraNanoseconds; });
}

void GrabberBoard::setFreeRunning(bool enabled) {
    changeBoard(_number, [&](Board& b) { b.freeRunning = enabled; });
}

Counters GrabberBoard::counters() const {
    // Copies all counters under one lock, so they belong to the same moment.
    return readBoard<Counters>(_number, [](Board& b) { return b.counters; });
}

bool GrabberBoard::isDmaStalled() const {
    return readBoard<bool>(_number, [](Board& b) { return b.stalled; });
}

bool GrabberBoard::isOpen() const {
    // A board counts as open for as long as a session owns it.
    return readBoard<bool>(_number, [](Board& b) { return b.owner != nullptr; });
}

bool GrabberBoard::isAcquiring() const {
    return readBoard<bool>(_number, [](Board& b) { return b.acquiring; });
}

int GrabberBoard::ringSize() const {
    return readBoard<int>(_number, [](Board& b) { return static_cast<int>(b.ring.size()); });
}

int GrabberBoard::width() const {
    return readBoard<int>(_number, [](Board& b) { return b.width; });
}

int GrabberBoard::height() const {
    return readBoard<int>(_number, [](Board& b) { return b.height; });
}

unsigned GrabberBoard::dataFormat() const {
    return readBoard<unsigned>(_number, [](Board& b) { return b.dataFormat; });
}

int GrabberBoard::grabberParameter(int parameter) const {
    return readBoard<int>(_number, [&](Board& b) {
        auto found = b.parameters.find(parameter);
        // A parameter with no stored value reads as -1.
        return found == b.parameters.end() ? -1 : found->second;
    });
}

int32_t GrabberBoard::lastPicture() const {
    return readBoard<int32_t>(_number, [](Board& b) { return b.produced; });
}

bool GrabberBoard::waitForPicture(int32_t picture, double timeoutSeconds) const {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    return boardChanged(_number).wait_until(lock, deadline,
                                            [&] { return boardAt(_number).produced >= picture; });
}

}  // namespace tvxsim

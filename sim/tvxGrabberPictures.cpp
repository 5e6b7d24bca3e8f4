#include <cstring>

#include "simGrabberCall.h"
#include "tvx_grabber.h"

using tvxsim::Board;
using tvxsim::Slot;

namespace {

// Only the exact start address of a slot's pixels matches, not one inside it.
std::shared_ptr<Slot> slotAt(const Board& board, const void* address) {
    for (const auto& slot : board.ring) {
        if (slot->pixels.data() == address) {
            return slot;
        }
    }
    return nullptr;
}

/* Finds the ring slot an image call reads from; a width x height image must fit its picture. */
DWORD imageSource(const Board& board, const void* out, const void* in, int width, int height,
                  std::shared_ptr<Slot>* slot) {
    if (out == nullptr || in == nullptr) {
        return tvxsim::ErrInvalidArgument;
    }
    *slot = slotAt(board, in);
    if (*slot == nullptr) {
        return tvxsim::ErrNotInRing;
    }
    // A size smaller than the slot selects its top left part. The sign tests come first, since the
    // cast would turn -1 into a huge value.
    if (width < 1 || height < 1 || static_cast<uint32_t>(width) > (*slot)->width ||
        static_cast<uint32_t>(height) > (*slot)->height) {
        return tvxsim::ErrOutOfRange;
    }
    return 0;
}

}  // namespace

int CTvx_grabber_GS::Wait_For_Image(int* picnum, int timeout) {
    return tvxsim::grabberCall(
        this, "Wait_For_Image", {picnum != nullptr ? *picnum : 0, timeout},
        [&](std::unique_lock<std::mutex>& lock, Board&) -> DWORD {
            if (picnum == nullptr || timeout < 0) {
                return tvxsim::ErrInvalidArgument;
            }
            const int32_t picture = *picnum;
            if (picture < 1) {
                return tvxsim::ErrNotInRing;
            }
            const auto deadline = tvxsim::Clock::now() + std::chrono::milliseconds(timeout);
            for (;;) {
                Board* b = tvxsim::boardOfSession(this);
                if (b == nullptr) {
                    return tvxsim::ErrNotOpen;
                }
                if (b->produced >= picture) {
                    if (static_cast<uint64_t>(picture) > b->counters.reported) {
                        b->counters.reported = static_cast<uint64_t>(picture);
                        tvxsim::notifyBoard(b->number);
                    }
                    return 0;
                }
                const bool coming = b->acquiring && (b->requested < 0 || picture <= b->requested);
                if (!coming || tvxsim::Clock::now() >= deadline) {
                    return tvxsim::ErrTimeout;
                }
                tvxsim::boardChanged(b->number).wait_until(lock, deadline);
            }
        });
}

int CTvx_grabber_GS::Check_DMA_Length(int picnum) {
    return tvxsim::grabberCall(this, "Check_DMA_Length", {picnum},
                               [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
                                   return tvxsim::pictureStatus(b, picnum);
                               });
}

int CTvx_grabber_GS::Get_Framebuffer_adr(int picnum, void** adr) {
    return tvxsim::grabberCall(
        this, "Get_Framebuffer_adr", {picnum},
        [&](std::unique_lock<std::mutex>&, Board& b) -> DWORD {
            if (adr == nullptr) {
                return tvxsim::ErrInvalidArgument;
            }
            const DWORD status = tvxsim::pictureStatus(b, picnum);
            // Other statuses, such as ErrDmaLength, still yield the address. With 4 slots, picture
            // 6 lies in slot (6 - 1) % 4 = 1.
            if (status == tvxsim::ErrNotInRing || status == tvxsim::ErrOverwritten) {
                *adr = nullptr;
                return status;
            }
            *adr = b.ring[static_cast<size_t>(picnum - 1) % b.ring.size()]->pixels.data();
            return 0;
        });
}

int CTvx_grabber_GS::Extract_Image(void* out, void* in, int width, int height) {
    return tvxsim::grabberCall(
        this, "Extract_Image", {width, height},
        [&](std::unique_lock<std::mutex>& lock, Board& b) -> DWORD {
            std::shared_ptr<Slot> slot;
            const DWORD status = imageSource(b, out, in, width, height, &slot);
            if (status != 0) {
                return status;
            }
            const int32_t picture = slot->picture;
            tvxsim::beginCopy(*slot);
            lock.unlock();
            const size_t rowBytes = static_cast<size_t>(width) * sizeof(uint16_t);
            for (int y = 0; y < height; ++y) {
                std::memcpy(static_cast<uint16_t*>(out) + static_cast<size_t>(y) * width,
                            slot->pixels.data() + static_cast<size_t>(y) * slot->width, rowBytes);
            }
            lock.lock();
            tvxsim::endCopy(*slot);
            if (Board* board = tvxsim::boardOfSession(this)) {
                ++board->counters.extracted;
                if (picture > 0 && slot->picture == picture) {
                    slot->extracted = true;
                }
                tvxsim::notifyBoard(board->number);
            }
            return 0;
        });
}

int CTvx_grabber_GS::Get_Image_Line(void* out, void* in, int line, int width, int height) {
    return tvxsim::grabberCall(
        this, "Get_Image_Line", {line, width, height},
        [&](std::unique_lock<std::mutex>& lock, Board& b) -> DWORD {
            std::shared_ptr<Slot> slot;
            const DWORD status = imageSource(b, out, in, width, height, &slot);
            if (status != 0) {
                return status;
            }
            if (line < 0 || line >= height) {
                return tvxsim::ErrOutOfRange;
            }
            tvxsim::beginCopy(*slot);
            lock.unlock();
            std::memcpy(out, slot->pixels.data() + static_cast<size_t>(line) * slot->width,
                        static_cast<size_t>(width) * sizeof(uint16_t));
            lock.lock();
            tvxsim::endCopy(*slot);
            return 0;
        });
}

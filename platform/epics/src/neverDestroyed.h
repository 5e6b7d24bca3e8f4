#ifndef INC_neverDestroyed_H
#define INC_neverDestroyed_H

#include <new>
#include <utility>

/* A process-wide object that is built at first use and intentionally never destroyed, as the
   frameworks' own registries are never destroyed: objects of static storage that outlive it in
   the exit sequence (a driver kept in a static container built before it, say) may still use it
   from their destructors. Declare it as a function-local static. */
template <typename T>
class NeverDestroyed {
  public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

#endif

// Managed state for one running server: a lock around an optional value. A holder that leaves through an
// exception may have left the value half changed, so the slot remembers it and is not trusted afterwards.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace servers {

template <typename T> struct ServerSlot {
    std::mutex lock;
    bool is_poisoned = false;
    std::optional<T> value;
};

// Holds a slot's lock for one scope.
template <typename T> class SlotGuard {
  public:
    explicit SlotGuard(ServerSlot<T>& slot)
        : m_slot(slot), m_lock(slot.lock), m_exceptions_at_start(std::uncaught_exceptions()) {}
    ~SlotGuard() {
        if (std::uncaught_exceptions() > m_exceptions_at_start)
            m_slot.is_poisoned = true;
    }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;

    bool is_poisoned() const { return m_slot.is_poisoned; }
    std::optional<T>& value() { return m_slot.value; }

  private:
    ServerSlot<T>& m_slot;
    std::lock_guard<std::mutex> m_lock;
    int m_exceptions_at_start;
};

} // namespace servers

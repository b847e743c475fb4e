// An owned POSIX file descriptor: closed when its owner goes away, so no early return leaks one.
#pragma once

#include <unistd.h>
#include <utility>

namespace support {

class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int value) : m_value(value) {}
    Descriptor(Descriptor&& other) noexcept : m_value(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_value; }
    bool valid() const { return m_value >= 0; }
    int release() { return std::exchange(m_value, -1); }
    void reset(int value = -1) {
        if (m_value >= 0)
            ::close(m_value);
        m_value = value;
    }

  private:
    int m_value = -1;
};

} // namespace support

// ScopedFd: the one owner of a file descriptor, which it closes when it
// goes (or takes another). Move-only; an empty one holds -1.
#pragma once

#include <unistd.h>

class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) noexcept : held(fd) {}
    ~ScopedFd() { reset(); }

    ScopedFd(ScopedFd &&other) noexcept : held(other.release()) {}
    ScopedFd &operator=(ScopedFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ScopedFd(const ScopedFd &) = delete;
    ScopedFd &operator=(const ScopedFd &) = delete;

    int get() const noexcept { return held; }
    bool valid() const noexcept { return held >= 0; }

    // Closes the descriptor held (unless it is `fd` itself) and holds `fd`.
    void reset(int fd = -1) noexcept
    {
        if (held >= 0 && held != fd)
            ::close(held);
        held = fd;
    }

    // Gives the descriptor up without closing it; the owner is then empty.
    int release() noexcept
    {
        const int fd = held;
        held = -1;
        return fd;
    }

private:
    int held = -1;
};

// Fault injection for file writes that works for root too, unlike permission bits: while the
// scope lives, no file of this process (or of a child it starts) grows past a byte count. A
// write that reaches the limit is cut short, the next one fails with EFBIG; SIGXFSZ is ignored
// so that the writer sees the error instead of ending.
#pragma once

#include <csignal>
#include <iostream>
#include <sys/resource.h>

namespace qiv::test
{
class FileSizeLimitScope
{
public:
    explicit FileSizeLimitScope (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimitScope()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
        // Standard error captured into a file met the limit too: its stream is usable again.
        std::cerr.clear();
        std::cout.clear();
    }
    FileSizeLimitScope (const FileSizeLimitScope&) = delete;
    FileSizeLimitScope& operator= (const FileSizeLimitScope&) = delete;

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
};
} // namespace qiv::test

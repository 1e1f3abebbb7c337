// Keeps core files out of the test folders: while the scope lives, this process and every
// process it starts or forks meanwhile (which keep the limit) write none, so a child ended by
// SIGQUIT, whose default action dumps a core, leaves nothing behind.
#pragma once

#include <sys/resource.h>

namespace qiv::test
{
class NoCoreFilesScope
{
public:
    NoCoreFilesScope()
    {
        getrlimit (RLIMIT_CORE, &previous);
        rlimit limit = previous;
        limit.rlim_cur = 0;
        setrlimit (RLIMIT_CORE, &limit);
    }
    ~NoCoreFilesScope() { setrlimit (RLIMIT_CORE, &previous); }
    NoCoreFilesScope (const NoCoreFilesScope&) = delete;
    NoCoreFilesScope& operator= (const NoCoreFilesScope&) = delete;

private:
    rlimit previous {};
};
} // namespace qiv::test

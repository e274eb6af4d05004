/*
 * Changes process-wide state for code that runs later: the low descriptors, the action for one
 * signal, and the allocator and thread defaults. The stack size reaches only threads created after
 * the call, so fit_threads_to_limits() belongs before a search starts its workers.
 */
#include "driver/process_setup.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include <fcntl.h>
#include <malloc.h>    // mallopt, M_ARENA_MAX (the C library's allocator)
#include <pthread.h>   // pthread_setattr_default_np
#include <sys/resource.h>
#include <unistd.h>

namespace talven {

bool open_standard_descriptors(ClosedAtStart &closed)
{
    for (int fd = 0; fd <= 2; fd++) {
        // Only EBADF means closed; a descriptor whose flags can be read stays as it was inherited.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        (fd == 0 ? closed.input : fd == 1 ? closed.output : closed.error) = true;
        // open() returns the lowest free number, which is `fd`: the lower
        // ones are open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            close(opened);
            if (!moved)
                return false;
        }
    }
    return true;
}

void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

void fit_threads_to_limits()
{
    bool limited = false;
    // A limit that cannot be read counts as none, and one finite limit of the two is enough.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        limited = limited || (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY);
    }
    if (!limited)
        return;
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
#if defined(__GLIBC__)
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        // A size the library refuses leaves the default stack as it was.
        if (pthread_attr_setstacksize(&attributes, THREAD_STACK_NBYTES) == 0)
            pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
#endif
}

}  // namespace talven

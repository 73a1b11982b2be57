#include "host/base/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pelhost {

namespace {

constexpr int kHelperNice = 10;

}  // namespace

void yield_to_polling() {
    // On Linux a nice value is a thread's own; failing to lower it only costs fairness.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kHelperNice);
}

}  // namespace pelhost

/*
 * Asks the kernel where the running program's file is and cuts that path at its last slash,
 * keeping "/" for one in the root.
 */
#include "host/tool/self_path.h"

#include <climits>

#include <unistd.h>

namespace pelhost {

std::string executable_dir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    const std::string exe(path, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace pelhost

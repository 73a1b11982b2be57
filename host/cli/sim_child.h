// The UPS simulator run as a child on a pseudo-terminal of its own, when no port is given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelhost {

class SimChild {
public:
    SimChild() = default;
    ~SimChild();  // stops and reaps the child
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    // Starts `program` with `args` and waits for its "PTY <path>" line.
    bool start(const std::string& program, const std::vector<std::string>& args, std::string& pty_path,
               std::string& error);

    // True (with a description) once the child has ended on its own.
    bool has_exited(std::string& how);

    void stop();

private:
    pid_t pid_ = -1;
};

}  // namespace pelhost

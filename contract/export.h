// Framework symbols live in the controller process; the plug-in only references them.
// They keep default visibility even when a module is compiled with -fvisibility=hidden.
#pragma once

#define NORV_API __attribute__((visibility("default")))

#pragma once
// What the Linux host does with the machine's disks, told on stderr when the
// environment variable VIDUZA_HOST_TRACE is set (to anything but 0): units
// coming and going, changes of medium, mounts and unmounts, pass-throughs
// the kernel or the transport failed.

#include <string>

namespace viduza::platform::linux_host {

bool HostTraceOn();
// One line, prefixed with "host: ", when tracing is on.
void HostTrace(const std::string& line);

}  // namespace viduza::platform::linux_host

#pragma once
// The capabilities the tool needs on Linux and whether the process has them:
// CAP_SYS_RAWIO for vendor SCSI commands through the generic SCSI driver (the
// kernel refuses opcodes it does not know without it), CAP_SYS_ADMIN to mount
// and unmount the disks' volumes.

#include <cstdint>
#include <string>
#include <string_view>

namespace viduza::platform::linux_host {

inline constexpr unsigned kCapSysRawio = 17;
inline constexpr unsigned kCapSysAdmin = 21;

// The effective capability set of a /proc/PID/status text ("CapEff:" in
// hexadecimal); 0 when the line is missing or not a number.
std::uint64_t EffectiveCapabilities(std::string_view statusText);

// Whether this process has the capability now.
bool HasCapability(unsigned capability);

// Empty when the process may work on disks; otherwise the message that says
// which capability is missing and how to get it, for the caller to show once.
std::string MissingCapabilityMessage();

}  // namespace viduza::platform::linux_host

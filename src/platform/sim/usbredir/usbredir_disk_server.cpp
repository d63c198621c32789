/*
 * Bridges the usbredir protocol to a UsbMassStorage device. Run accepts one Unix-socket connection
 * at a time. Serve plugs a fresh device and builds a parser whose callbacks all reach the shared
 * Connection through the parser's private pointer, then pumps reads and writes until the peer
 * leaves, the server stops or the unplug file appears. The parser moves bytes through OnRead and
 * OnWrite and turns each incoming packet into a callback, which answers at once by queuing a reply
 * for the next write step. Configuration and alternate-setting packets are rewritten as standard
 * setup packets, so the device keeps the only record of that state.
 */
#include "platform/sim/usbredir/usbredir_disk_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include <usbredirparser.h>

#include "platform/sim/usb/usb_descriptors.h"
#include "platform/sim/usb/usb_mass_storage.h"

namespace viduza::platform::sim::usbredir {
namespace {

using usb::UsbMassStorage;
using usb::UsbSetup;
using usb::UsbTransfer;

// Upper bound in milliseconds on each poll and each unplugged wait, so `stop` and the unplug file
// are rechecked at least this often.
constexpr int kPollMillis = 100;
constexpr const char kVersion[] = "viduza simulated disk";

// One connection: the parser, the device it serves and the socket.
struct Connection {
  int fd = -1;
  usbredirparser* parser = nullptr;
  UsbMassStorage* device = nullptr;
  const UsbRedirDiskServer::Log* log = nullptr;
  std::string name;
  bool failed = false;
};

// Recovers the Connection that MakeParser stored as the parser's private pointer; it is valid only
// while Serve's local Connection lives.
Connection& Of(void* priv) { return *static_cast<Connection*>(priv); }

void OnLog(void* priv, int level, const char* message) {
  Connection& c = Of(priv);
  // Only messages at error severity or worse are forwarded, and only when a log function was
  // given, each prefixed with the connection name.
  if (level <= usbredirparser_error && *c.log) (*c.log)(c.name + ": usbredir: " + message);
}

int OnRead(void* priv, uint8_t* data, int count) {
  const ssize_t n = ::recv(Of(priv).fd, data, static_cast<std::size_t>(count), 0);
  if (n > 0) return static_cast<int>(n);
  // A would-block or interrupted receive reports zero bytes so the parser simply waits; recv
  // returning zero, the peer's orderly close, falls through to -1 like a real error.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;  // the peer closed the connection, or it broke
}

int OnWrite(void* priv, uint8_t* data, int count) {
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE that
  // would end the process.
  const ssize_t n = ::send(Of(priv).fd, data, static_cast<std::size_t>(count), MSG_NOSIGNAL);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

// The device as the host side announces it: its interface, its endpoints and then the device itself.
void OnHello(void* priv, usb_redir_hello_header*) {
  Connection& c = Of(priv);
  usb_redir_interface_info_header interfaces{};
  interfaces.interface_count = 1;
  // Class, subclass and protocol are USB mass storage, SCSI transparent command set and bulk-only
  // transport, matching what UsbMassStorage implements.
  interfaces.interface_class[0] = 0x08;
  interfaces.interface_subclass[0] = 0x06;
  interfaces.interface_protocol[0] = 0x50;
  usbredirparser_send_interface_info(c.parser, &interfaces);

  usb_redir_ep_info_header endpoints{};
  // Every endpoint slot starts invalid, so only the four set below are announced.
  std::memset(endpoints.type, usb_redir_type_invalid, sizeof endpoints.type);
  // usbredir endpoint arrays hold OUT endpoints in slots 0–15 and IN endpoints in 16–31: bit 7
  // shifted right by three adds 16, e.g. 0x81 maps to 0x10 | 1 = 17 and 0x02 to 2.
  const auto slot = [](std::uint8_t endpoint) { return ((endpoint & 0x80) >> 3) | (endpoint & 0x0F); };
  for (const std::uint8_t control : {std::uint8_t{0x00}, std::uint8_t{0x80}}) {
    endpoints.type[slot(control)] = usb_redir_type_control;
    endpoints.max_packet_size[slot(control)] = usb::kControlMaxPacket;
  }
  for (const std::uint8_t bulk : {usb::kBulkInEndpoint, usb::kBulkOutEndpoint}) {
    endpoints.type[slot(bulk)] = usb_redir_type_bulk;
    endpoints.max_packet_size[slot(bulk)] = usb::kBulkMaxPacket;
  }
  usbredirparser_send_ep_info(c.parser, &endpoints);

  // The identity is available here only because Serve plugs the device before it creates the
  // parser.
  const SimUsbIdentity& id = c.device->Identity();
  usb_redir_device_connect_header connect{};
  connect.speed = usb_redir_speed_high;
  connect.vendor_id = id.vendorId;
  connect.product_id = id.productId;
  connect.device_version_bcd = usb::RevisionBcd(id.productRevision);
  usbredirparser_send_device_connect(c.parser, &connect);
}

void OnReset(void* priv) { Of(priv).device->BusReset(); }

void OnSetConfiguration(void* priv, uint64_t id, usb_redir_set_configuration_header* h) {
  Connection& c = Of(priv);
  // Replayed as a standard SET_CONFIGURATION setup packet (request 9, host-to-device, device
  // recipient), so a stall from the device becomes the stall status.
  const UsbTransfer t = c.device->Control(UsbSetup{0x00, 9, h->configuration, 0, 0});
  usb_redir_configuration_status_header status{static_cast<uint8_t>(t.stalled ? usb_redir_stall : usb_redir_success),
                                               h->configuration};
  usbredirparser_send_configuration_status(c.parser, id, &status);
}

void OnGetConfiguration(void* priv, uint64_t id) {
  Connection& c = Of(priv);
  const UsbTransfer t = c.device->Control(UsbSetup{0x80, 8, 0, 0, 1});
  // GET_CONFIGURATION (request 8) asks for one byte; if the device returns none, the reply reports
  // configuration 0.
  usb_redir_configuration_status_header status{usb_redir_success, t.data.empty() ? uint8_t{0} : t.data[0]};
  usbredirparser_send_configuration_status(c.parser, id, &status);
}

void OnSetAltSetting(void* priv, uint64_t id, usb_redir_set_alt_setting_header* h) {
  Connection& c = Of(priv);
  // SET_INTERFACE (request 11) addressed to an interface, with the alternate setting in wValue and
  // the interface number in wIndex.
  const UsbTransfer t = c.device->Control(UsbSetup{0x01, 11, h->alt, h->interface, 0});
  usb_redir_alt_setting_status_header status{static_cast<uint8_t>(t.stalled ? usb_redir_stall : usb_redir_success),
                                             h->interface, h->alt};
  usbredirparser_send_alt_setting_status(c.parser, id, &status);
}

void OnGetAltSetting(void* priv, uint64_t id, usb_redir_get_alt_setting_header* h) {
  Connection& c = Of(priv);
  // Answered without the device: only interface 0 is reported valid, always with alternate setting
  // 0.
  usb_redir_alt_setting_status_header status{static_cast<uint8_t>(h->interface == 0 ? usb_redir_success : usb_redir_inval),
                                             h->interface, 0};
  usbredirparser_send_alt_setting_status(c.parser, id, &status);
}

// Requests for endpoint kinds the device does not have.
void OnStartIso(void* priv, uint64_t id, usb_redir_start_iso_stream_header* h) {
  usb_redir_iso_stream_status_header status{usb_redir_inval, h->endpoint};
  usbredirparser_send_iso_stream_status(Of(priv).parser, id, &status);
}
void OnStopIso(void* priv, uint64_t id, usb_redir_stop_iso_stream_header* h) {
  usb_redir_iso_stream_status_header status{usb_redir_inval, h->endpoint};
  usbredirparser_send_iso_stream_status(Of(priv).parser, id, &status);
}
void OnStartInterrupt(void* priv, uint64_t id, usb_redir_start_interrupt_receiving_header* h) {
  usb_redir_interrupt_receiving_status_header status{usb_redir_inval, h->endpoint};
  usbredirparser_send_interrupt_receiving_status(Of(priv).parser, id, &status);
}
void OnStopInterrupt(void* priv, uint64_t id, usb_redir_stop_interrupt_receiving_header* h) {
  usb_redir_interrupt_receiving_status_header status{usb_redir_inval, h->endpoint};
  usbredirparser_send_interrupt_receiving_status(Of(priv).parser, id, &status);
}
void OnAllocStreams(void* priv, uint64_t id, usb_redir_alloc_bulk_streams_header* h) {
  usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_inval};
  usbredirparser_send_bulk_streams_status(Of(priv).parser, id, &status);
}
void OnFreeStreams(void* priv, uint64_t id, usb_redir_free_bulk_streams_header* h) {
  usb_redir_bulk_streams_status_header status{h->endpoints, 0, usb_redir_inval};
  usbredirparser_send_bulk_streams_status(Of(priv).parser, id, &status);
}
void OnStartBulkReceiving(void* priv, uint64_t id, usb_redir_start_bulk_receiving_header* h) {
  usb_redir_bulk_receiving_status_header status{h->stream_id, h->endpoint, usb_redir_inval};
  usbredirparser_send_bulk_receiving_status(Of(priv).parser, id, &status);
}
void OnStopBulkReceiving(void* priv, uint64_t id, usb_redir_stop_bulk_receiving_header* h) {
  usb_redir_bulk_receiving_status_header status{h->stream_id, h->endpoint, usb_redir_inval};
  usbredirparser_send_bulk_receiving_status(Of(priv).parser, id, &status);
}
// Every transfer is answered as it comes, so there is never one to cancel.
void OnCancel(void*, uint64_t) {}
void OnFilterReject(void*) {}
void OnFilterFilter(void*, usbredirfilter_rule* rules, int) { free(rules); }
void OnDisconnectAck(void*) {}

void OnControl(void* priv, uint64_t id, usb_redir_control_packet_header* h, uint8_t* data, int length) {
  Connection& c = Of(priv);
  const UsbSetup setup{h->requesttype, h->request, h->value, h->index, h->length};
  const bool in = (h->requesttype & 0x80) != 0;
  // An IN request passes no OUT bytes; for host-to-device, the data stage is a view into the
  // parser's buffer, which is why that buffer is freed only after Control returns.
  const UsbTransfer t = c.device->Control(setup, in ? std::span<const std::uint8_t>{}
                                                    : std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
  if (data != nullptr) usbredirparser_free_packet_data(c.parser, data);
  // The reply copies the request header, keeping its setup fields, and overwrites only status and
  // length.
  usb_redir_control_packet_header reply = *h;
  reply.status = t.stalled ? usb_redir_stall : usb_redir_success;
  if (in) {
    // The IN length is what the device produced, which may be less than requested; an OUT reply
    // reports the bytes taken, or zero when stalled.
    reply.length = static_cast<uint16_t>(t.data.size());
    std::vector<std::uint8_t> bytes = t.data;
    usbredirparser_send_control_packet(c.parser, id, &reply, bytes.empty() ? nullptr : bytes.data(),
                                       static_cast<int>(bytes.size()));
  } else {
    reply.length = static_cast<uint16_t>(t.stalled ? 0 : t.accepted);
    usbredirparser_send_control_packet(c.parser, id, &reply, nullptr, 0);
  }
}

void OnBulk(void* priv, uint64_t id, usb_redir_bulk_packet_header* h, uint8_t* data, int length) {
  Connection& c = Of(priv);
  usb_redir_bulk_packet_header reply = *h;
  // Under the 32-bit bulk length capability, a length is split into low and high 16-bit halves,
  // e.g. 66048 bytes become length 512 and length_high 1.
  const auto setLength = [&reply](std::size_t n) {
    reply.length = static_cast<uint16_t>(n);
    reply.length_high = static_cast<uint16_t>(n >> 16);
  };
  if ((h->endpoint & 0x80) != 0) {
    const std::size_t wanted = std::size_t{h->length} | std::size_t{h->length_high} << 16;
    // An IN request's payload is not used, so it is freed before the device runs.
    if (data != nullptr) usbredirparser_free_packet_data(c.parser, data);
    // Only the device's own bulk endpoints reach it; a transfer on any other endpoint is answered
    // with a stall.
    UsbTransfer t = h->endpoint == usb::kBulkInEndpoint ? c.device->BulkIn(wanted) : UsbTransfer{true, {}, 0};
    reply.status = t.stalled ? usb_redir_stall : usb_redir_success;
    setLength(t.data.size());
    usbredirparser_send_bulk_packet(c.parser, id, &reply, t.data.empty() ? nullptr : t.data.data(),
                                    static_cast<int>(t.data.size()));
    return;
  }
  // As in OnControl, the OUT bytes are passed as a view of the parser's buffer, which is freed
  // only afterwards.
  const UsbTransfer t = h->endpoint == usb::kBulkOutEndpoint
                            ? c.device->BulkOut(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)))
                            : UsbTransfer{true, {}, 0};
  if (data != nullptr) usbredirparser_free_packet_data(c.parser, data);
  reply.status = t.stalled ? usb_redir_stall : usb_redir_success;
  setLength(t.accepted);
  usbredirparser_send_bulk_packet(c.parser, id, &reply, nullptr, 0);
}

// Packets only a host side sends; a guest side never does.
void OnIsoPacket(void* priv, uint64_t, usb_redir_iso_packet_header*, uint8_t* data, int) {
  if (data != nullptr) usbredirparser_free_packet_data(Of(priv).parser, data);
}
void OnInterruptPacket(void* priv, uint64_t, usb_redir_interrupt_packet_header*, uint8_t* data, int) {
  if (data != nullptr) usbredirparser_free_packet_data(Of(priv).parser, data);
}

// Returns null when the parser cannot be created; otherwise the parser keeps a pointer to `c`, so
// `c` must outlive it.
usbredirparser* MakeParser(Connection& c) {
  usbredirparser* p = usbredirparser_create();
  if (p == nullptr) return nullptr;
  p->priv = &c;
  p->log_func = OnLog;
  p->read_func = OnRead;
  p->write_func = OnWrite;
  p->hello_func = OnHello;
  p->reset_func = OnReset;
  p->set_configuration_func = OnSetConfiguration;
  p->get_configuration_func = OnGetConfiguration;
  p->set_alt_setting_func = OnSetAltSetting;
  p->get_alt_setting_func = OnGetAltSetting;
  p->start_iso_stream_func = OnStartIso;
  p->stop_iso_stream_func = OnStopIso;
  p->start_interrupt_receiving_func = OnStartInterrupt;
  p->stop_interrupt_receiving_func = OnStopInterrupt;
  p->alloc_bulk_streams_func = OnAllocStreams;
  p->free_bulk_streams_func = OnFreeStreams;
  p->start_bulk_receiving_func = OnStartBulkReceiving;
  p->stop_bulk_receiving_func = OnStopBulkReceiving;
  p->cancel_data_packet_func = OnCancel;
  p->filter_reject_func = OnFilterReject;
  p->filter_filter_func = OnFilterFilter;
  p->device_disconnect_ack_func = OnDisconnectAck;
  p->control_packet_func = OnControl;
  p->bulk_packet_func = OnBulk;
  p->iso_packet_func = OnIsoPacket;
  p->interrupt_packet_func = OnInterruptPacket;
  // The connect header carries a device version, endpoint info carries max packet sizes, ids are
  // 64 bits wide, and bulk lengths may exceed 16 bits, which OnBulk's split length relies on.
  uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
  usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
  usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
  usbredirparser_init(p, kVersion, caps, USB_REDIR_CAPS_SIZE, usbredirparser_fl_usb_host);
  return p;
}

}  // namespace

UsbRedirDiskServer::UsbRedirDiskServer(std::string name, ISimUsbDisk& disk, std::filesystem::path socket,
                                       std::filesystem::path unplugFile, Log log)
    : name_(std::move(name)), disk_(disk), socket_(std::move(socket)), unplugFile_(std::move(unplugFile)),
      log_(std::move(log)) {}

// The socket file is removed only when Listen got as far as creating the listener.
UsbRedirDiskServer::~UsbRedirDiskServer() {
  if (listener_ >= 0) {
    ::close(listener_);
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
  }
}

bool UsbRedirDiskServer::Listen(std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_.string();
  // sun_path must also hold the terminating NUL, so a path exactly its size is rejected too.
  if (path.size() >= sizeof address.sun_path) {
    error = "the socket path " + path + " is too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::error_code ec;
  // A socket file left by an earlier run would make bind fail; a missing file is no error, since
  // `ec` absorbs it.
  std::filesystem::remove(socket_, ec);
  // Non-blocking so accept4 after poll cannot hang; the backlog is one because only one connection
  // is served at a time.
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 1) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool UsbRedirDiskServer::UnplugRequested() const {
  std::error_code ec;
  return std::filesystem::exists(unplugFile_, ec);
}

void UsbRedirDiskServer::Run(const std::atomic<bool>& stop) {
  bool pulled = false;
  // `pulled` makes the held-unplugged message appear once per pull rather than every poll period.
  while (!stop.load()) {
    // While the disk is pulled, a waiting connection stays unanswered.
    if (UnplugRequested()) {
      if (!pulled && log_) log_(name_ + ": held unplugged");
      pulled = true;
      ::usleep(kPollMillis * 1000);
      continue;
    }
    pulled = false;
    pollfd waiting{listener_, POLLIN, 0};
    // A timeout or poll failure just loops back to recheck `stop` and the unplug file.
    if (::poll(&waiting, 1, kPollMillis) <= 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) continue;
    // Serve returns only once the connection has ended; the next accepted connection is a fresh
    // plug.
    Serve(connection, stop);
    ::close(connection);
  }
}

void UsbRedirDiskServer::Serve(int fd, const std::atomic<bool>& stop) {
  // A new device for each connection, so each one starts with a clean transport state.
  UsbMassStorage device(disk_);
  device.Plug();
  const SimUsbIdentity& id = device.Identity();
  if (log_) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", id.vendorId, id.productId);
    log_(name_ + ": connected as " + ids + (id.serial.empty() ? std::string() : " serial " + id.serial) + ", " +
         std::to_string(device.UnitCount()) + " unit(s)");
  }
  // Lives on Serve's stack while the parser points to it; the parser is destroyed before Serve
  // returns.
  Connection c;
  c.fd = fd;
  c.device = &device;
  c.log = &log_;
  c.name = name_;
  c.parser = MakeParser(c);
  // Default reason, kept when the loop ends through a read or write failure.
  std::string why = "the virtual machine closed the connection";
  if (c.parser == nullptr) why = "cannot create the usbredir parser";
  while (c.parser != nullptr) {
    if (stop.load()) {
      why = "the server stops";
      break;
    }
    if (UnplugRequested()) {
      why = "unplugged on request";
      break;
    }
    // POLLOUT is requested only while the parser has queued output; otherwise a writable socket
    // would wake poll at once.
    pollfd p{fd, static_cast<short>(POLLIN | (usbredirparser_has_data_to_write(c.parser) ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, kPollMillis) < 0 && errno != EINTR) break;
    // Hang-up and error also lead to a read, so OnRead's -1 surfaces as the I/O error that ends
    // the loop.
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const int r = usbredirparser_do_read(c.parser);
      if (r == usbredirparser_read_io_error) break;
      if (r == usbredirparser_read_parse_error) {
        why = "the peer sent a malformed packet";
        break;
      }
    }
    // Writing after reading sends the replies the callbacks queued in this same iteration.
    if (usbredirparser_has_data_to_write(c.parser) && usbredirparser_do_write(c.parser) < 0) break;
  }
  if (c.parser != nullptr) usbredirparser_destroy(c.parser);
  // Runs after the parser is destroyed and on every exit path, including a failed parser creation.
  device.Unplug();
  if (log_) log_(name_ + ": disconnected (" + why + ")");
}

}  // namespace viduza::platform::sim::usbredir

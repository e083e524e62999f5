#include "platform/link.h"

#include <winsock.h>

#include <cstring>

#include "base/byte_buffer.h"

namespace vorad::platform {

namespace {

// Windows Sockets 2's interface list, looked up at run time so that the DLL imports from
// WSOCK32 alone; WSOCK32 forwards to WS2_32 wherever the latter exists.
using WsaIoctl = int(WINAPI*)(SOCKET, DWORD, void*, DWORD, void*, DWORD, DWORD*, void*, void*);
constexpr DWORD kSioGetInterfaceList = 0x4004747Fu;  // _IOR('t', 127, u_long)
// INTERFACE_INFO: the flags, then the address, broadcast address and mask, 24 bytes each.
constexpr std::size_t kInterfaceInfoSize = 4 + 3 * 24;
constexpr uint32_t kIffUp = 1, kIffLoopback = 4;

WsaIoctl FindWsaIoctl() {
  HMODULE ws2 = GetModuleHandleA("ws2_32.dll");
  if (!ws2) return nullptr;
  return reinterpret_cast<WsaIoctl>(reinterpret_cast<void*>(GetProcAddress(ws2, "WSAIoctl")));
}

// An IPv4 socket address as it lies in memory: family, port, then the address in network order.
bool ReadAddress(ByteReader* in, uint32_t* address) {
  uint8_t family_low = 0, family_high = 0;
  if (!in->U8(&family_low) || !in->U8(&family_high) || !in->Skip(2) || !in->BigEndian32(address) ||
      !in->Skip(24 - 8)) {
    return false;
  }
  return family_low == AF_INET && family_high == 0;
}

uint8_t PrefixOf(uint32_t mask) {
  uint8_t prefix = 0;
  while (prefix < 32 && (mask & (0x80000000u >> prefix))) ++prefix;
  return prefix;
}

}  // namespace

std::vector<AttachedNetwork> AttachedNetworks() {
  std::vector<AttachedNetwork> networks;
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return networks;
  const WsaIoctl ioctl = FindWsaIoctl();
  const SOCKET s = ioctl ? socket(AF_INET, SOCK_DGRAM, 0) : INVALID_SOCKET;
  if (s != INVALID_SOCKET) {
    std::vector<uint8_t> list(kInterfaceInfoSize * kMaxAttachedNetworks);
    DWORD returned = 0;
    if (ioctl(s, kSioGetInterfaceList, nullptr, 0, list.data(), static_cast<DWORD>(list.size()),
              &returned, nullptr, nullptr) == 0) {
      ByteReader in(list.data(), returned < list.size() ? returned : list.size());
      while (in.Remaining() >= kInterfaceInfoSize && networks.size() < kMaxAttachedNetworks) {
        uint32_t flags = 0, address = 0, broadcast = 0, mask = 0;
        if (!in.LittleEndian32(&flags)) break;
        const bool is_inet = ReadAddress(&in, &address);
        ReadAddress(&in, &broadcast);
        const bool has_mask = ReadAddress(&in, &mask);
        if (!in.Ok()) break;
        if (!is_inet || !has_mask || !(flags & kIffUp) || (flags & kIffLoopback)) continue;
        if (address == 0 || (address >> 24) == 127) continue;
        AttachedNetwork n;
        n.address = address;
        n.prefix = PrefixOf(mask);
        networks.push_back(n);
      }
    }
    closesocket(s);
  }
  WSACleanup();
  return networks;
}

ArpSocket& ArpSocket::operator=(ArpSocket&& other) noexcept {
  if (this != &other) {
    handle_ = other.handle_;
    network_ = other.network_;
    other.handle_ = kInvalid;
  }
  return *this;
}

ArpSocket ArpSocket::Open(const AttachedNetwork&, SysResult* result) {
  *result = SysResult::Failed(WSAEOPNOTSUPP);
  return ArpSocket();
}

SysResult ArpSocket::NotifyReadsTo(uint32_t) {
  return SysResult::Failed(WSAEOPNOTSUPP);
}

SysResult ArpSocket::WaitReadable(uint32_t, bool* readable) {
  *readable = false;
  return SysResult::Failed(WSAEOPNOTSUPP);
}

SysResult ArpSocket::Broadcast(const void*, std::size_t) {
  return SysResult::Failed(WSAEOPNOTSUPP);
}

SysResult ArpSocket::Receive(void*, std::size_t, std::size_t* size) {
  *size = 0;
  return SysResult::Failed(WSAEOPNOTSUPP);
}

void ArpSocket::Close() {
  handle_ = kInvalid;
}

NeighbourTable ReadNeighbourTable() {
  return {};
}

bool ReadRoutes(std::vector<Route>* routes) {
  routes->clear();
  return false;
}

}  // namespace vorad::platform

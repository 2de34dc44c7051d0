// Holds a listening TCP port for the Windows tests, as another program would: a plain socket
// (no address options) bound to the given IPv4 address (default 0.0.0.0) and port (default 0:
// one the system picks), listening. Writes "ready <port>" on standard output and keeps the port
// for the given seconds (default 60).
//   port_holder [address] [port] [seconds]
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/windows/fake_program.hpp"

#include <string>

int main() {
  using namespace zs::test::fake;
  const auto args = arguments();
  const std::string address = args.empty() ? "0.0.0.0" : args[0];
  const unsigned long port = number_argument(args, 1, 0);
  const unsigned long seconds = number_argument(args, 2, 60);

  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    out_line("failed WSAStartup");
    return 1;
  }
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<u_short>(port));
  if (s == INVALID_SOCKET || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    out_line("failed socket " + std::to_string(WSAGetLastError()));
    return 1;
  }
  if (bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(s, 16) != 0) {
    out_line("failed bind " + std::to_string(WSAGetLastError()));
    return 1;
  }
  int size = sizeof where;
  getsockname(s, reinterpret_cast<sockaddr*>(&where), &size);
  out_line("ready " + std::to_string(ntohs(where.sin_port)));
  Sleep(seconds * 1000);
  closesocket(s);
  WSACleanup();
  return 0;
}

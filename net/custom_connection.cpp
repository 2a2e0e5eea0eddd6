/*
 * Takes over the caller's socket, which is destroyed with the connection.
 */
#include "net/custom_connection.h"

namespace mervane {

TCustomConnection::TCustomConnection(std::unique_ptr<TTcpSocket> socket)
    : Socket(std::move(socket)) {}

TCustomConnection::~TCustomConnection() = default;

}  // namespace mervane

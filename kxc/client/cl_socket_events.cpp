// The client connection's side of CClSocket: the socket tells its connection of failed
// queued sends. Defined here, beside the connection, so that the socket layer does not
// depend on the client layer above it.

#include "kxc/client/zt_client.h"
#include "kxc/socket/kx_socket.h"

bool CClSocket::OnAsyncSendError(unsigned long error, SOCKTYPE type) {
    if (m_pClient != nullptr) {
        m_pClient->OnSendError(error);
    }
    return CKXSocket::OnAsyncSendError(error, type);
}

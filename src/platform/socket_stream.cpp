#include "platform/socket_stream.h"

namespace tolvin::platform {

SocketStream::executor_type SocketStream::get_executor() noexcept {
  // Never run and never destroyed, so threads still alive at exit cannot touch a dead one.
  static auto* context = new boost::asio::io_context(1);
  return context->get_executor();
}

void teardown(boost::beast::role_type, SocketStream& stream, boost::system::error_code& ec) {
  stream.socket().shutdown_write();
  ec = {};
}

}  // namespace tolvin::platform

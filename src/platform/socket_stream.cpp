#include "platform/socket_stream.h"

#include <boost/beast/core/error.hpp>

#include <chrono>

namespace tolvin::platform {

bool SocketStream::arm_read_deadline(boost::system::error_code& ec) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*read_deadline_ - monotonic_now());
  if (left.count() <= 0) {
    ec = boost::beast::error::timeout;
    return false;
  }
  (void)socket_->set_receive_timeout(left);
  return true;
}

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

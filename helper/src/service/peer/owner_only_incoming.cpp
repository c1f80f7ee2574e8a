/*
 * Pulls accepted connections one at a time and lets out only those whose client process runs under
 * the owner account. Each pass of next() does one of two things. It may wait out a pending
 * one-second back-off. Otherwise it accepts a socket, makes it non-inheritable and runs the owner
 * check, then returns or closes the socket. A failure is logged and arms the back-off timer, whose
 * presence steers the next pass. close() sets closed_, closes the listener and cancels the timer,
 * and the loop's closed_ checks then return nullopt.
 */
#include "service/peer/owner_only_incoming.h"

#include <windows.h>
#include <winsock2.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "common/os_error.h"
#include "service/hub/log_buffer.h"
#include "service/peer/owner_check.h"
#include "service/peer/refusal_logged.h"

namespace corvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kAcceptBackOff = std::chrono::seconds(1);

// System errors are worded by os_error_text from their numeric value; other categories use their
// own message.
std::string error_text(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) {
    return os_error_text(static_cast<std::uint32_t>(error.value()));
  }
  return error.message();
}

// Asio creates accepted sockets inheritable; a connection must never reach a child process.
boost::system::error_code make_not_inheritable(tcp::socket& socket) {
  // A Winsock SOCKET is a kernel handle, so SetHandleInformation can clear its inherit flag.
  const auto handle = reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket.native_handle()));
  if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) {
    return {static_cast<int>(GetLastError()), boost::system::system_category()};
  }
  return {};
}

}  // namespace

OwnerOnlyIncoming::OwnerOnlyIncoming(tcp::acceptor listener, std::string owner_sid)
    : listener_(std::move(listener)),
      owner_sid_(std::move(owner_sid)),
      connection_executor_(listener_.get_executor()) {}

OwnerOnlyIncoming::OwnerOnlyIncoming(tcp::acceptor listener, std::string owner_sid,
                                     asio::any_io_executor connection_executor)
    : listener_(std::move(listener)),
      owner_sid_(std::move(owner_sid)),
      connection_executor_(std::move(connection_executor)) {}

OwnerOnlyIncoming::~OwnerOnlyIncoming() { close(); }

void OwnerOnlyIncoming::close() {
  // Set first, so that a next() resumed by the cancellations below sees it and returns nullopt.
  closed_ = true;
  boost::system::error_code ignored;
  listener_.close(ignored);
  if (back_off_) back_off_->cancel();
}

asio::awaitable<std::optional<tcp::socket>> OwnerOnlyIncoming::next() {
  for (;;) {
    if (closed_) co_return std::nullopt;
    std::string failure;
    try {
      if (back_off_) {
        boost::system::error_code ignored;
        // The wait's error is ignored. A cancellation by close() resumes here, and the closed_
        // check at the top of the loop then ends the wait. An expired wait simply goes on to
        // accept.
        co_await back_off_->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        back_off_.reset();
        continue;
      }

      // Created on the connection executor, so the connection is served there rather than on the
      // listener's executor.
      tcp::socket connection(connection_executor_);
      tcp::endpoint client;
      boost::system::error_code error;
      co_await listener_.async_accept(connection, client,
                                      asio::redirect_error(asio::use_awaitable, error));
      // After close() the pending accept completes with an error; closed_ is checked first so that
      // this is not logged as a failure.
      if (closed_) co_return std::nullopt;
      if (!error) error = make_not_inheritable(connection);
      if (!error) {
        // The check runs here, one connection at a time, before a byte of the request is read.
        if (peer_belongs_to_owner(static_cast<std::uintptr_t>(connection.native_handle()),
                                  owner_sid_)) {
          co_return std::optional<tcp::socket>(std::move(connection));
        }
        // A refused connection neither logs a failure nor pauses the loop; the next accept follows
        // at once.
        note_refused_connection();
        connection.close(error);
        continue;
      }
      failure = error_text(error);
      // Also closes a socket that was accepted but could not be made non-inheritable.
      connection.close(error);
    } catch (const std::exception& e) {
      // Only a lack of memory gets here; it is handled like a failed accept, since the stream
      // has no error result and never ends by itself.
      failure = e.what();
    }
    push_log_line("Helper could not accept a connection: " + failure);
    // While the timer is present, the next pass waits instead of accepting, so a lasting accept
    // error is retried at most once a second.
    back_off_.emplace(listener_.get_executor(), kAcceptBackOff);
  }
}

}  // namespace corvane

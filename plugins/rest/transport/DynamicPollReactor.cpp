/*
 * Picks the reactor Asio uses for an execution context. The constructor first tries an epoll
 * reactor and falls back to a poll reactor when that attempt throws a system error. The epoll
 * attempt builds the reactor, then registers and deregisters a TCP socket, a Unix socket, both
 * pipe ends and both socketpair ends. The first registration that fails makes it throw. A
 * process-wide test flag forces the fallback.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/detail/dynamic_poll_reactor.hpp>
#include <boost/system/system_error.hpp>

namespace boost {
namespace asio {
namespace detail {

namespace {
// Read at every construction; atomic so a test thread may set it while other threads build
// reactors.
std::atomic<bool> gPollForTests{false};
}  // namespace

void dynamic_poll_reactor::select_poll_reactor_for_tests(bool on) { gPollForTests = on; }

dynamic_poll_reactor::dynamic_poll_reactor(execution_context& ctx)
   : execution_context_service_base<dynamic_poll_reactor>(ctx) {
   try {
      // The forced ENOSYS takes the same catch path as a real epoll failure, so tests cover the
      // fallback.
      if (gPollForTests) throw boost::system::system_error(boost::system::error_code(ENOSYS, boost::system::system_category()));
      impl_ = create_epoll_reactor(ctx);
      epoll_ = true;
   } catch (const boost::system::system_error&) {
      // Only system_error selects poll; any other exception from the epoll attempt leaves the
      // constructor.
      impl_.reset(new reactor_interface_impl<poll_reactor>(ctx));
      epoll_ = false;
   }
}

dynamic_poll_reactor::~dynamic_poll_reactor() = default;

std::unique_ptr<dynamic_poll_reactor::reactor_interface> dynamic_poll_reactor::create_epoll_reactor(
   execution_context& ctx) {
   std::unique_ptr<reactor_interface> r(new reactor_interface_impl<epoll_reactor>(ctx));
   // Every slot starts at -1 so closeAll skips descriptors that were never made; a failed pipe2 or
   // socketpair resets both of its ends, and a slot left at -1 is still probed.
   int fds[6] = {-1, -1, -1, -1, -1, -1};
   fds[0] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
   fds[1] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (::pipe2(fds + 2, O_CLOEXEC) != 0) fds[2] = fds[3] = -1;
   if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds + 4) != 0) fds[4] = fds[5] = -1;
   auto closeAll = [&] {
      for (int fd : fds) {
         if (fd >= 0) ::close(fd);
      }
   };
   try {
      // On the first failed probe every descriptor is closed before rethrowing, and the unique_ptr
      // destroys the half-tested reactor.
      for (int fd : fds) probe_descriptor(*r, fd);
   } catch (...) {
      closeAll();
      throw;
   }
   closeAll();
   return r;
}

void dynamic_poll_reactor::probe_descriptor(reactor_interface& r, int descriptor) {
   per_descriptor_data data = nullptr;
   // A non-zero result becomes a system_error that the constructor catches to fall back to poll.
   int err = r.register_descriptor(descriptor, data);
   if (err != 0) throw boost::system::system_error(boost::system::error_code(err, boost::system::system_category()), "");
   // Registration is undone at once, so the probe leaves nothing registered in the returned
   // reactor.
   r.deregister_descriptor(descriptor, data, false);
   r.cleanup_descriptor_data(data);
}

}  // namespace detail
}  // namespace asio
}  // namespace boost

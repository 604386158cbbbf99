// The REST/JSON plug-in's reactor takes the place of Boost.Asio's own: every
// socket, timer and scheduler of the plug-in uses dynamic_poll_reactor.
#ifndef BOOST_ASIO_DETAIL_REACTOR_FWD_HPP
#define BOOST_ASIO_DETAIL_REACTOR_FWD_HPP

#include <boost/version.hpp>
static_assert(BOOST_VERSION == 107400, "the dynamic poll reactor is written for Boost 1.74");

namespace boost {
namespace asio {
namespace detail {

typedef class dynamic_poll_reactor reactor;

}  // namespace detail
}  // namespace asio
}  // namespace boost

#endif  // BOOST_ASIO_DETAIL_REACTOR_FWD_HPP

// See reactor_fwd.hpp.
#ifndef BOOST_ASIO_DETAIL_REACTOR_HPP
#define BOOST_ASIO_DETAIL_REACTOR_HPP

#include <boost/asio/detail/reactor_fwd.hpp>
#include <boost/asio/detail/dynamic_poll_reactor.hpp>

#endif  // BOOST_ASIO_DETAIL_REACTOR_HPP

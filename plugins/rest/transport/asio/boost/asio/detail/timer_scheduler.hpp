// See timer_scheduler_fwd.hpp.
#ifndef BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP
#define BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP

#include <boost/asio/detail/timer_scheduler_fwd.hpp>
#include <boost/asio/detail/dynamic_poll_reactor.hpp>

#endif  // BOOST_ASIO_DETAIL_TIMER_SCHEDULER_HPP

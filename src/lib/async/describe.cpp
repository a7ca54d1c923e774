/*
 * Inspects a captured exception by rethrowing it and catching it by type, once for a text and once
 * to recognise an abort.
 */
#include "lib/async/describe.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tavrin::async {

// `error` must not be null: rethrow_exception requires an exception to throw.
std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

bool is_abort(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

}  // namespace tavrin::async

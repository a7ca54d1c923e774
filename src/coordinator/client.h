// The push-channel client. Its connection, push loop and lesson session
// cache come with the push channel itself; sign-in only needs the handle.
#pragma once

namespace tavrin::coordinator {

class CoordinatorClient;

}  // namespace tavrin::coordinator

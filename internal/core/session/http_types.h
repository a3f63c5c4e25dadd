// Registration of the HTTP language types, in this order: HttpAddress,
// HttpDialer, HttpInReq, HttpListener, HttpOutRes, HttpReq, HttpRes,
// HttpRoute, HttpServeJob. The dialer's types carry HttpDial, the server's
// HttpListen, on their type words.
#pragma once

namespace wexel {

void registerHttpTypes();

}  // namespace wexel
